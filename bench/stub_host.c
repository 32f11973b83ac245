/* A host that answers at once: on each connection it reads one request frame
   and replies with the "delivered" status frame, encoded as the real host
   encodes it. A stand-in whose own cost stays far below a client's.
   Usage: stub_host SOCKET_PATH; prints "ready" once it listens. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int readExact(int fd, unsigned char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, buffer + got, count - got);
        if (n <= 0) return -1;
        got += (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv)
{
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (argc != 2 || strlen(argv[1]) >= sizeof address.sun_path) return 1;
    strcpy(address.sun_path, argv[1]);
    signal(SIGPIPE, SIG_IGN);
    unlink(argv[1]);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 512) != 0)
        return perror("stub_host"), 1;

    static const char status[] = "{\"status\":\"delivered\",\"version\":1}";
    unsigned char reply[4 + sizeof status - 1] = {0, 0, 0, sizeof status - 1};
    memcpy(reply + 4, status, sizeof status - 1);
    puts("ready");
    fflush(stdout);

    static unsigned char request[16384];
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        unsigned char header[4];
        if (readExact(fd, header, 4) == 0) {
            size_t length = (size_t)header[0] << 24 | (size_t)header[1] << 16 | (size_t)header[2] << 8 | header[3];
            if (length >= 1 && length <= sizeof request && readExact(fd, request, length) == 0)
                (void)!write(fd, reply, sizeof reply);
        }
        close(fd);
    }
}
