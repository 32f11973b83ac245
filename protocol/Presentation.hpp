#pragma once

#include <cstdint>

namespace protocol {

// How the host wants its notifications shown, beyond what a "present"
// command says. The host sets it in each broker's environment (see
// BrokerHandOver); the broker hands it to the keeper with the notification.
struct Presentation {
    // A newer notification of the same thread (the same agent) takes the
    // place of the older one on screen.
    bool replace = false;
    // 0 low, 1 normal, 2 critical.
    std::uint8_t urgency = 1;
    // The sound hint.
    bool sound = true;
    // Milliseconds on screen; -1 the server's default, 0 until closed.
    std::int32_t expireTimeout = -1;

    bool operator==(const Presentation&) const = default;
};

} // namespace protocol
