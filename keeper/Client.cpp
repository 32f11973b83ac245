#include "Client.hpp"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>
#include <thread>

#include <fcntl.h>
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
    // The keeper greeted us: it has the request, and its word is final.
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
        if (!answer) return {true, "the notification keeper ended without answering"};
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

} // namespace

std::optional<std::string> showThroughKeeper(protocol::keeper::ShowRequest request,
                                             const protocol::BrokerEnvironment& host, sys::UniqueFd& unconfirmed)
{
    const std::optional<KeeperPlace> place = sessionKeeperPlace();
    if (!place) return "no session bus, or no private directory for the keeper";
    request.bus = place->busAddress;

    // A broker the host runs gives up in time to say "failed" before it is killed.
    Clock::time_point deadline = Clock::now() + protocol::timing::keeperAnswerTimeout;
    if (host.answerBy) deadline = std::min(deadline, *host.answerBy - protocol::timing::brokerAnswerMargin);
    while (Clock::now() < deadline) {
        bool nobodyListens = false;
        sys::UniqueFd socket = connectToKeeper(*place, sys::Deadline{deadline}, nobodyListens);
        if (socket) {
            if (!sys::peerIsThisUser(socket.get())) return "the keeper's socket belongs to another user";
            const Exchange result = exchange(socket.get(), request, deadline);
            if (result.taken && !result.error) unconfirmed = std::move(socket);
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

bool confirmToKeeper(sys::UniqueFd channel)
{
    try {
        sys::FileHandle handle(channel.get());
        const std::uint8_t acknowledgement[] = {protocol::keeper::acknowledgement};
        handle.write(acknowledgement);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::size_t> withdrawThroughKeeper(const std::string& identifier, std::chrono::milliseconds limit)
{
    const auto answer = askKeeper(protocol::keeper::encode(protocol::keeper::WithdrawRequest{identifier}), limit);
    if (!answer) return std::nullopt;
    // No keeper listens, so none holds a notification for this session.
    const auto* message = std::get_if<Message>(&*answer);
    if (message == nullptr) return 0;
    const auto withdrawn = protocol::keeper::checkWithdrawnCount(*message);
    if (!withdrawn) return std::nullopt;
    return withdrawn->count;
}

} // namespace keeper
