#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "CompositorWindows.hpp"
#include "DesktopSession.hpp"
#include "system/Deadline.hpp"

namespace host {

// What a desktop says of its focus now: the window that has it (none when
// no window has), and the desktop's application windows, listed only when
// asked (it can cost a request per window).
struct FocusLook {
    std::optional<CompositorWindow> focused;
    WindowList windows;
};

// A desktop's focus, read on demand and followed through the desktop's own
// events. Used by one thread at a time; every wait ends at its deadline.
class FocusSource {
public:
    virtual ~FocusSource() = default;

    // The focus now, or why it cannot be read.
    virtual std::variant<FocusLook, std::string> look(const sys::Deadline& deadline) = 0;

    // The window, as the look names windows, that holds X11 window `window`
    // (a terminal's WINDOWID); nothing where windows are not X11's.
    virtual std::optional<std::string> windowHolding(std::uint32_t window, const sys::Deadline& deadline);

    enum class Change {
        changed, // the focus or the focused window's title moved: look again
        quiet,   // nothing until the deadline (or its stop)
        broken,  // the source is gone (why()): open another
    };
    virtual Change awaitChange(const sys::Deadline& deadline) = 0;

    const std::string& why() const noexcept { return why_; }

protected:
    Change broke(std::string why)
    {
        why_ = std::move(why);
        return Change::broken;
    }

private:
    std::string why_;
};

// How a desktop's row opens its focus source: connected by `connected`,
// after which only `stop` ends it for good. Null, with `why`, when it cannot
// be had now.
using FocusOpener = std::unique_ptr<FocusSource> (*)(const DesktopSession& session, const sys::Deadline& connected,
                                                     const sys::StopSignal* stop, std::string& why);

} // namespace host
