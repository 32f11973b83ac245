/* The smallest client of the host's socket: one notify request, one status
   reply, the outcome word on standard output. A yardstick for corvalane-notify. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* Exits with 0 for delivered, 2 when no connection can be made and 1 for everything else. The
   title is the second argument and the summary the fourth, each after a word that is not looked
   at. */
int main(int argc, char** argv)
{
    const char* home = getenv("HOME");
    const char* runtime = getenv("CORVALANE_NOTIFICATION_RUNTIME");
    if (argc != 5 || home == NULL || runtime == NULL) return 1;
    char body[1024];
    int length = snprintf(body, sizeof body,
                          "{\"operation\":\"notify\",\"runtime_id\":\"%s\",\"summary\":\"%s\",\"title\":\"%s\",\"version\":1}",
                          runtime, argv[4], argv[2]);
    /* snprintf returns the length the full text needs, so 1024 or more means it was cut; 1023 is
       the longest body sent. */
    if (length <= 0 || length >= (int)sizeof body) return 1;
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    snprintf(address.sun_path, sizeof address.sun_path, "%s/Library/Caches/Corvalane/agent-notifications-v1.sock", home);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return puts("unavailable"), 2;
    /* The length goes first, highest byte first: 300 becomes 0, 0, 1, 44. */
    unsigned char frame[4 + sizeof body] = {length >> 24, length >> 16, length >> 8, length};
    memcpy(frame + 4, body, length);
    if (write(fd, frame, 4 + length) != 4 + length) return puts("failed"), 1;
    unsigned char reply[256];
    ssize_t got = 0, n;
    /* One byte stays free for the terminator. A full buffer makes the read size zero, which ends
       the loop. */
    while ((n = read(fd, reply + got, sizeof reply - got - 1)) > 0) {
        got += n;
        /* Stops once the frame is whole instead of waiting for the host to close: a 34-byte body
           is complete at 38 bytes. */
        if (got >= 4 && got >= 4 + ((reply[2] << 8) | reply[3])) break;
    }
    reply[got > 0 ? got : 0] = 0;
    const int delivered = got > 4 && strstr((char*)reply + 4, "\"delivered\"") != NULL;
    puts(delivered ? "delivered" : "failed");
    return delivered ? 0 : 1;
}
