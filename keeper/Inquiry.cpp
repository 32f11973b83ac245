/*
 * Puts single questions to a running keeper. askKeeper() connects, sends one frame and reads one
 * back; the functions after it each encode a query, pass it through askKeeper() and decode the
 * reply. Its result keeps apart a failed inquiry (nothing), NoKeeper and an answer, and each
 * caller decides what NoKeeper means for its question.
 */
#include "Inquiry.hpp"

#include <exception>

#include "KeeperPlace.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/FileHandle.hpp"
#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

std::optional<std::variant<NoKeeper, Message>> askKeeper(const Message& request, std::chrono::milliseconds limit)
{
    const std::optional<KeeperPlace> place = sessionKeeperPlace();
    if (!place) return std::nullopt;
    bool nobodyListens = false;
    sys::UniqueFd socket = connectToKeeper(*place, sys::Deadline::after(limit), nobodyListens);
    if (!socket) {
        // Only a connect that found no listener proves there is no keeper; other failures leave
        // the question open.
        if (nobodyListens) return NoKeeper{};
        return std::nullopt;
    }
    if (!sys::peerIsThisUser(socket.get())) return std::nullopt;
    sys::FileHandle channel(socket);
    sys::limitSocket(socket.get(), limit);
    try {
        CorvalaneProtocol::writeFrame(request, channel);
        // The greeting byte precedes the answer frame and must be taken off first, or readFrame
        // would take it for the frame's start.
        const Bytes hello = channel.read(1);
        if (hello.size() != 1 || hello[0] != protocol::keeper::greeting) return std::nullopt;
        std::optional<Message> answer = CorvalaneProtocol::readFrame(channel);
        if (!answer) return std::nullopt;
        return std::move(*answer);
    } catch (const std::exception&) {
        // A timeout or a broken frame gives nothing, not NoKeeper: a keeper did accept the
        // connection.
        return std::nullopt;
    }
}

std::optional<std::string> keeperRefusal(const std::string& identifier, std::chrono::milliseconds limit)
{
    const auto answer = askKeeper(protocol::keeper::encode(protocol::keeper::RefusalQuery{identifier}), limit);
    if (!answer) return std::nullopt;
    const auto* message = std::get_if<Message>(&*answer);
    if (message == nullptr) return std::nullopt;
    const auto reason = protocol::keeper::checkRefusalReason(*message);
    if (!reason) return std::nullopt;
    return reason->reason;
}

std::optional<bool> keeperHolds(const std::string& identifier, std::chrono::milliseconds limit)
{
    const auto answer = askKeeper(protocol::keeper::encode(protocol::keeper::HoldsQuery{identifier}), limit);
    if (!answer) return std::nullopt;
    const auto* message = std::get_if<Message>(&*answer);
    // No keeper is a definite answer here: nothing is held, so false. Returning nothing would tell
    // the caller that the state is unknown.
    if (message == nullptr) return false;
    const auto holds = protocol::keeper::checkHoldsAnswer(*message);
    if (!holds) return std::nullopt;
    return holds->holds;
}

std::optional<std::string> keeperClickToken(const std::string& identifier, std::chrono::milliseconds limit)
{
    const auto answer = askKeeper(protocol::keeper::encode(protocol::keeper::ClickTokenQuery{identifier}), limit);
    // A failed inquiry and NoKeeper both become null, as neither yields a token.
    const auto* message = answer ? std::get_if<Message>(&*answer) : nullptr;
    if (message == nullptr) return std::nullopt;
    auto token = protocol::keeper::checkClickToken(*message);
    // An empty token counts as none, so a returned string is never empty.
    if (!token || token->token.empty()) return std::nullopt;
    return std::move(token->token);
}

} // namespace keeper
