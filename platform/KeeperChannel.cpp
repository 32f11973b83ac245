/*
 * Translates between the platform's notification types and the protocol's keeper messages, with an
 * encode and decode pair each for request, answer and click response. Decoding runs the protocol's
 * check first and then moves the checked fields out. A request or response that fails its check
 * gives nothing, while a refusal in an answer becomes a NotificationError.
 */
#include "KeeperChannel.hpp"

namespace platform::keeper {

Message encodeRequest(const Request& request)
{
    const NotificationRequest& notification = request.notification;
    const NotificationContent& content = notification.content;
    // One optional field carries two facts: the sound travels only when the content names one and
    // the presentation allows it. A named sound with presentation.sound false is sent as nothing,
    // and arrives with presentation.sound false and no sound in the content.
    return protocol::keeper::encode(protocol::keeper::ShowRequest{
        .identifier = notification.identifier,
        .title = content.title,
        .body = content.body,
        .subtitle = content.subtitle,
        .thread = content.threadIdentifier,
        .sound = content.sound && request.presentation.sound ? std::optional<std::string>(content.sound->name)
                                                             : std::nullopt,
        .terminal = request.terminal,
        .bus = request.busAddress,
        .replace = request.presentation.replace,
        .urgency = request.presentation.urgency,
        .expireTimeout = request.presentation.expireTimeout,
    });
}

std::optional<Request> decodeRequest(const Message& message)
{
    std::optional<protocol::keeper::ShowRequest> shown = protocol::keeper::checkShowRequest(message);
    if (!shown) return std::nullopt;
    // The initialisers are positional and follow the member order; the nullopt holds the sound's
    // position until it is filled in below.
    Request request{{std::move(shown->identifier),
                     {std::move(shown->title), std::move(shown->body), std::move(shown->subtitle), std::nullopt,
                      std::move(shown->thread)}},
                    std::move(shown->terminal),
                    std::move(shown->bus)};
    if (shown->sound) request.notification.content.sound = NotificationSound{std::move(*shown->sound)};
    // Still true after the move above, since moving the string out leaves the optional engaged.
    request.presentation.sound = shown->sound.has_value();
    request.presentation.replace = shown->replace;
    // An absent urgency or timeout keeps Presentation's own default.
    if (shown->urgency) request.presentation.urgency = *shown->urgency;
    if (shown->expireTimeout) request.presentation.expireTimeout = *shown->expireTimeout;
    return request;
}

Message encodeAnswer(const Answer& answer)
{
    if (const auto* shown = std::get_if<Shown>(&answer)) return protocol::keeper::encode(protocol::keeper::ShowAnswer{*shown});
    return protocol::keeper::encode(
        protocol::keeper::ShowAnswer{protocol::keeper::Refused{std::get<NotificationError>(answer).reason}});
}

Answer decodeAnswer(const Message& message)
{
    protocol::keeper::ShowAnswer answer = protocol::keeper::checkShowAnswer(message);
    if (const auto* shown = std::get_if<Shown>(&answer)) return *shown;
    return NotificationError{std::move(std::get<protocol::keeper::Refused>(answer).reason)};
}

Message encodeResponse(const Response& response)
{
    // Only the identifier, the action and the activation token cross the channel, in
    // ClickResponse's member order; the decoded response leaves the rest of its notification at
    // default values.
    return protocol::keeper::encode(protocol::keeper::ClickResponse{
        response.response.notification.request.identifier, response.response.actionIdentifier,
        response.activationToken});
}

std::optional<Response> decodeResponse(const Message& message)
{
    std::optional<protocol::keeper::ClickResponse> click = protocol::keeper::checkClickResponse(message);
    if (!click) return std::nullopt;
    Response response;
    response.response.notification.request.identifier = std::move(click->identifier);
    response.response.actionIdentifier = std::move(click->action);
    response.activationToken = std::move(click->activationToken);
    return response;
}

} // namespace platform::keeper
