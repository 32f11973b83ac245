// What the host does for every notification off its loop: reading where the
// agent runs from its process in /proc. Timed on this process, whose
// ancestry stands for an agent's started the same way.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "host/agent/AgentProcess.hpp"
#include "host/agent/TerminalContext.hpp"

namespace {

void ReadWhereAnAgentRuns(benchmark::State& state)
{
    std::size_t processes = 0;
    for (auto _ : state) {
        const std::optional<host::AgentProcess> agent = host::readAgentProcess("/proc", ::getpid(), ::geteuid());
        if (agent) benchmark::DoNotOptimize(host::terminalContext(*agent));
        processes = agent ? agent->ancestry.size() : 0;
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(ReadWhereAnAgentRuns);

} // namespace

BENCHMARK_MAIN();
