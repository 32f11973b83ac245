#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <systemd/sd-bus.h>

#include "EventLoop.hpp"
#include "FileHandle.hpp"
#include "UserNotificationCenter.hpp"
#include "dbus/NotificationSignals.hpp"

namespace platform {

// Keeps one notification clickable after the broker that presented it has
// ended. Desktop servers send a click only to the bus connection that sent
// the notification, so that connection lives here, in a process of its own,
// until the notification is clicked or closed, the server or the bus goes
// away, or `lifetime` passes.
class NotificationKeeper {
public:
    // A day: a notification left on screen or in the tray over night can
    // still be clicked the next morning, and no keeper outlives that.
    static constexpr std::chrono::hours lifetime{24};

    NotificationKeeper(EventLoop& loop, sd_bus* bus, std::chrono::duration<double> bound = lifetime);

    // Shows the notification handed over on the keeper channel, reports the
    // server's answer back, and waits. Returns the user's response; on every
    // other ending the process exits here.
    NotificationResponse awaitResponse(int channel);

    // The token the server gave with the click, empty when none.
    const std::string& activationToken() const noexcept { return activationToken_; }
    // Withdraws the notification from the server.
    void withdraw();

private:
    [[noreturn]] void end();
    void withdrawOnTermination();
    static bool acknowledged(FileHandle& channel);

    EventLoop& loop_;
    sd_bus* bus_;
    std::chrono::duration<double> bound_;
    NotificationRequest request_;
    std::optional<dbus::NotificationSignals> signals_;
    std::uint32_t serverID_ = 0;
    bool shown_ = false;
    std::optional<NotificationResponse> response_;
    std::string activationToken_;
};

} // namespace platform
