// The one guard at every entry from C or a thread: what is thrown stops
// there, and its reason reaches the report with where it was caught.
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "system/Guard.hpp"

namespace {

TEST(Guarded, WhatIsThrownReachesTheReportWithWhereItWasCaught)
{
    // Each row holds a call, the result guarded must give and the exact reports. The row that
    // returns expects an empty list, so a report on success fails too.
    const struct {
        const char* name;
        void (*call)();
        bool ran;
        std::vector<std::pair<std::string, std::string>> reports;
    } cases[] = {
        {"returns", [] {}, true, {}},
        {"a standard exception", [] { throw std::runtime_error("no randomness"); }, false,
         {{"a unit", "no randomness"}}},
        {"a system error", [] { throw std::system_error(EMFILE, std::generic_category(), "pipe2"); }, false,
         {{"a unit", std::system_error(EMFILE, std::generic_category(), "pipe2").what()}}},
        {"anything else", [] { throw 7; }, false, {{"a unit", "unknown exception"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> reports;
        // The texts are copied into strings, because the exception that owns what() is gone by the
        // time the lists are compared.
        const sys::FailureReport report = [&](const char* where, const char* what) { reports.emplace_back(where, what); };
        EXPECT_EQ(sys::guarded("a unit", report, c.call), c.ran);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(Guarded, AReportThatThrowsOrNoReportAtAllStillStopsTheFailure)
{
    const sys::FailureReport throwing = [](const char*, const char*) { throw std::runtime_error("the log is full"); };
    // The handler throws while the first failure is being handled. False must still come back; an
    // escaping exception would fail the test before the comparison.
    EXPECT_FALSE(sys::guarded("a unit", throwing, [] { throw std::runtime_error("first"); }));
    // Empty braces leave nothing to call, yet the result is the same false.
    EXPECT_FALSE(sys::guarded("a unit", {}, [] { throw std::runtime_error("nobody told"); }));
}

} // namespace
