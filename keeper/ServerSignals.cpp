/*
 * Turns the notification server's signals into changes of the keeper's table. Signals about one
 * notification look up its entry by sender and id together, so one from another sender finds
 * nothing. A token has to arrive before the click, which passes it on to the launch.
 */
#include "ServerSignals.hpp"

#include <cstddef>

namespace keeper {
namespace {

// A click's activation token is handed on; anything longer is not a token.
constexpr std::size_t maximumTokenBytes = 1024;

} // namespace

ServerSignals::ServerSignals(sd_bus* bus, Table& table, Clicks& clicks, Shows& shows, std::function<void()> changed)
    : table_(table),
      clicks_(clicks),
      shows_(shows),
      changed_(std::move(changed)),
      signals_(bus, bus::NotificationSignals::Handlers{
                        .actionInvoked = [this](const std::string& sender, std::uint32_t id,
                                                const std::string& key) { clicked(sender, id, key); },
                        .activationToken = [this](const std::string& sender, std::uint32_t id,
                                                  const std::string& token) { tokenArrived(sender, id, token); },
                        .closed = [this](const std::string& sender, std::uint32_t id) { closed(sender, id); },
                        .ownerChanged = [this](const std::string& previous) { ownerChanged(previous); },
                        .installed = [this](bool subscribed) { shows_.subscribed(subscribed); },
                    })
{
}

void ServerSignals::clicked(const std::string& sender, std::uint32_t id, const std::string& key)
{
    HeldNotification* held = table_.find(sender, id);
    if (held == nullptr || held->clicked) return;
    // Marked before the launch, so a repeated click on this entry returns above.
    held->clicked = true;
    clicks_.launch(Table::Key{sender, id},
                   protocol::keeper::ClickResponse{held->requestIdentifier, key, held->activationToken, held->terminal});
}

void ServerSignals::tokenArrived(const std::string& sender, std::uint32_t id, const std::string& token)
{
    HeldNotification* held = table_.find(sender, id);
    // A token of 1024 bytes is still kept; a longer one leaves any earlier token in place, while a
    // later one that fits replaces it.
    if (held != nullptr && !held->clicked && token.size() <= maximumTokenBytes) held->activationToken = token;
}

void ServerSignals::closed(const std::string& sender, std::uint32_t id)
{
    const HeldNotification* held = table_.find(sender, id);
    // A clicked entry stays in the table when the server closes its notification, and changed_ is
    // not called.
    if (held != nullptr && !held->clicked) {
        (void)table_.remove(sender, id);
        changed_();
    }
}

void ServerSignals::ownerChanged(const std::string& previous)
{
    // The notifications of a server that left are gone with it.
    const bool dropped = !previous.empty() && !table_.removeServer(previous).empty();
    // Runs even when no entry was dropped, as with an empty previous owner: what is known of the
    // server has to be forgotten either way.
    shows_.serverChanged();
    if (dropped) changed_();
}

} // namespace keeper
