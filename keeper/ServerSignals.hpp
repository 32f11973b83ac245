#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <systemd/sd-bus.h>

#include "Clicks.hpp"
#include "Shows.hpp"
#include "Table.hpp"
#include "bus/NotificationSignals.hpp"

namespace keeper {

// What the server's signals do to what the keeper holds: a click starts its
// broker (Clicks) and the activation token before it is kept for it; a
// notification the server closed is let go of; a new owner of the server's
// name means the old one's notifications are gone, and the server is asked
// again (Shows). A signal counts only from the server that showed the
// notification, and for its id.
class ServerSignals {
public:
    // Sends the subscriptions; their answer goes to `shows`. `changed`:
    // notifications went from the table.
    ServerSignals(sd_bus* bus, Table& table, Clicks& clicks, Shows& shows, std::function<void()> changed);
    ServerSignals(const ServerSignals&) = delete;
    ServerSignals& operator=(const ServerSignals&) = delete;

private:
    void clicked(const std::string& sender, std::uint32_t id, const std::string& key);
    void tokenArrived(const std::string& sender, std::uint32_t id, const std::string& token);
    void closed(const std::string& sender, std::uint32_t id);
    void ownerChanged(const std::string& previous);

    Table& table_;
    Clicks& clicks_;
    Shows& shows_;
    std::function<void()> changed_;
    // Last: its subscriptions may be answered as they are sent.
    bus::NotificationSignals signals_;
};

} // namespace keeper
