#include "BusOracle.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/socket.h>

#include <systemd/sd-bus.h>

namespace bus_oracle {
namespace {

// A bus object needs a transport before it makes messages; one end of a
// socket pair that nobody answers is enough, nothing is ever sent.
sd_bus* offlineBus()
{
    static sd_bus* bus = [] {
        sd_bus* made = nullptr;
        int ends[2];
        if (sd_bus_new(&made) < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0 ||
            sd_bus_set_fd(made, ends[0], ends[0]) < 0 || sd_bus_start(made) < 0) {
            std::fprintf(stderr, "cannot make an offline sd-bus object\n");
            std::abort();
        }
        return made;
    }();
    return bus;
}

} // namespace

bool acceptsString(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos) return false;
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(offlineBus(), &message, "org.example.Oracle", "/org/example/Oracle",
                                       "org.example.Oracle", "Check") < 0) {
        std::fprintf(stderr, "cannot make an sd-bus message\n");
        std::abort();
    }
    const std::string copy(text);
    const int result = sd_bus_message_append_basic(message, 's', copy.c_str());
    sd_bus_message_unref(message);
    return result >= 0;
}

} // namespace bus_oracle
