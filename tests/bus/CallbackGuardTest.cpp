// sd-bus callbacks on a private bus whose handlers throw: the failure stops
// at the callback, its reason reaches whoever runs the connection (the loop's
// report, or the worker that called BoundedBus), and the bus goes on.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "bus/BoundedBus.hpp"
#include "bus/Connection.hpp"
#include "bus/NotificationServer.hpp"
#include "bus/NotificationSignals.hpp"
#include "bus/SessionBus.hpp"
#include "system/EventLoop.hpp"

namespace {

using namespace std::chrono_literals;

// A session bus of the test's own, for this process's connections.
class PrivateBus : public ::testing::Test {
protected:
    // Starts a dbus-daemon and points this process at it. Each ASSERT leaves early, and TearDown
    // still runs then, so the members must hold usable values at every step.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/cv-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        const std::string config = directory_ + "/bus.conf";
        // The temporary stream closes at the end of the statement, which puts the whole
        // configuration on disk before the daemon reads it.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << directory_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>";
        const std::string command =
            "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1 --nopidfile";
        // The daemon forks into the background, so the command ends and the pipe carries just the
        // address and the pid.
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr) << "dbus-daemon cannot be started";
        char address[512] = {};
        long pid = 0;
        // 511 characters and the ending NUL fill the buffer exactly. Both fields must be read, and
        // the result is checked only after pclose so that a failure leaves no open pipe.
        const bool started = std::fscanf(out, "%511s %ld", address, &pid) == 2;
        ::pclose(out);
        ASSERT_TRUE(started) << "dbus-daemon did not start";
        daemon_ = static_cast<pid_t>(pid);
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = previous;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    }

    void TearDown() override
    {
        if (previous_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The check matters: kill with -1 would signal every process this user may signal.
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);
        std::error_code ignored;
        // The error_code form does not throw, so a directory that cannot be removed does not fail
        // the test.
        std::filesystem::remove_all(directory_, ignored);
    }

    // The server's ActionInvoked for notification `id`, from a connection of its own.
    static void emitActionInvoked(std::uint32_t id)
    {
        const bus::Bus sender = bus::openSessionBus();
        ASSERT_TRUE(sender);
        ASSERT_GE(sd_bus_emit_signal(sender.get(), bus::notificationsPath, bus::notificationsInterface,
                                     "ActionInvoked", "us", id, "default"),
                  0);
        // Emitting may only queue the signal; it has to be written out before the connection goes
        // away at the end of this function.
        ASSERT_GE(sd_bus_flush(sender.get()), 0);
    }

private:
    std::string directory_;
    // Stays -1 until the daemon has reported its pid.
    pid_t daemon_ = -1;
    std::optional<std::string> previous_;
};

using CallbackGuard = PrivateBus;

TEST_F(CallbackGuard, AHandlerThatThrowsIsReportedToTheLoopAndTheBusGoesOn)
{
    std::vector<std::string> reports;
    sys::EventLoop loop(1ms, [&](const char* where, const char* what) {
        reports.push_back(std::string(where) + ": " + what);
    });
    bus::SessionBus session(loop);
    ASSERT_NE(session.get(), nullptr);
    std::vector<std::uint32_t> clicks;
    bus::NotificationSignals::Handlers handlers;
    handlers.actionInvoked = [&](const std::string&, std::uint32_t id, const std::string&) {
        clicks.push_back(id);
        // The click is recorded before the throw, and only the second one ends the loop. A run
        // that returns 0 therefore shows that dispatching went on after the failure.
        if (id == 1) throw std::runtime_error("the table is gone");
        loop.exit(0);
    };
    // The clicks are sent from here because a signal emitted before the match is in place would
    // never be delivered.
    handlers.installed = [&](bool subscribed) {
        EXPECT_TRUE(subscribed);
        emitActionInvoked(1);
        emitActionInvoked(2);
    };
    const bus::NotificationSignals signals(session.get(), std::move(handlers));
    // Turns a lost second click into a failure after 20 s, where the loop would otherwise run on.
    const sys::EventSource hang = loop.addTimer(20s, [&] {
        ADD_FAILURE() << "the second click never came";
        loop.exit(1);
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(clicks, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(reports, std::vector<std::string>{"the server's ActionInvoked: the table is gone"});
}

int throwingMatch(sd_bus_message*, void*, sd_bus_error*)
{
    // sd-bus is C code and calls this directly, so the exception must not leave the function;
    // guarded holds it and puts the given name before its reason.
    return bus::guarded("a test's match", [] { throw std::runtime_error("the report is gone"); });
}

TEST_F(CallbackGuard, ACallbackThatThrowsOnAWorkersBusIsThrownToThatWorker)
{
    std::string why;
    std::optional<bus::BoundedBus> bus = bus::BoundedBus::open(why);
    ASSERT_TRUE(bus) << why;
    const sys::Deadline deadline = sys::Deadline::after(20s);
    ASSERT_TRUE(bus->uniqueName(deadline));
    sd_bus_slot* raw = nullptr;
    // Without a callback for its installation, sd_bus_add_match waits for the daemon's answer, so
    // the signal emitted below cannot come too early.
    ASSERT_GE(sd_bus_add_match(bus->get(), &raw,
                               "type='signal',path='/org/freedesktop/Notifications',member='ActionInvoked'",
                               &throwingMatch, nullptr),
              0);
    // Declared after the bus, so it is destroyed before it.
    const bus::Slot slot(raw);
    emitActionInvoked(1);
    try {
        (void)bus->runUntil([] { return false; }, deadline);
        ADD_FAILURE() << "the callback's failure was not passed on";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "a test's match: the report is gone");
    }
}

} // namespace
