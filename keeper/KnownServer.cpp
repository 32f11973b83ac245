/*
 * Asks the notification server two questions at once and settles what it is like when neither call
 * is outstanding. The two slots double as the count of missing replies: each reply handler stores
 * its answer, empties its slot and calls answered(), which acts only once both are empty.
 */
#include "KnownServer.hpp"

#include "bus/NotificationServer.hpp"
#include "protocol/Timing.hpp"

namespace keeper {
namespace {

// notification-daemon's name in GetServerInformation.
constexpr const char* silentServerName = "Notification Daemon";

} // namespace

KnownServer::KnownServer(sd_bus* bus, std::function<void()> described) : bus_(bus), described_(std::move(described))
{
}

bool KnownServer::silent() const noexcept
{
    // Empty from ask() until the name's reply is read, so this is false meanwhile; forget() leaves
    // the old name in place.
    return name_ == silentServerName;
}

void KnownServer::ask()
{
    state_ = State::asking;
    capabilities_.reset();
    name_.clear();
    const auto timeout = bus::microseconds(protocol::timing::serverReplyTimeout);
    sd_bus_slot* slot = nullptr;
    bus::MessagePtr capabilities = bus::serverCall(bus_, "GetCapabilities");
    if (capabilities &&
        sd_bus_call_async(bus_, &slot, capabilities.get(), &KnownServer::onCapabilities, this, timeout) >= 0)
        capabilitiesCall_.reset(slot);
    bus::MessagePtr information = bus::serverCall(bus_, "GetServerInformation");
    if (information &&
        sd_bus_call_async(bus_, &slot, information.get(), &KnownServer::onServerInformation, this, timeout) >= 0)
        informationCall_.reset(slot);
    // Needed when neither call could be sent: no reply will come, so this settles at once, and
    // described_ runs inside ask().
    answered();
}

void KnownServer::forget()
{
    // Dropping a slot cancels its call, so a late reply from the former owner cannot reach the
    // handlers.
    capabilitiesCall_.reset();
    informationCall_.reset();
    state_ = State::unknown;
}

int KnownServer::onCapabilities(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<KnownServer*>(userdata);
    return bus::guarded("the server's capabilities", [&] {
        self->capabilities_ = bus::readCapabilities(reply);
        // Must precede answered(), which would otherwise take this call as still out.
        self->capabilitiesCall_.reset();
        self->answered();
    });
}

int KnownServer::onServerInformation(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<KnownServer*>(userdata);
    return bus::guarded("the server's information", [&] {
        self->name_ = bus::readServerName(reply);
        self->informationCall_.reset();
        self->answered();
    });
}

void KnownServer::answered()
{
    // A call still out, or none asked: nothing to settle.
    if (state_ != State::asking || capabilitiesCall_ || informationCall_) return;
    bodyMarkup_ = bus::readsBodyMarkup(capabilities_, name_);
    // Without the capabilities the body is escaped now and they are asked
    // for again by the next request.
    state_ = capabilities_ ? State::known : State::unknown;
    // Last, so that the callback sees the settled state and bodyMarkup_.
    described_();
}

} // namespace keeper
