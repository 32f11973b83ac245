// The compositors whose events come as lines (Hyprland's event socket,
// niri's event stream), on events and replies written from their documented
// protocols (neither runs here): which lines move the focus, the focused
// window in a reply, and the arrival watch against a stand-in Hyprland that
// answers its two sockets as the real one does: an arrival is told once,
// and a flood of events is looked at far fewer times than it has events.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/host/focus/RecordedReplies.hpp"
#include "host/focus/sight/ArrivalWatch.hpp"
#include "host/focus/windows/Desktop.hpp"
#include "host/focus/windows/HyprlandIpc.hpp"
#include "host/focus/windows/NiriIpc.hpp"
#include "protocol/Timing.hpp"
#include "system/UniqueFd.hpp"

namespace host {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The line ends are dropped, and a last line without one still counts, so results match the
// recorded lines by position.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

// Binds and listens before it returns, so a client can connect from then on even if nobody accepts
// yet.
sys::UniqueFd listenAt(const fs::path& path)
{
    sys::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and at most its size less one is copied, so the path always
    // keeps its closing zero.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 64), 0);
    return listener;
}

// Hyprland's two sockets: requests answered one per connection, and one
// event connection the test writes lines to.
class StandInHyprland {
public:
    // Both sockets listen before the thread starts and before the constructor returns, so a watch
    // made afterwards finds them.
    StandInHyprland()
    {
        // A local array and not a literal, because mkdtemp writes the chosen name into it.
        char pattern[] = "/tmp/cv-hypr-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        requests_ = listenAt(directory_ / ".socket.sock");
        events_ = listenAt(directory_ / ".socket2.sock");
        server_ = std::thread([this] { serve(); });
    }
    // The signal wakes the thread from a poll without a time limit. It must be joined before the
    // directory and the descriptors it uses go away.
    ~StandInHyprland()
    {
        stop_.raise();
        server_.join();
        fs::remove_all(directory_);
    }
    std::string socket() const { return (directory_ / ".socket.sock").string(); }

