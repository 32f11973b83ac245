// The session keeper's table, and the keeper itself on a thread of this
// process against python3-dbusmock's notification server on a private
// session bus, with its bounds shortened.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus/Connection.hpp"
#include "bus/SessionBus.hpp"
#include "keeper/NotificationKeeper.hpp"
#include "keeper/Table.hpp"
#include "platform/LoopMainQueue.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "system/FileHandle.hpp"
#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn below, so the mock
// server inherits the bus address set just before.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A bus daemon of its own plus a mock notification server on it, for the lifetime of the object.
// The constructor points DBUS_SESSION_BUS_ADDRESS of the whole process at this bus, so connections
// opened afterwards land here and not on the user's desktop. It does not throw when the daemon
// fails to start; tests assert ready() first.
class PrivateDesktopBus {
public:
    PrivateDesktopBus()
    {
        // mkdtemp writes the name it chose into this text, so it has to be a writable array.
        char pattern[] = "/tmp/cv-keeper-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        const std::string config = directory_ + "/bus.conf";
        // The stream is a temporary and closes at the end of the statement, so the configuration
        // is completely written before the daemon reads it.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << directory_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>";
        // With --fork the command returns after printing the address and pid, while the daemon
        // lives on. It is then no child of this process, which is why it is later signalled by pid
        // but not waited for.
        const std::string command = "dbus-daemon --config-file=" + config +
                                    " --fork --print-address=1 --print-pid=1 --nopidfile";
        FILE* out = ::popen(command.c_str(), "r");
        char address[512] = {};
        long pid = 0;
        // Both values must be read before either is used; otherwise daemon_ stays -1 and ready()
        // is false. The width 511 leaves one byte of the buffer for the terminating zero.
        if (out != nullptr && std::fscanf(out, "%511s %ld", address, &pid) == 2) {
            address_ = address;
            daemon_ = static_cast<pid_t>(pid);
        }
        if (out != nullptr) ::pclose(out);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        // The argument list must end with a null pointer.
        const char* arguments[] = {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
                                   "-p", R"({"capabilities": "actions body"})", nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Sends the mock's output and errors to /dev/null, so they do not mix with the test's
        // report.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&mock_, arguments[0], &quiet, nullptr, const_cast<char**>(arguments), environ);
        posix_spawn_file_actions_destroy(&quiet);
        // This connection belongs to the test itself. It asks for the server's presence and reads
        // the recorded calls, apart from the keeper's own connection.
        bus_ = bus::openSessionBus();
        // The spawned server needs time to claim its name. Polling 500 times at 20 ms bounds the
        // wait by about 10 seconds plus the calls themselves.
        for (int attempt = 0; attempt < 500 && !serverUp(); ++attempt) std::this_thread::sleep_for(20ms);
    }

    ~PrivateDesktopBus()
    {
        // The test's connection goes before the daemon it talks to. The mock is a direct child and
        // is waited for, so it leaves no zombie.
        bus_.reset();
        if (mock_ > 0) {
            ::kill(mock_, SIGTERM);
            ::waitpid(mock_, nullptr, 0);
        }
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // Asks the bus daemon who owns the name and not the server itself, so the question gets an
    // answer even before the mock is running. A missing connection or a failed call counts as not
    // up.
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
        bus::MessagePtr owned(reply);
        // The reply is an array of calls, each a timestamp and an array of variants with the
        // arguments. Reading has to enter and leave the containers in exactly that nesting.
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        // Entering yields zero once no further call is left, which ends the loop.
        while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
            std::uint64_t when = 0;
            std::uint32_t id = 0;
            sd_bus_message_read(reply, "t", &when);
            sd_bus_message_enter_container(reply, 'a', "v");
            const char* type = nullptr;
            // The mock records the id as a signed integer.
            std::int32_t recorded = -1;
            // Peeking at a variant reports the type it contains without consuming it, so an
            // argument of another type becomes a test failure and not a misread value.
            if (sd_bus_message_peek_type(reply, nullptr, &type) > 0 && type != nullptr && std::string(type) == "i")
                sd_bus_message_read(reply, "v", "i", &recorded);
            else
                ADD_FAILURE() << "CloseNotification argument of type " << (type ? type : "?");
            // The cast restores the unsigned id from its signed recording. An argument that was
            // not read stays -1 and becomes 4294967295, which matches no small id a test expects.
            id = static_cast<std::uint32_t>(recorded);
            // Steps over an argument left unread above, since a container cannot be exited with
            // content remaining. After a successful read nothing is left and this has no effect.
            sd_bus_message_skip(reply, nullptr);
            // Two exits for two levels: first the argument array, then the call's struct.
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            ids.push_back(id);
        }
        return ids;
    }

