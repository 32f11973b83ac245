#include "Client.hpp"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Inquiry.hpp"
#include "KeeperPlace.hpp"
#include "KeeperProcess.hpp"
#include "SelfSpawn.hpp"
#include "bus/DesktopApplication.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/KeeperMessages.hpp"
#include "protocol/Timing.hpp"
#include "system/FileHandle.hpp"
#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

extern char** environ;

namespace keeper {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

enum class Start { started, busy, failed };

// Every live keeper holds the lock file for its whole life; whoever gets the
// lock knows that none lives, and passes the lock on to the keeper it starts
// together with the socket it bound, so the keeper can be reached at once.
Start startKeeper(const KeeperPlace& place)
{
    sys::UniqueFd lock(::open(place.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) return Start::failed;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Start::busy : Start::failed;
    // A departing keeper removes the file it held; a lock on that is no lock.
    struct stat held {};
    struct stat named {};
    if (::fstat(lock.get(), &held) != 0 || ::stat(place.lock.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
        return Start::busy;

    (void)::unlink(place.socket.c_str());
    sys::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(place.socket);
    // The socket's file takes the socket's mode, less the umask: only this
    // user may connect, whatever the directory around it allows.
    if (listening.get() < 0 || ::fchmod(listening.get(), 0600) != 0 ||
        ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening.get(), SOMAXCONN) != 0)
        return Start::failed;
    // The keeper drops what the host set for this broker alone (keepNotifications).
    if (!spawnSelf(keeperMode, {listening.get(), lock.get()}, environ)) {
        (void)::unlink(place.socket.c_str());
        return Start::failed;
    }
    return Start::started;
}

struct Exchange {
    // The keeper greeted us and answered: its word is final.
    bool taken = false;
    std::optional<std::string> error;
};

Exchange exchange(int socket, const protocol::keeper::ShowRequest& request, Clock::time_point deadline)
{
    // Not owned: a shown notification's channel stays open for its confirmation.
    sys::FileHandle channel(socket);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    sys::limitSocket(socket, std::max(left, std::chrono::milliseconds(1)));
    try {
        CorvalaneProtocol::writeFrame(protocol::keeper::encode(request), channel);
        const Bytes hello = channel.read(1);
        if (hello.size() != 1 || hello[0] != protocol::keeper::greeting) return {};
    } catch (const std::exception&) {
        // Never greeted: a keeper on its way out closed the socket with the
        // request unread.
        return {};
    }
    try {
        const std::optional<Message> answer = CorvalaneProtocol::readFrame(channel);
        // A keeper killed before its word: the request goes to the next one,
        // which shows it, or, when the killed one had shown it, takes over
        // that one's notification. Nothing is left shown for a "failed".
        if (!answer) return {};
        const protocol::keeper::ShowAnswer verdict = protocol::keeper::checkShowAnswer(*answer);
        if (const auto* refused = std::get_if<protocol::keeper::Refused>(&verdict))
            return {true, refused->reason};
        return {true, std::nullopt};
    } catch (const std::exception&) {
        // Includes the time limit: the keeper sees the socket close and
        // withdraws a notification it may still show.
        return {true, "no answer from the notification keeper"};
    }
}

// One request and its answer frame, to the session's keeper or, when none
// listens, to one started for it, until `deadline`.
std::optional<Message> askStartingKeeper(const KeeperPlace& place, const Message& request, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        bool nobodyListens = false;
        sys::UniqueFd socket = connectToKeeper(place, sys::Deadline{deadline}, nobodyListens);
        if (!socket) {
            // A keeper that stopped accepting kept us until the deadline.
            if (!nobodyListens) return std::nullopt;
            const Start start = startKeeper(place);
            if (start == Start::failed) return std::nullopt;
            if (start == Start::busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (!sys::peerIsThisUser(socket.get())) return std::nullopt;
        sys::FileHandle channel(socket.get());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        sys::limitSocket(socket.get(), std::max(left, std::chrono::milliseconds(1)));
        try {
            CorvalaneProtocol::writeFrame(request, channel);
            const Bytes hello = channel.read(1);
            if (hello.size() == 1 && hello[0] == protocol::keeper::greeting)
                if (std::optional<Message> answer = CorvalaneProtocol::readFrame(channel)) return answer;
        } catch (const std::exception&) {
        }
        // Never greeted, or ended before its answer: the next keeper is asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// True when the keeper at the other end of `channel` has ended.
bool keeperEnded(int channel)
{
    std::uint8_t byte = 0;
    const ssize_t got = ::recv(channel, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

// The notification's fate, told to the keeper that took over from the one
// that showed it.
void settleWithNextKeeper(const UnconfirmedShow& shown, bool stands)
{
    const std::optional<KeeperPlace> place = sessionKeeperPlace();
    if (!place) return;
    const Message request = stands ? protocol::keeper::encode(protocol::keeper::ConfirmRequest{shown.identifier})
                                   : protocol::keeper::encode(protocol::keeper::WithdrawRequest{shown.identifier});
    (void)askStartingKeeper(*place, request, Clock::now() + protocol::timing::keeperConfirmLimit);
}

// A prepared connection the keeper has not let go: nothing to read on it
// but its greeting, and no end.
bool stillOpen(int socket)
{
    pollfd watched{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) < 0 || (watched.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0)
        return false;
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting <= 1;
}

} // namespace

PreparedKeeper prepareKeeper()
{
    PreparedKeeper prepared{sessionKeeperPlace(), {}};
    if (!prepared.place) return prepared;
    // Not long: a keeper that does not take it now is connected to again
    // when there is a notification.
    bool nobodyListens = false;
    sys::UniqueFd socket =
        connectToKeeper(*prepared.place, sys::Deadline::after(std::chrono::milliseconds(100)), nobodyListens);
    if (socket && sys::peerIsThisUser(socket.get())) prepared.connection = std::move(socket);
    return prepared;
}

std::optional<std::string> showThroughKeeper(protocol::keeper::ShowRequest request,
                                             const protocol::BrokerEnvironment& host, UnconfirmedShow& unconfirmed)
{
    return showThroughKeeper(std::move(request), host, unconfirmed, PreparedKeeper{});
}

std::optional<std::string> showThroughKeeper(protocol::keeper::ShowRequest request,
                                             const protocol::BrokerEnvironment& host, UnconfirmedShow& unconfirmed,
                                             PreparedKeeper prepared)
{
    const std::optional<KeeperPlace> place = prepared.place ? std::move(prepared.place) : sessionKeeperPlace();
    if (!place) return "no session bus, or no private directory for the keeper";
    request.bus = place->busAddress;

    // A broker the host runs gives up in time to say "failed" before it is killed.
    Clock::time_point deadline = Clock::now() + protocol::timing::keeperAnswerTimeout;
    if (host.answerBy) deadline = std::min(deadline, *host.answerBy - protocol::timing::brokerAnswerMargin);
    sys::UniqueFd early = std::move(prepared.connection);
    if (early && !stillOpen(early.get())) early.reset();
    while (Clock::now() < deadline) {
        bool nobodyListens = false;
        sys::UniqueFd socket =
            early ? std::move(early) : connectToKeeper(*place, sys::Deadline{deadline}, nobodyListens);
        if (socket) {
            if (!sys::peerIsThisUser(socket.get())) return "the keeper's socket belongs to another user";
            const Exchange result = exchange(socket.get(), request, deadline);
            if (result.taken && !result.error) unconfirmed = UnconfirmedShow{std::move(socket), request.identifier};
            if (result.taken) return result.error;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A keeper that stopped accepting kept us until the deadline.
        if (!nobodyListens && Clock::now() >= deadline) break;
        const Start start = startKeeper(*place);
        if (start == Start::failed) return "cannot start the notification keeper";
        // Another broker is starting one, or the last one is ending.
        if (start == Start::busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return "no answer from the notification keeper";
}

void confirmToKeeper(UnconfirmedShow shown)
{
    const int channel = shown.channel.get();
    const std::uint8_t acknowledgement = protocol::keeper::acknowledgement;
    if (::send(channel, &acknowledgement, 1, MSG_NOSIGNAL) == 1) {
        // The keeper notes it; one that is merely slow has it in its socket
        // all the same, where it still counts.
        sys::limitSocket(channel, protocol::timing::keeperConfirmLimit);
        std::uint8_t answer = 0;
        const ssize_t got = ::recv(channel, &answer, 1, 0);
        if (got == 1 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return;
    }
    // It ended first: the keeper after it took over what it held.
    settleWithNextKeeper(shown, true);
}

void abandonToKeeper(UnconfirmedShow shown)
{
    // A live keeper withdraws it when the channel closes; the keeper after a
    // killed one must be told.
    if (keeperEnded(shown.channel.get())) settleWithNextKeeper(shown, false);
}

std::optional<std::size_t> withdrawThroughKeeper(const std::string& identifier, std::chrono::milliseconds limit)
{
    const auto answer = askKeeper(protocol::keeper::encode(protocol::keeper::WithdrawRequest{identifier}), limit);
    if (!answer) return std::nullopt;
    const auto* message = std::get_if<Message>(&*answer);
    if (message == nullptr) {
        // No keeper listens. A killed one left its record: the next keeper,
        // which the next broker starts, answers for what it showed.
        const std::optional<KeeperPlace> place = sessionKeeperPlace();
        struct stat record {};
        if (place && ::stat(place->record.c_str(), &record) == 0) return std::nullopt;
        // Otherwise none holds a notification for this session.
        return 0;
    }
    const auto withdrawn = protocol::keeper::checkWithdrawnCount(*message);
    if (!withdrawn) return std::nullopt;
    return withdrawn->count;
}

} // namespace keeper
