#pragma once

#include <string>

namespace protocol {

// A fresh notification id: 16 bytes from the kernel's random source as
// unpadded base64url (22 characters, canonical). Throws std::system_error
// when the kernel gives no randomness.
std::string freshNotificationID();

} // namespace protocol
