/* Runs an agent command in CLIENTS slots back to back for SECONDS, so that
   the load generator costs next to nothing beside what it measures. Prints
   one line per finished agent: its wall time in microseconds and the first
   line of its output.
   Usage: load_driver CLIENTS SECONDS COMMAND [ARGUMENT...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* The slot holds one agent at a time. The out field is the read end of that agent's output pipe,
   or -1 once it has ended and no other took its place. At most 63 bytes are kept in word, so that
   a terminator fits after length bytes. */
struct slot {
    pid_t pid;
    int out;
    double began;
    char word[64];
    size_t length;
};

static double now(void)
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (double)clock.tv_sec + (double)clock.tv_nsec / 1e9;
}

/* Returns 0 with the slot ready to be polled, or -1 with both pipe ends closed again. */
static int start(struct slot* slot, char** command)
{
    int pipe_ends[2];
    /* Close-on-exec keeps this pipe out of agents started for other slots; a write end inherited
       there would hold back end of file until that agent exited too. */
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    slot->began = now();
    const int failed = posix_spawn(&slot->pid, command[0], &actions, NULL, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    /* The driver's own copy of the write end must go, or the read end would never report end of
       file. */
    close(pipe_ends[1]);
    if (failed) {
        close(pipe_ends[0]);
        return -1;
    }
    slot->out = pipe_ends[0];
    slot->length = 0;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    const int clients = atoi(argv[1]);
    const double seconds = atof(argv[2]);
    char** command = argv + 3;
    if (clients < 1 || clients > 1024 || seconds <= 0) return 2;
    struct slot* slots = calloc((size_t)clients, sizeof *slots);
    struct pollfd* watched = calloc((size_t)clients, sizeof *watched);
    if (!slots || !watched) return 1;
    const double stop_at = now() + seconds;
    int running = 0;
    for (int i = 0; i < clients; ++i) {
        if (start(&slots[i], command) != 0) return 1;
        ++running;
    }
    while (running > 0) {
        /* poll skips negative descriptors and clears their revents, so idle slots can stay in the
           array. */
        for (int i = 0; i < clients; ++i) watched[i] = (struct pollfd){slots[i].out, POLLIN, 0};
        if (poll(watched, (nfds_t)clients, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (int i = 0; i < clients; ++i) {
            struct slot* slot = &slots[i];
            if (slot->out < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[64];
            const ssize_t got = read(slot->out, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                /* With 60 bytes kept, room is 3, so a chunk of 10 adds 3. Once room is 0 the
                   output is still drained, so a talkative agent does not block on a full pipe. */
                const size_t room = sizeof slot->word - 1 - slot->length;
                const size_t taken = (size_t)got < room ? (size_t)got : room;
                memcpy(slot->word + slot->length, chunk, taken);
                slot->length += taken;
                continue;
            }
            /* The agent closed its output: it has ended, or is about to. */
            close(slot->out);
            slot->out = -1;
            int status;
            while (waitpid(slot->pid, &status, 0) < 0 && errno == EINTR) {
            }
            /* Taken after the reap, so the time covers the agent's exit as well as its output. */
            const double took = now() - slot->began;
            slot->word[slot->length] = '\0';
            slot->word[strcspn(slot->word, "\n")] = '\0';
            printf("%.0f %s\n", took * 1e6, slot->length ? slot->word : "-");
            --running;
            /* Past the deadline no slot is refilled, but agents still running are waited for and
               printed, so a run lasts somewhat longer than SECONDS. */
            if (now() < stop_at) {
                if (start(slot, command) != 0) return 1;
                ++running;
            }
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
