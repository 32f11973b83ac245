// Costs on the paths every notification takes: framing a command, checking
// its fields, and starting the agent's tool.
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "protocol/CorvalaneProtocol.hpp"

extern char** environ;

namespace {

// The summary mixes one-, two-, three- and four-byte UTF-8: 480 letters, a newline, an accented
// letter with a combining mark, a space and a joined emoji come to 487 code points in 497 bytes.
Message presentCommand()
{
    return Message{{"version", 1},
                   {"operation", "present"},
                   {"notification_id", "Q29ydmFsYW5lLW5vdGlmaWNhdGlvbg"},
                   {"native_group", "cnVudGltZS1pZGVudGlmaWVyLTAx"},
                   {"title", "Build finished on the main branch"},
                   {"visible_summary", std::string(480, 'x') + "\n\u00e9\u0301 \U0001F468\u200D\U0001F4BB"},
                   {"attribution", "Agent cnVudGlt"}};
}

void FrameAndDecodeACommand(benchmark::State& state)
{
    // Built once outside the loop, so the timing covers framing and decoding but not making the
    // message.
    const Message command = presentCommand();
    // DoNotOptimize keeps the result alive; without it the compiler could drop work whose result
    // nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(CorvalaneProtocol::decodeFrame(CorvalaneProtocol::frame(command)));
}
BENCHMARK(FrameAndDecodeACommand);

void CheckASummaryOfFiveHundredCharacters(benchmark::State& state)
{
    // This is 501 code points and 502 bytes, but 500 characters when the e and its combining
    // accent count as one, which is exactly the limit passed below.
    const nlohmann::json summary = std::string(499, 'a') + "e\u0301";
    for (auto _ : state) benchmark::DoNotOptimize(CorvalaneProtocol::validDisplayText(&summary, 500, true));
}
BENCHMARK(CheckASummaryOfFiveHundredCharacters);

void CheckAnOpaqueIdentifier(benchmark::State& state)
{
    const nlohmann::json identifier = std::string(128, 'A');
    for (auto _ : state) benchmark::DoNotOptimize(CorvalaneProtocol::validOpaqueID(&identifier));
}
BENCHMARK(CheckAnOpaqueIdentifier);

// Process start to exit of the agent's tool refusing a missing runtime
// identifier: everything it loads and does before it could talk to a host.
void StartTheNotifyTool(benchmark::State& state)
{
    const std::string tool = CORVALANE_NOTIFY_PATH;
    // The argument array must end with a null pointer. It borrows the text of tool, which
    // therefore has to outlive the loop.
    char* arguments[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--title"), const_cast<char*>("t"),
                         const_cast<char*>("--summary"), const_cast<char*>("s"), nullptr};
    // An empty environment keeps the caller's variables out, so the tool finds no runtime
    // identifier.
    char* environment[] = {nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        // posix_spawn returns the error number itself. SkipWithError does not leave the loop, so
        // the break is needed.
        if (posix_spawn(&pid, tool.c_str(), &quiet, nullptr, arguments, environment) != 0) {
            state.SkipWithError("cannot start corvalane-notify");
            break;
        }
        int status = 0;
        // Waiting inside the loop puts the child's whole run in the measured time and reaps it, so
        // finished children do not pile up.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&quiet);
}
BENCHMARK(StartTheNotifyTool)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
