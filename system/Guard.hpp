#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace sys {

// Where a guard caught a failure (a fixed text, such as "posted work") and
// what the failure said.
using FailureReport = std::function<void(const char* where, const char* what)>;

namespace guard_detail {
// Tells `report`, if any, what was thrown; a report that throws itself is
// dropped, as nothing further can be told.
void tell(const char* where, const FailureReport& report, const char* what) noexcept;
} // namespace guard_detail

// The one guard at every entry from C or from a thread of ours: a loop's
// handler, an sd-bus callback, a worker's unit, a thread's body. Runs `call`;
// whatever it throws stops here and goes, with `where` and its reason, to
// `report`. False when `call` threw.
template <typename Call>
bool guarded(const char* where, const FailureReport& report, Call&& call) noexcept
{
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const std::exception& failure) {
        guard_detail::tell(where, report, failure.what());
    } catch (...) {
        guard_detail::tell(where, report, "unknown exception");
    }
    return false;
}

} // namespace sys
