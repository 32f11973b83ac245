/*
 * Draws 16 random bytes from the kernel and returns them as base64url text.
 */
#include "NotificationID.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <sys/random.h>

#include "Base64.hpp"

namespace protocol {

namespace {

constexpr std::size_t notificationIDBytes = 16;

} // namespace

std::string freshNotificationID()
{
    std::array<std::uint8_t, notificationIDBytes> bytes{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked, or none when a signal interrupts it, so the loop
    // goes on after those already filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return base64::encodeURL(bytes);
}

} // namespace protocol
