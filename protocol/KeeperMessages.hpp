#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "CorvalaneProtocol.hpp"

// What brokers, the host and the session's notification keeper say to each
// other on the keeper's socket, and the response frame the keeper hands the
// broker it starts on a click. This channel names its own fields; it is not
// versioned like the host's. Its one-byte tokens are in BrokerHandOver.
namespace protocol::keeper {

// A broker asks the keeper to show a notification.
struct ShowRequest {
    std::string identifier;
    std::string title;
    std::string body;
    std::string subtitle;
    std::string thread;
    // The sound hint, when the host wants one.
    std::optional<std::string> sound;
    // The terminal application a click is handed to: empty, or a name
    // `validTerminalApplication` accepts.
    std::string terminal;
    // The bus the broker meant; a keeper serves only its own.
    std::string bus;
    // How the host wants it shown. `replace`: in place of the newest
    // notification the keeper holds of the same thread (replaces_id).
    bool replace = false;
    // 0 low, 1 normal, 2 critical.
    std::optional<std::uint8_t> urgency{};
    // Milliseconds; -1 the server's default, 0 never.
    std::optional<std::int32_t> expireTimeout{};
};

// The keeper's verdict on a ShowRequest. A refusal's reason may be a server's
// error text of any length: it is relayed within these limits, so that every
// answer fits one frame.
inline constexpr std::size_t maximumReasonCharacters = 240;
inline constexpr std::size_t maximumReasonBytes = 1024;
struct Shown {
    std::uint32_t serverID;
};
struct Refused {
    std::string reason;
};
using ShowAnswer = std::variant<Shown, Refused>;

// Asks how many notifications the keeper holds; answered with a HeldCount.
struct HeldQuery {};
struct HeldCount {
    std::size_t count;
};

// Asks the keeper to withdraw what it shows for the host's notification
// `identifier`; answered with a WithdrawnCount.
struct WithdrawRequest {
    std::string identifier;
};
struct WithdrawnCount {
    std::size_t count;
};

// A broker whose keeper ended before it noted the confirmation confirms the
// host's notification `identifier` to the next one, which took over what the
// last one held; answered with a Confirmed: whether it holds it, confirmed.
struct ConfirmRequest {
    std::string identifier;
};
struct Confirmed {
    bool holds = false;
};

// Asks why the keeper refused the host's notification `identifier`, if it
// did: a broker's status carries no reason. Answered with a RefusalReason.
struct RefusalQuery {
    std::string identifier;
};
struct RefusalReason {
    std::optional<std::string> reason;
};

// Asks whether the keeper holds a notification for the host's `identifier`
// (a host started after the one that presented it, while it is still on
// screen). Answered with a HoldsAnswer.
struct HoldsQuery {
    std::string identifier;
};
struct HoldsAnswer {
    bool holds = false;
};

// Asks for the activation token of the click a broker handles now for the
// host's `identifier`: the host's window step ends it (GNOME Shell keeps a
// busy cursor for an unused one). Answered with a ClickToken, whose token is
// empty when there is none.
struct ClickTokenQuery {
    std::string identifier;
};
struct ClickToken {
    std::string token;
};

// A click, handed to the broker that answers it.
struct ClickResponse {
    std::string identifier;
    std::string action; // the server's action key: "default" for the notification itself
    std::string activationToken;
    // The terminal its notification's request named, or empty for the default.
    std::string terminal;
};

Message encode(const ShowRequest& request);
Message encode(const ShowAnswer& answer);
Message encode(HeldQuery query);
Message encode(const HeldCount& answer);
Message encode(const WithdrawRequest& request);
Message encode(const WithdrawnCount& answer);
Message encode(const RefusalQuery& query);
Message encode(const RefusalReason& answer);
Message encode(const ConfirmRequest& request);
Message encode(const Confirmed& answer);
Message encode(const HoldsQuery& query);
Message encode(const HoldsAnswer& answer);
Message encode(const ClickTokenQuery& query);
Message encode(const ClickToken& answer);
Message encode(const ClickResponse& response);

// The one check of a terminal's application id wherever it travels: a
// well-known bus name (a unique name belongs to one connection, never to an
// application).
bool validTerminalApplication(std::string_view name) noexcept;

// Each: the typed message, or nothing when `message` is not one. The
// ShowRequest's sound is optional; a terminal, in it or in a ClickResponse,
// is absent or valid.
std::optional<ShowRequest> checkShowRequest(const Message& message);
// Anything that is not a Shown is Refused, with the keeper's reason if it gave one.
ShowAnswer checkShowAnswer(const Message& message);
bool isHeldQuery(const Message& message);
std::optional<HeldCount> checkHeldCount(const Message& message);
std::optional<WithdrawRequest> checkWithdrawRequest(const Message& message);
std::optional<WithdrawnCount> checkWithdrawnCount(const Message& message);
std::optional<RefusalQuery> checkRefusalQuery(const Message& message);
std::optional<RefusalReason> checkRefusalReason(const Message& message);
std::optional<ConfirmRequest> checkConfirmRequest(const Message& message);
std::optional<Confirmed> checkConfirmed(const Message& message);
std::optional<HoldsQuery> checkHoldsQuery(const Message& message);
std::optional<HoldsAnswer> checkHoldsAnswer(const Message& message);
std::optional<ClickTokenQuery> checkClickTokenQuery(const Message& message);
std::optional<ClickToken> checkClickToken(const Message& message);
std::optional<ClickResponse> checkClickResponse(const Message& message);

} // namespace protocol::keeper