    // Ends the bus daemon: every connection to it is lost.
    void stopBus()
    {
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);
        // Keeps the destructor from signalling the same pid again, by when it could belong to
        // another process. It also makes ready() false.
        daemon_ = -1;
    }

    bool ready() const { return daemon_ > 0 && bus_ != nullptr; }
    const std::string& address() const { return address_; }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::string address_;
    // Both pids stay -1 until a process is started. kill with -1 would reach every process this
    // one may signal, hence the checks for a value above 0 before each use.
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    bus::Bus bus_;
};


using Clock = std::chrono::steady_clock;

// The table alone: what it keeps, what it gives up and in which order.

keeper::HeldNotification held(std::uint32_t id, const char* server = ":1.7",
                              Clock::time_point expires = Clock::now() + 24h)
{
    // The default expiry is computed anew at each call, so an entry made without one lies 24 hours
    // ahead and does not expire during a test.
    return {server, id, "AAAAAAAAAAAAAAAAAAAAAA", "", "", expires, false};
}

// Keeps the order of the list, so comparisons against it check the order of removal as well as the
// members.
std::vector<std::uint32_t> ids(const std::vector<keeper::HeldNotification>& list)
{
    std::vector<std::uint32_t> found;
    for (const auto& entry : list) found.push_back(entry.serverID);
    return found;
}

TEST(KeeperTable, WhenFullTheOldestMakesRoom)
{
    keeper::Table table(3);
    // add returns the entry that had to make room, or nothing while there is a free place.
    for (std::uint32_t id = 1; id <= 3; ++id) EXPECT_FALSE(table.add(held(id)));
    const auto evicted = table.add(held(4));
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->serverID, 1u);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(":1.7", 1), nullptr);
    // Taking one out frees its place; the next oldest goes only when full again.
    EXPECT_TRUE(table.remove(":1.7", 3));
    // After the eviction the table holds 2, 3 and 4. Removing 3 makes room for 5, so nothing is
    // given up; adding 6 then pushes out 2, and 4, 5 and 6 remain in order of arrival.
    EXPECT_FALSE(table.add(held(5)));
    EXPECT_EQ(table.add(held(6))->serverID, 2u);
    EXPECT_EQ(ids(table.removeAll()), (std::vector<std::uint32_t>{4, 5, 6}));
}

