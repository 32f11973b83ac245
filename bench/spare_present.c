/* A spare broker's "present" beside the floor, alternately, PAIRS times:
   the floor is a process run whole (FLOOR ARGUMENT...: start to exit); the
   spare is started as the host starts one, and once it says it waits the
   clock runs from its hand-over to its status frame, as the host's does. The
   host's confirmation follows, outside the clock. Prints one line per pair,
   "floor_us floor_cpu_us spare_us spare_cpu_us status", the floor run first
   on even pairs; CPU is user + system time of the whole process (for the
   spare, its start and its wait included).
   Usage: spare_present PAIRS BROKER FLOOR [ARGUMENT...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char command[] =
    "{\"version\":1,\"operation\":\"present\",\"notification_id\":\"Q29ydmFsYW5lLW5vdGlmaWNhdGlvbg\","
    "\"native_group\":\"cnVudGltZS1pZGVudGlmaWVyLTAx\",\"title\":\"Build finished\","
    "\"visible_summary\":\"All tests passed.\",\"attribution\":\"Agent cnVudGlt\"}";

static int64_t micros(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

static size_t frame(char* into, const char* body)
{
    const uint32_t length = (uint32_t)strlen(body);
    into[0] = (char)(length >> 24), into[1] = (char)(length >> 16), into[2] = (char)(length >> 8), into[3] = (char)length;
    memcpy(into + 4, body, length);
    return length + 4;
}

static int readAll(int fd, char* into, size_t count)
{
    for (size_t got = 0; got < count;) {
        const ssize_t n = read(fd, into + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        got += (size_t)n;
    }
    return 0;
}

static int64_t cpuMicros(const struct rusage* usage)
{
    return (int64_t)(usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1000000 + usage->ru_utime.tv_usec +
           usage->ru_stime.tv_usec;
}

static int64_t floorRun(char** floor, int64_t* cpu)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int64_t began = micros();
    pid_t pid;
    if (posix_spawn(&pid, floor[0], &actions, NULL, floor, environ) != 0) return -1;
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    const int64_t took = micros() - began;
    *cpu = cpuMicros(&usage);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

/* The spare's word: its status frame's body, into `status`. */
static int64_t spareRun(const char* broker, char* status, size_t room, int64_t* cpu)
{
    int channel[2], input[2], output[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) || pipe2(input, O_CLOEXEC) ||
        pipe2(output, O_CLOEXEC))
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
    size_t count = 0;
    while (environ[count] != NULL) ++count;
    char** variables = calloc(count + 3, sizeof *variables);
    memcpy(variables, environ, count * sizeof *variables);
    variables[count] = "CORVALANE_HANDOVER=1";
    variables[count + 1] = "CORVALANE_HOST_CONFIRMS=1";
    char* arguments[] = {(char*)broker, NULL};
    pid_t pid;
    const int spawned = posix_spawn(&pid, broker, &actions, NULL, arguments, variables);
    posix_spawn_file_actions_destroy(&actions);
    free(variables);
    close(input[0]), close(output[1]), close(channel[1]);
    if (spawned != 0) return -1;

    int64_t took = -1;
    char ready = 0;
    if (recv(channel[0], &ready, 1, 0) == 1 && ready == 'w') {
        const int64_t began = micros();
        char handOver[160], body[128];
        snprintf(body, sizeof body, "{\"answer_by\":%lld,\"replace\":false,\"urgency\":1,\"sound\":true,\"expire\":-1}",
                 (long long)(began + 2000000));
        const size_t handOverLength = frame(handOver, body);
        char commandFrame[sizeof command + 4];
        const size_t commandLength = frame(commandFrame, command);
        char prefix[4];
        if (send(channel[0], handOver, handOverLength, MSG_NOSIGNAL) == (ssize_t)handOverLength &&
            write(input[1], commandFrame, commandLength) == (ssize_t)commandLength && readAll(output[0], prefix, 4) == 0) {
            const uint32_t length = (uint32_t)(unsigned char)prefix[0] << 24 | (uint32_t)(unsigned char)prefix[1] << 16 |
                                    (uint32_t)(unsigned char)prefix[2] << 8 | (uint32_t)(unsigned char)prefix[3];
            if (length < room && readAll(output[0], status, length) == 0) {
                took = micros() - began;
                status[length] = '\0';
            }
        }
    }
    /* Confirmed and passed on: the notification stands, as a host's does. */
    (void)!write(input[1], "yr", 2);
    close(input[1]), close(output[0]), close(channel[0]);
    struct rusage usage;
    wait4(pid, NULL, 0, &usage);
    *cpu = cpuMicros(&usage);
    return took;
}

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    const long pairs = strtol(argv[1], NULL, 10);
    for (long pair = 0; pair < pairs; ++pair) {
        char status[256] = "";
        int64_t floorTook, spareTook, floorCpu = 0, spareCpu = 0;
        if (pair % 2 == 0) {
            floorTook = floorRun(argv + 3, &floorCpu);
            spareTook = spareRun(argv[2], status, sizeof status, &spareCpu);
        } else {
            spareTook = spareRun(argv[2], status, sizeof status, &spareCpu);
            floorTook = floorRun(argv + 3, &floorCpu);
        }
        if (floorTook < 0 || spareTook < 0) return 1;
        printf("%lld %lld %lld %lld %s\n", (long long)floorTook, (long long)floorCpu, (long long)spareTook,
               (long long)spareCpu, status);
    }
    return 0;
}
