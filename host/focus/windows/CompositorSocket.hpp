#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "WindowFocus.hpp"
#include "WindowStep.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"
#include "system/SocketExchange.hpp"

namespace host {

// What the steps of compositors that take requests on a socket of their own
// (sway, Hyprland, niri) share.
namespace compositor_socket {

// A reply that is not a window list is at most this long.
inline constexpr std::size_t shortReplyBytes = 64 * 1024;

// A failed exchange: cut off when the other end did not answer in time.
FocusStep failed(const std::string& what, const std::string& why, const sys::Deadline& deadline);

// Asks a version on a fresh connection to `socket`: its reply, or nothing
// with `why` set.
using VersionRequest = std::function<std::optional<std::string>(sys::SocketExchange& exchange,
                                                                 const sys::Deadline& deadline, std::string& why)>;
// For --check: whether the compositor answers that request.
WindowStepStatus answers(std::string_view name, const std::string& socket, const VersionRequest& request,
                         const sys::Deadline& deadline);

// A compositor's focus whose events come as lines on a connection of their
// own (Hyprland's event socket, niri's event stream): each look is `look`,
// and a line for which `moves` holds is a change.
class LineEventsFocus final : public FocusSource {
public:
    using Look = std::function<std::variant<FocusLook, std::string>(const sys::Deadline& deadline)>;
    using Moves = bool (*)(std::string_view line);
    LineEventsFocus(std::string name, sys::SocketExchange events, Look look, Moves moves)
        : name_(std::move(name)), events_(std::move(events)), look_(std::move(look)), moves_(moves)
    {
    }
    std::variant<FocusLook, std::string> look(const sys::Deadline& deadline) override { return look_(deadline); }
    Change awaitChange(const sys::Deadline& deadline) override;

    static constexpr std::size_t lineBytes = 1024 * 1024;

private:
    std::string name_;
    sys::SocketExchange events_;
    Look look_;
    Moves moves_;
};

} // namespace compositor_socket

} // namespace host
