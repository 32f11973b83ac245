// The wait for a click's hand-over report: "missing" is logged for exactly
// the clicks whose broker never reported and whose terminal no focus step
// brought forward, however many clicks came before.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/EventLog.hpp"
#include "host/HostLimits.hpp"
#include "host/requests/HandOver.hpp"
#include "system/EventLoop.hpp"

namespace host {
namespace {

using namespace std::chrono_literals;

constexpr auto reportDeadline = 200ms;

// The ids the log says are missing their hand-over.
std::set<std::string> missing(std::FILE* log)
{
    std::set<std::string> ids;
    std::rewind(log);
    char line[4096];
    while (std::fgets(line, sizeof line, log) != nullptr) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event.at("event") == "activation_yielded" && event.value("detail", "").starts_with("missing"))
            ids.insert(event.at("notification_id").get<std::string>());
    }
    return ids;
}

std::string id(std::size_t n)
{
    std::string text = "AAAAAAAAAAAAAAAAAAAAAA";
    for (std::size_t place = text.size(); n != 0; n /= 26) text[--place] = static_cast<char>('A' + n % 26);
    return text;
}

TEST(HandOver, MissingOnlyWhereNeitherTheBrokerNorTheHostHandedTheClickOver)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        EventLog log(out, EventLog::Format::json, false);
        sys::EventLoop loop(1ms);
        HandOver handOver(loop, log, reportDeadline);

        // Runs what the focus steps handed back to the loop meanwhile.
        const auto settle = [&loop] {
            loop.async([&loop] { loop.exit(0); });
            loop.run();
        };
        // A long day of clicks, each brought forward and reported.
        std::size_t n = 0;
        for (; n + 1 < limits::maximumConnections; ++n) {
            handOver.await(id(n));
            handOver.focused(id(n));
            handOver.reported(id(n));
        }
        // Brought forward by the host; their brokers never report.
        const std::string focusedOnly = id(n++);
        handOver.await(focusedOnly);
        handOver.focused(focusedOnly);
        const std::string alsoFocused = id(n++);
        handOver.await(alsoFocused);
        handOver.focused(alsoFocused);
        // Brought forward and reported, then clicked again: this time nothing
        // hands it over.
        const std::string again = id(n++);
        handOver.await(again);
        handOver.focused(again);
        handOver.reported(again);
        settle();
        handOver.await(again);

        const sys::EventSource end = loop.addTimer(reportDeadline + 1s, [&] { loop.exit(0); });
        loop.run();
        EXPECT_EQ(missing(out), std::set<std::string>{again});
    }
    std::fclose(out);
}

} // namespace
} // namespace host
