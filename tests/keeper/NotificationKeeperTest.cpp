// The keeper's own endings, run in a child process (a keeper ends its process)
// against python3-dbusmock's notification server on a private session bus.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/EventLoop.hpp"
#include "platform/FileHandle.hpp"
#include "platform/KeeperChannel.hpp"
#include "platform/NotificationKeeper.hpp"
#include "platform/dbus/Connection.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

class PrivateDesktopBus {
public:
    PrivateDesktopBus()
    {
        char pattern[] = "/tmp/cv-keeper-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        const std::string config = directory_ + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << directory_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        const std::string command = "dbus-daemon --config-file=" + config +
                                    " --fork --print-address=1 --print-pid=1 --nopidfile";
        FILE* out = ::popen(command.c_str(), "r");
        char address[512] = {};
        long pid = 0;
        if (out != nullptr && std::fscanf(out, "%511s %ld", address, &pid) == 2) {
            address_ = address;
            daemon_ = static_cast<pid_t>(pid);
        }
        if (out != nullptr) ::pclose(out);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        const char* arguments[] = {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
                                   "-p", R"({"capabilities": "actions body"})", nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&mock_, arguments[0], &quiet, nullptr, const_cast<char**>(arguments), environ);
        posix_spawn_file_actions_destroy(&quiet);
        bus_ = platform::dbus::openSessionBus();
        for (int attempt = 0; attempt < 500 && !serverUp(); ++attempt) std::this_thread::sleep_for(20ms);
    }

    ~PrivateDesktopBus()
    {
        bus_.reset();
        if (mock_ > 0) {
            ::kill(mock_, SIGTERM);
            ::waitpid(mock_, nullptr, 0);
        }
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    bool serverUp()
    {
        int owned = 0;
        sd_bus_message* reply = nullptr;
        if (!bus_ || sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                        "org.freedesktop.Notifications") < 0)
            return false;
        sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        return owned != 0;
    }

    // The ids of the server's CloseNotification calls so far.
    std::vector<std::uint32_t> closeCalls()
    {
        std::vector<std::uint32_t> ids;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", nullptr, &reply, "s",
                               "CloseNotification") < 0)
            return ids;
        platform::dbus::MessagePtr owned(reply);
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
            std::uint64_t when = 0;
            std::uint32_t id = 0;
            sd_bus_message_read(reply, "t", &when);
            sd_bus_message_enter_container(reply, 'a', "v");
            const char* type = nullptr;
            // The mock records the id as a signed integer.
            std::int32_t recorded = -1;
            if (sd_bus_message_peek_type(reply, nullptr, &type) > 0 && type != nullptr && std::string(type) == "i")
                sd_bus_message_read(reply, "v", "i", &recorded);
            else
                ADD_FAILURE() << "CloseNotification argument of type " << (type ? type : "?");
            id = static_cast<std::uint32_t>(recorded);
            sd_bus_message_skip(reply, nullptr);
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            ids.push_back(id);
        }
        return ids;
    }

    bool ready() const { return daemon_ > 0 && bus_ != nullptr; }

private:
    std::string directory_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    platform::dbus::Bus bus_;
};

const std::chrono::duration<double> dayLong(platform::NotificationKeeper::lifetime);

// Runs a keeper with `bound` in a child; returns its pid and the broker's end of the channel.
std::pair<pid_t, int> startKeeper(std::chrono::duration<double> bound)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {-1, -1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::signal(SIGPIPE, SIG_IGN);
        platform::EventLoop loop;
        platform::dbus::Bus bus = platform::dbus::openSessionBus();
        if (!bus || sd_bus_attach_event(bus.get(), loop.get(), 0) < 0) std::_Exit(2);
        platform::NotificationKeeper keeper(loop, bus.get(), bound);
        keeper.awaitResponse(ends[1]);
        std::_Exit(3); // a response: none is sent in these tests
    }
    ::close(ends[1]);
    return {child, ends[0]};
}

// The exit status, or -1 when the child is still running after `limit`.
int waitForExit(pid_t child, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

platform::NotificationRequest request()
{
    return {"AAAAAAAAAAAAAAAAAAAAAA", {"title", "body", "Agent", platform::NotificationSound::defaultSound(), "thread"}};
}

// Plays the broker's part up to the server's answer; returns the server's id.
std::optional<std::uint32_t> hand(platform::FileHandle& broker)
{
    CorvalaneProtocol::writeFrame(platform::keeper::encodeRequest(request()), broker);
    const std::optional<Message> answer = CorvalaneProtocol::readFrame(broker);
    if (!answer) return std::nullopt;
    const auto verdict = platform::keeper::decodeAnswer(*answer);
    if (!std::holds_alternative<platform::keeper::Shown>(verdict)) return std::nullopt;
    return std::get<platform::keeper::Shown>(verdict).serverID;
}

void acknowledge(platform::FileHandle& broker)
{
    const std::uint8_t acknowledgement[] = {platform::keeper::acknowledgement};
    broker.write(acknowledgement);
}

TEST(NotificationKeeper, WithdrawsItsNotificationAndEndsAtItsBound)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    const auto [child, channel] = startKeeper(300ms);
    ASSERT_GT(child, 0);
    platform::FileHandle broker(channel, true);
    const std::optional<std::uint32_t> shown = hand(broker);
    ASSERT_TRUE(shown);
    acknowledge(broker);

    EXPECT_EQ(waitForExit(child, 10s), 0);
    EXPECT_EQ(desktop.closeCalls(), std::vector<std::uint32_t>{*shown});
}

TEST(NotificationKeeper, WithdrawsWhenTheBrokerTookTheAnswerButDidNotStandBehindIt)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    const auto [child, channel] = startKeeper(dayLong);
    ASSERT_GT(child, 0);
    std::optional<std::uint32_t> shown;
    {
        platform::FileHandle broker(channel, true);
        shown = hand(broker);
    } // closed without the acknowledgement, as a broker out of time does
    ASSERT_TRUE(shown);

    EXPECT_EQ(waitForExit(child, 10s), 0);
    EXPECT_EQ(desktop.closeCalls(), std::vector<std::uint32_t>{*shown});
}

TEST(NotificationKeeper, WithdrawsWhenTheBrokerStoppedWaiting)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    const auto [child, channel] = startKeeper(dayLong);
    ASSERT_GT(child, 0);
    {
        platform::FileHandle broker(channel, true);
        CorvalaneProtocol::writeFrame(platform::keeper::encodeRequest(request()), broker);
    } // the broker's end closes before any answer can arrive

    EXPECT_EQ(waitForExit(child, 10s), 0);
    EXPECT_EQ(desktop.closeCalls().size(), 1u);
}

TEST(NotificationKeeper, EndsAtOnceWithoutARequest)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    const auto [child, channel] = startKeeper(dayLong);
    ASSERT_GT(child, 0);
    ::close(channel);
    EXPECT_EQ(waitForExit(child, 10s), 0);
    EXPECT_TRUE(desktop.closeCalls().empty());
}

} // namespace
