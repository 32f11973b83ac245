#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "bus/Connection.hpp"

namespace keeper {

// What the keeper knows of the notification server: whether it reads the
// body as markup, and whether it is notification-daemon, which sends no
// NotificationClosed when a bubble times out. Capabilities and name are asked
// together without waiting, and kept until the server's owner changes or the
// capabilities could not be read; then the next request asks again.
class KnownServer {
public:
    enum class State { unknown, asking, known };

    // `described`: each time the answers are in, whatever they said.
    KnownServer(sd_bus* bus, std::function<void()> described);
    KnownServer(const KnownServer&) = delete;
    KnownServer& operator=(const KnownServer&) = delete;

    State state() const noexcept { return state_; }
    void ask();
    // The owner of the server's name changed: what was known is forgotten.
    void forget();

    bool bodyMarkup() const noexcept { return bodyMarkup_; }
    // notification-daemon: its notifications are let go of sooner.
    bool silent() const noexcept;

private:
    static int onCapabilities(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onServerInformation(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void answered();

    sd_bus* bus_;
    std::function<void()> described_;
    State state_ = State::unknown;
    std::optional<std::vector<std::string>> capabilities_;
    std::string name_;
    bool bodyMarkup_ = true;
    bus::Slot capabilitiesCall_;
    bus::Slot informationCall_;
};

} // namespace keeper