    // The test's thread sets the reply that the server thread reads, hence the lock.
    void activate(std::string window)
    {
        const std::lock_guard lock(mutex_);
        active_ = std::move(window);
    }
    // Sends lines on the event connection, once the watch has made one.
    void send(const std::string& text)
    {
        while (eventConnection_.load() < 0) std::this_thread::sleep_for(10ms);
        // A write may take only part of the text. The flood below is 20000 lines of 29 bytes,
        // 580000 in all, so the rest is sent from where the last write stopped.
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t wrote = ::write(eventConnection_.load(), text.data() + sent, text.size() - sent);
            ASSERT_GT(wrote, 0);
            sent += static_cast<std::size_t>(wrote);
        }
    }
    int looks() const { return looks_.load(); }

private:
    // One thread serves both sockets, waiting on them and on the stop together. The stop is looked
    // at first, so no connection is accepted once it is raised.
    void serve()
    {
        // Keeps accepted event connections open until the thread ends. Without it the descriptor
        // would close at once and the stream would end.
        std::vector<sys::UniqueFd> held;
        for (;;) {
            pollfd watched[] = {{stop_.descriptor(), POLLIN, 0}, {requests_.get(), POLLIN, 0}, {events_.get(), POLLIN, 0}};
            if (::poll(watched, 3, -1) < 0 || watched[0].revents != 0) return;
            if (watched[2].revents != 0) {
                held.emplace_back(::accept4(events_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                // Publishes the descriptor to send, which waits until it is no longer negative.
                eventConnection_ = held.back().get();
            }
            // The connection is passed by value and closes when answer returns, which marks the
            // end of the reply for the client.
            if (watched[1].revents != 0) answer(sys::UniqueFd(::accept4(requests_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
        }
    }
    // Takes what one read brings as the whole request, which is enough for these short ones, and
    // leaves without a reply when nothing could be read.
    void answer(sys::UniqueFd connection)
    {
        char request[256] = {};
        const ssize_t read = ::read(connection.get(), request, sizeof request - 1);
        if (read <= 0) return;
        const std::string asked(request, static_cast<std::size_t>(read));
        std::string reply = "unknown request";
        if (asked == "j/activewindow") {
            // Counts questions about the focused window alone; requests for the client list do not
            // add to it.
            ++looks_;
            const std::lock_guard lock(mutex_);
            reply = active_;
        } else if (asked == "j/clients") {
            reply = recorded("hyprland-clients.json");
        }
        (void)!::write(connection.get(), reply.data(), reply.size());
    }

    fs::path directory_;
    sys::UniqueFd requests_;
    sys::UniqueFd events_;
    sys::StopSignal stop_;
    std::mutex mutex_;
    // An empty object stands for no focused window until a test activates one.
    std::string active_ = "{}";
    std::atomic<int> eventConnection_{-1};
    std::atomic<int> looks_{0};
    std::thread server_;
};

// The address goes into the JSON as it is, without escaping, so it has to be plain text such as
// the hex addresses used here.
std::string activeWindowOf(std::string address, int pid)
{
    return R"({"address": ")" + address + R"(", "mapped": true, "hidden": false, "title": "t", "pid": )" +
           std::to_string(pid) + "}";
}

} // namespace

// Each expected value stands for the line at the same position in the recorded file, so a line
// added there needs one here.
TEST(FocusEvents, WhichLinesMoveTheFocus)
{
    std::vector<bool> hyprland;
    for (const std::string& line : lines(recorded("hyprland-events.txt")))
        hyprland.push_back(hyprland_ipc::focusOrTitleEvent(line));
    EXPECT_EQ(hyprland, (std::vector<bool>{false, false, false, true, true, true, true, false, false, true}));
    // A name without the separator and its data is no event, just as a JSON line that breaks off
    // is none below.
    EXPECT_FALSE(hyprland_ipc::focusOrTitleEvent("activewindowv2"));

    std::vector<bool> niri;
    for (const std::string& line : lines(recorded("niri-events.jsonl"))) niri.push_back(niri_ipc::focusOrTitleEvent(line));
    EXPECT_EQ(niri, (std::vector<bool>{false, true, false, false, true, true, false, true}));
    EXPECT_FALSE(niri_ipc::focusOrTitleEvent("{\"Window"));
}

TEST(FocusEvents, TheFocusedWindowInAReply)
{
    const auto active = hyprland_ipc::activeWindowIn(recorded("hyprland-activewindow.json"));
    // Two levels: the outer optional is empty when the reply cannot be read, the inner one when no
    // window has the focus. Both must be filled before the double dereference.
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->id, "0x5581c2b1d420");
    EXPECT_EQ((*active)->pid, 4230);
    const auto none = hyprland_ipc::activeWindowIn("{}");
    EXPECT_TRUE(none && !*none) << "no window has the focus";
    EXPECT_FALSE(hyprland_ipc::activeWindowIn("unknown request"));

    const auto focused = niri_ipc::focusedWindow(
        R"({"Ok":{"FocusedWindow":{"id":13,"title":"agent — build","app_id":"org.kde.konsole","pid":5188}}})");
    ASSERT_TRUE(std::holds_alternative<std::optional<CompositorWindow>>(focused));
    EXPECT_EQ(std::get<std::optional<CompositorWindow>>(focused)->id, "13");
    const auto unfocused = niri_ipc::focusedWindow(R"({"Ok":{"FocusedWindow":null}})");
    // Null is a proper answer, not an error: std::get would throw if the variant held a reason
    // instead.
    EXPECT_FALSE(std::get<std::optional<CompositorWindow>>(unfocused));
    EXPECT_TRUE(std::holds_alternative<std::string>(niri_ipc::focusedWindow(R"({"Err":"no"})")));
}

TEST(FocusEvents, AnArrivalIsToldOnceAndAFloodIsLookedAtFarLessOften)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    StandInHyprland hyprland;
    // The focus starts on process 4230, which belongs to neither of the two agents held below.
    hyprland.activate(activeWindowOf("0x5581c2b4e9a0", 4230));
    // The callback may run on another thread than the test's, so the list of arrivals is guarded
    // while the watch lives.
    std::mutex mutex;
    std::vector<std::string> arrived;
    {
        ArrivalWatch watch(
            DesktopSession{desktopNamed("hyprland"), hyprland.socket()}, ::geteuid(),
            [&](const std::string& id, const Sight&) {
                const std::lock_guard lock(mutex);
                arrived.push_back(id);
            },
            [](const char* where, const char* what) { ADD_FAILURE() << where << ": " << what; });
        TerminalContext agent;
        agent.emulator = TerminalContext::Emulator{4101, "foot", std::nullopt, false};
        TerminalContext elsewhere;
        elsewhere.emulator = TerminalContext::Emulator{9999, "foot", std::nullopt, false};
        // Two agents are held, and only process 4101 will get the focus. The other, 9999, shows
        // that an arrival is not told for everyone held.
        watch.hold("agent", "runtime-a", agent, false);
        watch.hold("elsewhere", "runtime-b", elsewhere, false);

        // A flood while the focus stays where it is: nothing arrives, and
        // one look answers many events.
        const auto started = std::chrono::steady_clock::now();
        std::string flood;
        for (int i = 0; i < 20000; ++i) flood += "activewindowv2>>5581c2b4e9a0\n";
        hyprland.send(flood);
        hyprland.send("windowtitlev2>>5581c2b4e9a0,logs\n");
        std::this_thread::sleep_for(300ms);
        // Measured from before the flood was sent, so the time spent sending also counts towards
        // the looks allowed.
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const int looks = hyprland.looks();
        // The limit grows with time and not with events: if the elapsed time were ten intervals,
        // 12 looks would be allowed for 20001 events. The division of two durations gives a whole
        // number.
        EXPECT_LE(looks, 2 + elapsed / protocol::timing::sightPassInterval) << looks << " looks";
        {
            const std::lock_guard lock(mutex);
            EXPECT_TRUE(arrived.empty());
        }

        // The user reaches the agent's window.
        hyprland.activate(activeWindowOf("0x5581c2a3b0f0", 4101));
        hyprland.send("activewindowv2>>5581c2a3b0f0\n");
        // The 20 seconds are a ceiling for slow machines; the loop leaves as soon as an arrival is
        // recorded.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            {
                // The inner block frees the lock before the sleep, so the callback is not held up.
                const std::lock_guard lock(mutex);
                if (!arrived.empty()) break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    // Read without the lock because the watch is gone by now. The exact list shows both that the
    // arrival was told once and that the other agent was left out.
    EXPECT_EQ(arrived, (std::vector<std::string>{"agent"}));
}

} // namespace host