// Two servers may hand out the same number, so an entry is identified by server and id together.
// Id 1 exists under both names here and must not be confused.
TEST(KeeperTable, EntriesAreTheServersOwn)
{
    keeper::Table table(10);
    table.add(held(1, ":1.7"));
    table.add(held(1, ":1.9"));
    table.add(held(2, ":1.7"));
    EXPECT_NE(table.find(":1.9", 1), nullptr);
    EXPECT_EQ(table.find(":1.9", 2), nullptr);
    EXPECT_EQ(ids(table.removeServer(":1.7")), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(table.size(), 1u);
    // Removing what is no longer there reports false and is otherwise harmless.
    EXPECT_FALSE(table.remove(":1.7", 1));
}

TEST(KeeperTable, ExpiryPassesOverAClickBeingHandled)
{
    keeper::Table table(10);
    const auto now = Clock::now();
    table.add(held(1, ":1.7", now - 1s));
    table.add(held(2, ":1.7", now + 1h));
    table.add(held(3, ":1.7", now - 1s));
    // find returns a pointer into the table, so this marks the stored entry itself. Entry 3 is as
    // overdue as entry 1, and the mark alone keeps it.
    table.find(":1.7", 3)->clicked = true;
    EXPECT_EQ(ids(table.removeExpired(now)), std::vector<std::uint32_t>{1});
    // Entry 2, due in an hour, and the clicked entry 3 are left.
    EXPECT_EQ(table.size(), 2u);
}

TEST(KeeperTable, AClicksTokenIsThatOfTheClickedEntryOfTheRequest)
{
    keeper::Table table(10);
    // Builds an entry that differs from the default in its request and token, so a wrong match
    // shows up as the wrong token.
    auto of = [](std::uint32_t id, const char* request, const char* token) {
        keeper::HeldNotification entry = held(id);
        entry.requestIdentifier = request;
        entry.activationToken = token;
        return entry;
    };
    const std::string request = "BBBBBBBBBBBBBBBBBBBBBB";
    table.add(of(1, request.c_str(), "not-clicked"));
    table.add(of(2, "CCCCCCCCCCCCCCCCCCCCCC", "another-request"));
    table.add(of(3, request.c_str(), "the-click"));
    // A token exists from the start, but until a click is marked the answer is empty.
    EXPECT_EQ(table.clickTokenOf(request), "");
    table.find(":1.7", 2)->clicked = true;
    // The click on entry 2 belongs to another request and must not leak its token to this one.
    EXPECT_EQ(table.clickTokenOf(request), "");
    table.find(":1.7", 3)->clicked = true;
    // Entries 1 and 3 share the request; the clicked one decides, though the other is older.
    EXPECT_EQ(table.clickTokenOf(request), "the-click");
    EXPECT_EQ(table.clickTokenOf("DDDDDDDDDDDDDDDDDDDDDD"), "");
}

// Of the two entries for the withdrawn request, 1 is removed and returned, while 3 stays because
// its click is still being handled. Entry 2 belongs to a different request and is untouched.
TEST(KeeperTable, AWithdrawnRequestTakesItsOwnUnclickedEntries)
{
    keeper::Table table(10);
    auto of = [](std::uint32_t id, const char* request) {
        keeper::HeldNotification entry = held(id);
        entry.requestIdentifier = request;
        return entry;
    };
    table.add(of(1, "BBBBBBBBBBBBBBBBBBBBBB"));
    table.add(of(2, "CCCCCCCCCCCCCCCCCCCCCC"));
    table.add(of(3, "BBBBBBBBBBBBBBBBBBBBBB"));
    table.find(":1.7", 3)->clicked = true;
    EXPECT_EQ(ids(table.removeRequest("BBBBBBBBBBBBBBBBBBBBBB")), std::vector<std::uint32_t>{1});
    EXPECT_EQ(table.size(), 2u);
    // A request with no entries gives an empty list, not an error.
    EXPECT_TRUE(table.removeRequest("DDDDDDDDDDDDDDDDDDDDDD").empty());
}

// The keeper, in this process.

using Ending = keeper::NotificationKeeper::Ending;

// Bounds shared by the keeper tests. An idle time of 60 seconds is longer than the 20 second waits
// used here, so a keeper does not end by itself unless a test shortens it; a sweep each 100 ms
// makes expiry show quickly.
keeper::NotificationKeeper::Settings quick()
{
    keeper::NotificationKeeper::Settings settings;
    settings.idle = 60s;
    settings.sweep = 100ms;
    return settings;
}

// A keeper served on a thread of its own with its own loop and bus, as the
// keeper's mode serves it on the main thread: the socket bound and the lock
// taken first, as a broker does. The thread starts with SIGTERM blocked, so a
// SIGTERM sent to it reaches the keeper's loop and nothing else.
class RunningKeeper {
public:
    // Prepares lock and socket on the calling thread. If a step fails, it returns before a thread
    // exists and started() is false. Because the socket already listens when the constructor
    // returns, a broker can connect at once, even before the keeper's loop runs.
    RunningKeeper(const PrivateDesktopBus& desktop, keeper::NotificationKeeper::Settings settings)
        : place_{desktop.address(), desktop.directory() + "/keeper.sock", desktop.directory() + "/keeper.lock"}
    {
        sys::UniqueFd lock(::open(place_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        sys::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and the copy leaves out the last byte, so the path stays
        // terminated even if it is cut.
        place_.socket.copy(address.sun_path, sizeof address.sun_path - 1);
        if (!lock || !listening || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening.get(), 16) != 0)
            return;
        // Taken only past the checks above. After an early return the future is invalid, which
        // ending() tests before waiting on it.
        ended_ = promise_.get_future();

        // A new thread inherits the signal mask of its creator. SIGTERM is therefore blocked
        // before the thread is created and the old mask restored right after, so this thread keeps
        // its own handling and there is no gap in which the keeper's thread could be killed by the
        // signal.
        sigset_t terminate;
        sigset_t previous;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &terminate, &previous);
        // The descriptors move into the thread's function and so stay open as long as it exists;
        // the constructor's own handles are empty afterwards.
        thread_ = std::thread([this, settings, listening = std::move(listening), lock = std::move(lock)] {
            try {
                // Declared first and so destroyed last: the bus and the keeper both refer to the
                // loop.
                platform::LoopMainQueue loop;
                // Published for stall(), which may be called from the test's thread. The pointer
                // is valid only while this block runs.
                loop_ = &loop;
                bus::SessionBus bus(loop, bus::SessionBus::Disconnect::endLoop);
                if (bus.get() == nullptr) throw std::runtime_error("cannot open the session bus");
                keeper::NotificationKeeper keeper(loop, bus.get(), place_, settings);
                promise_.set_value(keeper.serve(listening.get(), lock.get()));
            } catch (...) {
                // An exception leaving a thread would end the whole process. Stored in the
                // promise, it is rethrown in the test by ending().
                promise_.set_exception(std::current_exception());
            }
        });
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    ~RunningKeeper()
    {
        if (!thread_.joinable()) return;
        // Ends a keeper that a test left running, for instance after a failed assertion. ending_
        // is checked first because fetching the result invalidates the future, and waiting on an
        // invalid future is undefined. SIGTERM is sent only if no result is ready yet.
        if (!ending_ && ended_.wait_for(0s) != std::future_status::ready) terminate();
        thread_.join();
    }

    RunningKeeper(const RunningKeeper&) = delete;
    RunningKeeper& operator=(const RunningKeeper&) = delete;

    bool started() const { return thread_.joinable(); }
    const keeper::KeeperPlace& place() const { return place_; }

    // Aims at the one thread; a signal to the process could be taken by another thread that does
    // not block it.
    void terminate() { ::pthread_kill(thread_.native_handle(), SIGTERM); }

    // Holds the keeper's loop busy for `span`, as a stopped or starved keeper
    // process is: whatever arrives meanwhile waits in its sockets.
    void stall(std::chrono::milliseconds span)
    {
        // Returns at once: the sleep is queued and runs on the keeper's thread, where it holds up
        // the other work of the loop.
        loop_.load()->async([span] { std::this_thread::sleep_for(span); });
    }

    // Why the keeper ended, or nothing while it still serves after `limit`.
    std::optional<Ending> ending(std::chrono::seconds limit)
    {
        // A future gives its value once, so the result is kept in ending_ and later calls return
        // the same answer. A timeout leaves ending_ empty and a later call may wait again.
        if (!ending_ && ended_.valid() && ended_.wait_for(limit) == std::future_status::ready)
            ending_ = ended_.get();
        return ending_;
    }

private:
    keeper::KeeperPlace place_;
    std::promise<Ending> promise_;
    std::future<Ending> ended_;
    std::optional<Ending> ending_;
    // Written by the keeper's thread and read by the test's.
    std::atomic<platform::LoopMainQueue*> loop_{nullptr};
    std::thread thread_;
};

// A broker's side of one hand-over.
class BrokerEnd {
public:
    explicit BrokerEnd(const keeper::KeeperPlace& place)
        : owned_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), socket_(owned_)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        place.socket.copy(address.sun_path, sizeof address.sun_path - 1);
        // A failed connection is remembered and not thrown; hand() then returns nothing.
        connected_ = ::connect(socket_.descriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Bounds reads and writes, so a keeper that does not answer fails the test and does not
        // hang it.
        sys::limitSocket(socket_.descriptor(), 10s);
        busAddress_ = place.busAddress;
    }

    // Sends a request and returns the server's id from the keeper's answer.
    std::optional<std::uint32_t> hand(const char* identifier = "AAAAAAAAAAAAAAAAAAAAAA")
    {
        // Follows the protocol in its order: write the request, read the one greeting byte, then
        // read the answer frame. A refused connection, a wrong greeting, a missing frame or an
        // answer other than Shown gives nothing. The notification is not yet confirmed at this
        // point; that takes acknowledge().
        if (!connected_) return std::nullopt;
        const protocol::keeper::ShowRequest request{identifier, "title", "body", "Agent", "thread", "default", "",
                                                    busAddress_};
        CorvalaneProtocol::writeFrame(protocol::keeper::encode(request), socket_);
        const Bytes hello = socket_.read(1);
        if (hello.size() != 1 || hello[0] != protocol::keeper::greeting) return std::nullopt;
        const std::optional<Message> answer = CorvalaneProtocol::readFrame(socket_);
        if (!answer) return std::nullopt;
        const auto verdict = protocol::keeper::checkShowAnswer(*answer);
        if (!std::holds_alternative<protocol::keeper::Shown>(verdict)) return std::nullopt;
        return std::get<protocol::keeper::Shown>(verdict).serverID;
    }

    void acknowledge()
    {
        const std::uint8_t acknowledgement[] = {protocol::keeper::acknowledgement};
        socket_.write(acknowledgement);
    }

private:
    // Members are built in the order declared, and socket_ takes the descriptor from owned_, so
    // this one has to come first.
    sys::UniqueFd owned_;
    sys::FileHandle socket_;
    bool connected_ = false;
    std::string busAddress_;
};

// How many notifications the keeper at `place` holds.
std::optional<std::size_t> heldBy(const keeper::KeeperPlace& place)
{
    sys::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    place.socket.copy(address.sun_path, sizeof address.sun_path - 1);
    // No connection gives nothing, which stays distinct from a keeper that answers with a count of
    // zero.
    if (::connect(owned.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    sys::limitSocket(owned.get(), 10s);
    sys::FileHandle socket(owned.get());
    // A timeout or broken connection also becomes nothing, so a caller polling this can simply try
    // again.
    try {
        CorvalaneProtocol::writeFrame(protocol::keeper::encode(protocol::keeper::HeldQuery{}), socket);
        if (socket.read(1) != Bytes{protocol::keeper::greeting}) return std::nullopt;
        const std::optional<Message> answer = CorvalaneProtocol::readFrame(socket);
        if (!answer) return std::nullopt;
        const auto count = protocol::keeper::checkHeldCount(*answer);
        return count ? std::optional<std::size_t>(count->count) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::uint32_t> showAcknowledged(const RunningKeeper& keeper, const char* identifier)
{
    BrokerEnd broker(keeper.place());
    const auto shown = broker.hand(identifier);
    // The acknowledgement goes out before the broker's end closes on return. Closing without it
    // would make the keeper withdraw the notification.
    if (shown) broker.acknowledge();
    return shown;
}

// Until `predicate` holds, within a generous hang guard.
template <typename Predicate> bool eventually(Predicate predicate)
{
    // The condition is tried before the first sleep, so one that already holds costs no wait.
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(NotificationKeeper, WithdrawsWhatTheBrokerDidNotStandBehind)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    RunningKeeper keeper(desktop, quick());
    ASSERT_TRUE(keeper.started());
    std::optional<std::uint32_t> dropped;
    {
        // The inner block exists for its end: the destructor closes the connection while the
        // acknowledgement is still owed.
        BrokerEnd broker(keeper.place());
        dropped = broker.hand();
    } // closed without the acknowledgement, as a broker out of time does
    ASSERT_TRUE(dropped);
    const auto kept = showAcknowledged(keeper, "BBBBBBBBBBBBBBBBBBBBBA");
    ASSERT_TRUE(kept);

    // Compares the whole list, so withdrawing the acknowledged notification as well would also
    // keep this from holding.
    EXPECT_TRUE(eventually([&] { return desktop.closeCalls() == std::vector<std::uint32_t>{*dropped}; }));
    keeper.terminate();
    // Waiting for the end comes before the last look at the calls, since the remaining
    // notifications are closed while the keeper shuts down.
    EXPECT_EQ(keeper.ending(20s), Ending::terminated);
    // On SIGTERM it takes the rest along.
    EXPECT_EQ(desktop.closeCalls(), (std::vector<std::uint32_t>{*dropped, *kept}));
}

TEST(NotificationKeeper, AnAcknowledgementWaitingWhenItsDeadlinePassesCounts)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    RunningKeeper keeper(desktop, quick());
    ASSERT_TRUE(keeper.started());
    // More brokers than the loop takes events in one wake-up, each shown and
    // waiting for its acknowledgement to be read.
    constexpr int brokers = 100;
    std::vector<std::unique_ptr<BrokerEnd>> ends;
    for (int n = 0; n < brokers; ++n) {
        // 22 characters and the terminating zero: the letters are followed by four digits, so n =
        // 7 ends in 0007 and each broker has an identifier of its own.
        char identifier[23];
        std::snprintf(identifier, sizeof identifier, "AAAAAAAAAAAAAAAAAA%04d", n);
        ends.push_back(std::make_unique<BrokerEnd>(keeper.place()));
        ASSERT_TRUE(ends.back()->hand(identifier)) << n;
    }
    // The keeper stalls past every connection's deadline; the acknowledgements
    // arrive meanwhile, as they do from brokers whose agents heard "delivered".
    keeper.stall(protocol::timing::keeperAnswerTimeout + protocol::timing::keeperConnectionGrace + 500ms);
    for (auto& end : ends) end->acknowledge();
    // The brokers close right after writing. The bytes already sent stay readable in the keeper's
    // sockets, so it finds an acknowledgement and a closed connection together.
    ends.clear();
    // While the keeper sleeps this question gets no answer, so it is repeated until the count is
    // 100.
    EXPECT_TRUE(eventually([&] { return heldBy(keeper.place()) == std::size_t{brokers}; }));
    // A count alone would not show a notification closed by mistake on the server, so the absence
    // of close calls is checked too.
    EXPECT_EQ(desktop.closeCalls(), std::vector<std::uint32_t>{});
    keeper.terminate();
    EXPECT_EQ(keeper.ending(20s), Ending::terminated);
}

TEST(NotificationKeeper, WhenTheTableIsFullTheOldestIsWithdrawn)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    auto settings = quick();
    // Room for two, so the third notification pushes out the first, shown[0], and the later two
    // stay.
    settings.capacity = 2;
    RunningKeeper keeper(desktop, settings);
    ASSERT_TRUE(keeper.started());
    std::vector<std::uint32_t> shown;
    for (const char* identifier : {"AAAAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBBBA", "CCCCCCCCCCCCCCCCCCCCCA"}) {
        const auto id = showAcknowledged(keeper, identifier);
        ASSERT_TRUE(id);
        shown.push_back(*id);
    }
    EXPECT_TRUE(eventually([&] { return desktop.closeCalls() == std::vector<std::uint32_t>{shown[0]}; }));
    keeper.terminate();
    EXPECT_EQ(keeper.ending(20s), Ending::terminated);
}

TEST(NotificationKeeper, WithdrawsAtTheLifetimeBound)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    auto settings = quick();
    // 300 ms together with the 100 ms sweep of quick() puts the withdrawal far inside the 20
    // second guard of eventually().
    settings.lifetime = 300ms;
    RunningKeeper keeper(desktop, settings);
    ASSERT_TRUE(keeper.started());
    const auto shown = showAcknowledged(keeper, "AAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(eventually([&] { return desktop.closeCalls() == std::vector<std::uint32_t>{*shown}; }));
    keeper.terminate();
    EXPECT_EQ(keeper.ending(20s), Ending::terminated);
}

TEST(NotificationKeeper, EndsWhenIdleAndRemovesItsNames)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    auto settings = quick();
    // Longer than the lifetime below, and both far below the wait for the end. The keeper has to
    // let go of its notification after 200 ms before it can count as idle.
    settings.idle = 500ms;
    settings.lifetime = 200ms;
    RunningKeeper keeper(desktop, settings);
    ASSERT_TRUE(keeper.started());
    // Busy while it holds a notification; idle once the lifetime took it.
    ASSERT_TRUE(showAcknowledged(keeper, "AAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_EQ(keeper.ending(20s), Ending::idle);
    // The notification was closed on the server when its lifetime ran out, not merely dropped from
    // the table.
    EXPECT_EQ(desktop.closeCalls().size(), 1u);
    struct stat ignored {};
    // lstat looks at the name itself and would also find a dangling link, so a failure means the
    // name is gone.
    EXPECT_NE(::lstat(keeper.place().socket.c_str(), &ignored), 0);
    EXPECT_NE(::lstat(keeper.place().lock.c_str(), &ignored), 0);
}

TEST(NotificationKeeper, RefusesARequestForAnotherBus)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    RunningKeeper keeper(desktop, quick());
    ASSERT_TRUE(keeper.started());
    keeper::KeeperPlace other = keeper.place();
    // The socket path is unchanged, so the connection reaches this keeper; only the bus named in
    // the request differs from the one it serves.
    other.busAddress = "unix:path=/elsewhere";
    BrokerEnd broker(other);
    EXPECT_FALSE(broker.hand());
    keeper.terminate();
    EXPECT_EQ(keeper.ending(20s), Ending::terminated);
    // A refused request must leave no trace on the server, neither shown nor closed.
    EXPECT_TRUE(desktop.closeCalls().empty());
}

TEST(NotificationKeeper, EndsWhenTheBusGoesAway)
{
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    RunningKeeper keeper(desktop, quick());
    ASSERT_TRUE(keeper.started());
    ASSERT_TRUE(showAcknowledged(keeper, "AAAAAAAAAAAAAAAAAAAAAA"));
    desktop.stopBus();
    // The keeper cannot close its notification without a bus, so the test looks at the reason for
    // ending and at the removed names, not at close calls.
    EXPECT_EQ(keeper.ending(20s), Ending::busGone);
    struct stat ignored {};
    EXPECT_NE(::lstat(keeper.place().socket.c_str(), &ignored), 0);
    EXPECT_NE(::lstat(keeper.place().lock.c_str(), &ignored), 0);
}

TEST(NotificationKeeper, ServesNothingOnASocketThatDoesNotListen)
{
    platform::LoopMainQueue loop;
    // Created but neither bound nor listening. serve runs on the test's own thread here, so it has
    // to return by itself; there is no other thread to end it.
    const sys::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sys::UniqueFd lock(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(socket && lock);
    // There is no bus and the paths lead nowhere, so the result has to follow from the state of
    // the socket.
    keeper::NotificationKeeper keeper(loop, nullptr, {"", "/nonexistent/keeper.sock", "/nonexistent/keeper.lock"},
                                      quick());
    EXPECT_EQ(keeper.serve(socket.get(), lock.get()), Ending::notListening);
}

} // namespace

// Allocation failure, injected: the next allocation of `failingSize` bytes
// made by a thread other than the one that armed it (the keeper's) throws.
namespace {

// Both are atomic because the test's thread sets them while allocations on other threads read
// them.
std::atomic<std::size_t> failingSize{0};
std::atomic<std::thread::id> armedBy{};

std::size_t recordedSize = 0;
// Records the size of what a container allocates.
template <typename T> struct SizeRecorder {
    using value_type = T;
    SizeRecorder() = default;
    // std::list does not allocate its element type directly but converts the allocator to one for
    // its internal node type. That conversion needs this constructor, and it makes sizeof(T) in
    // allocate the size of a node.
    template <typename U> SizeRecorder(const SizeRecorder<U>&) noexcept {}
    T* allocate(std::size_t count)
    {
        // A plain global suffices because the recorder is used on the test's thread alone. Each
        // allocation overwrites the last.
        recordedSize = sizeof(T) * count;
        return static_cast<T*>(::operator new(sizeof(T) * count));
    }
    void deallocate(T* pointer, std::size_t) noexcept { ::operator delete(pointer); }
    // The allocator has no state, so memory from one instance may be released through another.
    template <typename U> bool operator==(const SizeRecorder<U>&) const noexcept { return true; }
};

// What one entry of the keeper's table allocates: a node of its list.
std::size_t tableEntrySize()
{
    // The size is measured and not computed, because the links a node adds to the entry depend on
    // the standard library.
    std::list<keeper::HeldNotification, SizeRecorder<keeper::HeldNotification>> probe;
    probe.emplace_back();
    return recordedSize;
}

} // namespace

// The replacements pair malloc with free, which GCC cannot see across the
// new-expressions it inlines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global operator for the whole test program, so the allocations made inside the
// keeper pass through here without any change to it.
void* operator new(std::size_t size)
{
    // compare_exchange_strong needs a variable it may overwrite, hence the copy of size. If the
    // armed size matches, it is set to 0 in the same step, so one allocation fails and the
    // following ones succeed even with several threads.
    std::size_t armed = size;
    if (std::this_thread::get_id() != armedBy.load() && failingSize.compare_exchange_strong(armed, 0))
        throw std::bad_alloc();
    // malloc may return null for a size of 0, whereas operator new must return a pointer; asking
    // for one byte leaves null to mean failure.
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

// The compiler may call this sized form in place of the one above, so both have to release with
// free.
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

// The server showed it, and the keeper runs out of memory before its table
// holds it: closed at once, rather than left on screen with nobody to
// withdraw it or take its click.
TEST(NotificationKeeper, AShownNotificationItCannotHoldIsClosed)
{
    // The first notification goes through normally, then the allocation for the second one's table
    // entry fails. The broker gets no answer and the server must see one close call, for that
    // second notification.
    PrivateDesktopBus desktop;
    ASSERT_TRUE(desktop.ready());
    RunningKeeper keeper(desktop, quick());
    ASSERT_TRUE(keeper.started());
    // Once one has gone through, the keeper is serving: what it allocates next is for the next.
    ASSERT_TRUE(showAcknowledged(keeper, "BBBBBBBBBBBBBBBBBBBBBB"));
    // Measured before arming, and on this thread, so the probe's own node is not the one to fail.
    const std::size_t entry = tableEntrySize();
    ASSERT_GT(entry, 0u);
    // The thread is named before the size is set. In the other order, an allocation of that size
    // on the test's own thread could use up the failure.
    armedBy = std::this_thread::get_id();
    failingSize = entry;
    {
        BrokerEnd broker(keeper.place());
        // Never answered: the keeper's connection ends at its own deadline.
        EXPECT_FALSE(broker.hand());
    }
    // The size is reset when the failure is thrown, so zero shows that it really happened and the
    // missing answer has the intended cause.
    EXPECT_EQ(failingSize.load(), 0u) << "no table entry was allocated";
    // Disarms in case it did not fire, so no later allocation in the program fails unexpectedly.
    failingSize = 0;
    // Exactly one close: the notification acknowledged earlier has to remain.
    EXPECT_TRUE(eventually([&] { return desktop.closeCalls().size() == 1; }))
        << "the shown notification stays on screen";
}

} // namespace
