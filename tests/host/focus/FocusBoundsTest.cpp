// The focus steps against real peers that accept and never answer: a hung
// socket standing for a tmux server, a compositor or a session bus, and a
// stopped Xvfb. Each step ends at its deadline, or at once when the host
// ends, and a terminal that did not answer is asked nothing more.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus/SessionBusCall.hpp"
#include "host/focus/Tmux.hpp"
#include "host/focus/windows/Desktop.hpp"
#include "host/focus/windows/HyprlandWindow.hpp"
#include "host/focus/windows/NiriWindow.hpp"
#include "host/focus/windows/SwayWindow.hpp"
#include "host/focus/windows/WindowStep.hpp"
#include "host/focus/windows/X11Connection.hpp"
#include "system/Spawn.hpp"
#include "system/UniqueFd.hpp"

// POSIX leaves it to the program to declare this. Xvfb is started with it, so it gets the
// environment of the tests.
extern char** environ;

namespace host {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A local socket that accepts every connection, holds it and never answers.
class HungSocket {
public:
    HungSocket()
    {
        // An array and not a literal, because mkdtemp writes the name it chose over the X's.
        char pattern[] = "/tmp/cv-hung-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        path_ = directory_ / "hung.sock";
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy() adds no terminator; the last byte is left out and stays zero from the
        // initialisation above.
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 16), 0);
        // Comes last, when the socket is already listening and the other members the thread uses
        // are built.
        acceptor_ = std::thread([this] { accept(); });
    }
    // The thread sleeps in poll without a timeout, so it has to be woken before it can be joined,
    // and the directory goes only after that.
    ~HungSocket()
    {
        done_.raise();
        acceptor_.join();
        fs::remove_all(directory_);
    }
    const fs::path& path() const { return path_; }
    int accepted() const { return accepted_.load(); }

private:
    void accept()
    {
        // Keeps the clients open until the thread ends. Closing one would show its peer an end of
        // file, which is an answer of a kind and not a hang.
        std::vector<sys::UniqueFd> held;
        for (;;) {
            pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {done_.descriptor(), POLLIN, 0}};
            // The second entry is the stop signal, which wakes the poll even if no client ever
            // comes.
            if (::poll(watched, 2, -1) < 0 || watched[1].revents != 0) return;
            sys::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) {
                held.push_back(std::move(client));
                ++accepted_;
            }
        }
    }

    fs::path directory_;
    fs::path path_;
    sys::UniqueFd listener_;
    sys::StopSignal done_;
    // Written by the acceptor thread and read by the test's.
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
};

