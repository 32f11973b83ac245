// The accept loop when the process has no descriptor left: it pauses rather
// than spin on its readable socket, and accepts again once descriptors are
// back, without needing one to end the pause.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "system/Acceptor.hpp"
#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace {

using namespace std::chrono_literals;

// A listening socket at an abstract address of this process's own.
sockaddr_un abstractAddress()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "corvalane-acceptor-test-" + std::to_string(::getpid());
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    return address;
}

// The lowest descriptor number free now: every one below it is taken.
int lowestFree()
{
    const int probe = ::dup(0);
    ::close(probe);
    return probe;
}

TEST(Acceptor, OutOfDescriptorsItPausesAndAcceptsOnceTheyAreBack)
{
    sys::EventLoop loop(1ms);
    const sockaddr_un address = abstractAddress();
    const socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + std::strlen(address.sun_path + 1);
    const sys::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listening);
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listening.get(), 8), 0);
    const sys::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);

    std::vector<int> failures;
    std::vector<std::chrono::steady_clock::time_point> tries;
    std::vector<sys::UniqueFd> accepted;
    sys::Acceptor acceptor(loop, listening.get(), 20ms,
                           {.accepted =
                                [&](sys::UniqueFd connection) {
                                    accepted.push_back(std::move(connection));
                                    loop.exit(0);
                                },
                            .failed =
                                [&](int error) {
                                    failures.push_back(error);
                                    tries.push_back(std::chrono::steady_clock::now());
                                }});
    const sys::EventSource hang = loop.addTimer(20s, [&] {
        ADD_FAILURE() << "nothing was accepted";
        loop.exit(1);
    });

    rlimit planned{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &planned), 0);
    rlimit none = planned;
    none.rlim_cur = static_cast<rlim_t>(lowestFree());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // Several pauses go by with no descriptor to be had, then they are back.
    const sys::EventSource restore = loop.addTimer(100ms, [&] { ::setrlimit(RLIMIT_NOFILE, &planned); });
    EXPECT_EQ(loop.run(), 0);
    ::setrlimit(RLIMIT_NOFILE, &planned);

    EXPECT_EQ(accepted.size(), 1u);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front(), EMFILE);
    // Paused between tries, not spinning: no two tries closer than the delay.
    for (std::size_t n = 1; n < tries.size(); ++n) EXPECT_GE(tries[n] - tries[n - 1], 20ms) << "try " << n;
}

} // namespace
