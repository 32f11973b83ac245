// The keeper's clients against a keeper that stopped accepting: its socket
// listens, its backlog is full, its lock is held. Every question and every
// show request ends within its own limit, never with the keeper's next accept.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "keeper/Client.hpp"
#include "keeper/Inquiry.hpp"
#include "keeper/KeeperPlace.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "system/UniqueFd.hpp"

namespace {

using namespace std::chrono_literals;

// How long a client may take past its own limit on a loaded machine; a hang
// is anything beyond.
constexpr auto hang = 20s;

class StalledKeeper : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cv-stalled-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        save("XDG_RUNTIME_DIR", directory_);
        // Only its address names the keeper's place; nothing connects to it.
        save("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory_ + "/no-bus");
        const std::optional<keeper::KeeperPlace> place = keeper::sessionKeeperPlace();
        ASSERT_TRUE(place);

        // The lock a live keeper holds: no client starts another.
        lock_.reset(::open(place->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock_);
        ASSERT_EQ(::flock(lock_.get(), LOCK_EX | LOCK_NB), 0);

        listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listening_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        place->socket.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listening_.get(), 0), 0);
        // Connections the keeper never accepts, until the backlog is full.
        for (;;) {
            sys::UniqueFd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ASSERT_TRUE(waiting);
            if (::connect(waiting.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ASSERT_EQ(errno, EAGAIN);
                break;
            }
            backlog_.push_back(std::move(waiting));
        }
    }

    void TearDown() override
    {
        // A client still blocked in connect is refused once the socket closes.
        listening_.reset();
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // Waits for `running` up to the hang bound. A client still blocked then
    // is let go (refused, as the socket closes), so the test can end.
    template <typename T>
    bool endsInTime(std::future<T>& running)
    {
        if (running.wait_for(hang) == std::future_status::ready) return true;
        listening_.reset();
        return false;
    }

private:
    void save(const std::string& name, const std::string& value)
    {
        const char* previous = std::getenv(name.c_str());
        saved_.emplace_back(name, previous != nullptr ? std::optional<std::string>(previous) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::string directory_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    sys::UniqueFd lock_;
    sys::UniqueFd listening_;
    std::vector<sys::UniqueFd> backlog_;
};

TEST_F(StalledKeeper, TheHostsQuestionsEndWithinTheirLimit)
{
    auto held = std::async(std::launch::async, [] { return keeper::keeperHolds("AAAAAAAAAAAAAAAAAAAAAA", 300ms); });
    ASSERT_TRUE(endsInTime(held)) << "the question waits for the keeper's accept";
    EXPECT_EQ(held.get(), std::nullopt);

    auto withdrawn =
        std::async(std::launch::async, [] { return keeper::withdrawThroughKeeper("AAAAAAAAAAAAAAAAAAAAAA", 300ms); });
    ASSERT_TRUE(endsInTime(withdrawn)) << "the withdrawal waits for the keeper's accept";
    EXPECT_EQ(withdrawn.get(), std::nullopt);
}

TEST_F(StalledKeeper, AShowRequestEndsByTheBrokersAnswerTime)
{
    protocol::BrokerEnvironment host;
    host.answerBy = std::chrono::steady_clock::now() + 1s;
    auto refused = std::async(std::launch::async, [&] {
        protocol::keeper::ShowRequest request;
        request.identifier = "AAAAAAAAAAAAAAAAAAAAAA";
        request.title = "Build finished";
        keeper::UnconfirmedShow unconfirmed;
        return keeper::showThroughKeeper(request, host, unconfirmed);
    });
    ASSERT_TRUE(endsInTime(refused)) << "the show request waits for the keeper's accept";
    EXPECT_EQ(refused.get(), std::optional<std::string>("no answer from the notification keeper"));
}

} // namespace