// Xvfb; stopped with SIGSTOP (stop()), it still accepts (the kernel does)
// and never answers.
class Xvfb {
public:
    Xvfb()
    {
        // Xvfb picks a free display itself and writes its number and a newline to this pipe, so
        // runs side by side do not fight over one. The read below also waits until the server is
        // up: "99" becomes ":99".
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        sys::UniqueFd readEnd(ends[0]);
        sys::UniqueFd writeEnd(ends[1]);
        char program[] = "Xvfb", displayFd[] = "-displayfd", three[] = "3", screen[] = "-screen", zero[] = "0",
             size[] = "640x480x24", noListen[] = "-nolisten", tcp[] = "tcp";
        char* arguments[] = {program, displayFd, three, screen, zero, size, noListen, tcp, nullptr};
        sys::SpawnOptions options;
        // The write end is the one descriptor passed on, and the server is told to expect it as
        // number 3.
        options.passed = {writeEnd.get()};
        options.output = options.error = sys::SpawnOptions::nullDevice;
        options.searchPath = true;
        pid_ = sys::spawn(program, arguments, environ, options);
        // With this copy left open, the read below would never see the end of the pipe if Xvfb
        // failed to start.
        writeEnd.reset();
        std::string number;
        char c = 0;
        while (::read(readEnd.get(), &c, 1) == 1 && c != '\n') number += c;
        display_ = ":" + number;
    }
    void stop() { ::kill(pid_, SIGSTOP); }
    // A stopped process acts on SIGTERM only once it is continued; without SIGCONT first, waitpid
    // would wait forever after stop().
    ~Xvfb()
    {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Raises `stop` from another thread once `after` has passed.
class LaterStop {
public:
    LaterStop(sys::StopSignal& stop, std::chrono::milliseconds after)
        : thread_([&stop, after] {
              std::this_thread::sleep_for(after);
              stop.raise();
          })
    {
    }
    // Joins the thread, which holds a reference to the signal. Declare the signal first, so that
    // it is destroyed after this object.
    ~LaterStop() { thread_.join(); }

private:
    std::thread thread_;
};

} // namespace

TEST(FocusBounds, ATmuxServerThatDoesNotAnswerIsAskedNothingMore)
{
    HungSocket tmux;
    // acted says whether the step did its work, cutOff that time or the host's end broke it off,
    // as opposed to a refusal.
    const FocusStep step = focusTmuxPane({tmux.path().string(), "%1"}, sys::Deadline::after(1s));
    EXPECT_FALSE(step.acted);
    EXPECT_TRUE(step.cutOff);
    EXPECT_NE(step.detail.find("did not finish in time"), std::string::npos) << step.detail;
    // switch-client found no answer; select-window and select-pane were not run.
    EXPECT_EQ(tmux.accepted(), 1);
}

TEST(FocusBounds, AStoppedXServerHoldsNoConnectPastTheDeadlineOrTheStop)
{
    Xvfb x;
    x.stop();
    const auto late = X11Connection::open(x.display(), sys::Deadline::after(1s));
    // open() gives either a connection or the reason as text; the std::get below would throw on a
    // connection.
    ASSERT_TRUE(std::holds_alternative<std::string>(late));
    EXPECT_EQ(std::get<std::string>(late), "x11: display " + x.display() + " did not answer in time");

    // Ending the host stops it long before its deadline.
    sys::StopSignal stop;
    const LaterStop ending(stop, 200ms);
    // The deadline is an hour away, so only the stop raised after 200 ms can end this call soon.
    const auto stopped = X11Connection::open(x.display(), sys::Deadline::after(1h, &stop));
    EXPECT_TRUE(std::holds_alternative<std::string>(stopped));
}

TEST(FocusBounds, ACompositorThatDoesNotAnswerHoldsTheStepOnlyUntilItsDeadline)
{
    HungSocket compositor;
    const WindowTarget target{1234, {}};
    // The three steps share one signature, which is what lets their addresses stand in one list.
    for (const auto& [name, step] : {std::pair{"sway", &focusSwayWindow}, std::pair{"hyprland", &focusHyprlandWindow},
                                     std::pair{"niri", &focusNiriWindow}}) {
        const FocusStep done = step(compositor.path().string(), target, sys::Deadline::after(300ms));
        EXPECT_FALSE(done.acted) << name;
        EXPECT_TRUE(done.cutOff) << name << ": " << done.detail;
        EXPECT_NE(done.detail.find("no answer in time"), std::string::npos) << name << ": " << done.detail;
    }
    // And until the host ends.
    sys::StopSignal stop;
    const LaterStop ending(stop, 200ms);
    EXPECT_TRUE(focusSwayWindow(compositor.path().string(), target, sys::Deadline::after(1h, &stop)).cutOff);
}

TEST(FocusBounds, ASessionBusThatDoesNotAnswerHoldsNoCallPastTheDeadline)
{
    HungSocket bus;
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may make the pointer from getenv invalid. The pointer itself is
    // afterwards only compared with null, to tell a variable that was unset from one that was
    // empty.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.path().string()).c_str(), 1);
    const auto reply = bus::callOnSessionBus("org.gnome.Shell", "/org/corvalane/WindowFocus", "org.corvalane.WindowFocus",
                                             "Activate", {}, sys::Deadline::after(300ms));
    // Put back before the checks, so that a failing one cannot leave later tests with the hung
    // bus.
    if (previous != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(reply);
    EXPECT_TRUE(reply.cutOff) << reply.why;
    // A single connection: the call is not tried again after its time ran out.
    EXPECT_EQ(bus.accepted(), 1);
}

TEST(FocusBounds, TheSetupCheckSaysWhetherTheWindowStepCanAct)
{
    Xvfb x;
    const DesktopSession x11{desktopNamed("x11"), x.display()};
    // A generous limit for a server that does answer; it is only reached when something hangs.
    const WindowStepStatus answering = windowStepStatus(x11, {}, sys::Deadline::after(30s));
    EXPECT_EQ(answering.step, "x11");
    EXPECT_TRUE(answering.usable) << answering.detail;
    x.stop();
    // The same display as above, so only the stopped server can account for the different result.
    const WindowStepStatus stopped = windowStepStatus(x11, {}, sys::Deadline::after(300ms));
    EXPECT_FALSE(stopped.usable);
    EXPECT_EQ(stopped.detail, "x11: display " + x.display() + " did not answer in time");

    HungSocket compositor;
    const DesktopSession sway{desktopNamed("sway"), compositor.path().string()};
    const WindowStepStatus hung = windowStepStatus(sway, {}, sys::Deadline::after(300ms));
    EXPECT_EQ(hung.step, "sway");
    EXPECT_FALSE(hung.usable);
    EXPECT_NE(hung.detail.find("no answer"), std::string::npos) << hung.detail;

    // A session that names no desktop still gets an answer, a step called none, and not a failure.
    const WindowStepStatus none = windowStepStatus({}, {}, sys::Deadline::after(300ms));
    EXPECT_EQ(none.step, "none");
    EXPECT_FALSE(none.usable);
}

} // namespace host
