#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "Table.hpp"
#include "system/EventLoop.hpp"

namespace keeper {

// What a killed keeper left in its record (Record), taken over by the keeper
// after it. Its notifications stay on screen with nobody to hear their
// clicks, and without their ids they could never be closed: what its brokers
// never confirmed goes once they can no longer confirm it; the rest is this
// keeper's to withdraw, replace and let go of. Those of a server that has
// left the bus since went with it.
class Takeover {
public:
    struct Handlers {
        // Closes what the server shows for a notification let go of.
        std::function<void(const HeldNotification&)> withdraw;
        // Notifications went from the table.
        std::function<void()> changed;
    };

    Takeover(sys::EventLoop& loop, sd_bus* bus, Table& table, Handlers handlers);
    Takeover(const Takeover&) = delete;
    Takeover& operator=(const Takeover&) = delete;
    ~Takeover();

    // Takes what the record `left` into the table, before any broker is
    // served: one whose keeper was killed may be about to confirm what that
    // one showed.
    void adopt(std::vector<HeldNotification> left);
    // A broker whose keeper ended before noting its confirmation confirms the
    // host's notification `identifier`: whether this keeper holds it.
    bool confirm(const std::string& identifier);
    // A broker whose keeper was killed asks again for the host's
    // `identifier`: the notification that keeper showed for it, now this
    // broker's to confirm; nothing when there is none.
    std::optional<Table::Key> claim(const std::string& identifier);

private:
    struct ServerCheck;
    static int onServerPresent(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void awaitAdopted();
    void adoptedTimeUp();

    sys::EventLoop& loop_;
    sd_bus* bus_;
    Table& table_;
    Handlers handlers_;
    // Unconfirmed notifications of the keeper before, which no connection of
    // this one owns: withdrawn when their time is up, unless confirmed.
    std::set<Table::Key> adopted_;
    sys::EventSource adoptedTimer_;
    std::list<std::unique_ptr<ServerCheck>> serverChecks_;
};

} // namespace keeper
