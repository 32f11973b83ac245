#include "Guard.hpp"

namespace sys::guard_detail {

void tell(const char* where, const FailureReport& report, const char* what) noexcept
{
    if (!report) return;
    try {
        report(where, what);
    } catch (...) {
        // Out of memory for the report, most likely.
    }
}

} // namespace sys::guard_detail
