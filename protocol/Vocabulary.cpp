/*
 * Turns outcomes into words and back, and builds and checks the versioned JSON messages that carry
 * operations and outcomes. Readers answer nullopt for a message of the wrong shape or version
 * instead of throwing, so a caller has one failure case to handle. The version is checked before
 * the operation or status is read.
 */
#include "CorvalaneProtocol.hpp"

namespace protocol {

std::string_view toWord(Outcome outcome) noexcept
{
    switch (outcome) {
    case Outcome::delivered: return "delivered";
    case Outcome::unavailable: return "unavailable";
    case Outcome::failed: return "failed";
    }
    // Reached only by a value outside the three enumerators, which a cast can make.
    return "failed";
}

std::optional<Outcome> parseOutcome(std::string_view word) noexcept
{
    // Comparing against toWord keeps both directions in step, but a new outcome must be added to
    // this list too or its word won't parse.
    for (const Outcome outcome : {Outcome::delivered, Outcome::unavailable, Outcome::failed})
        if (word == toWord(outcome)) return outcome;
    return std::nullopt;
}

} // namespace protocol

bool CorvalaneProtocol::isVersion(const nlohmann::json& value) noexcept
{
    if (value.is_number_integer()) return value.get<std::int64_t>() == version;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == static_cast<std::uint64_t>(version);
    // A version written as a float matches when its value is equal.
    if (value.is_number_float()) return value.get<double>() == static_cast<double>(version);
    return false;
}

Message CorvalaneProtocol::operationMessage(std::string_view operation)
{
    return Message{{"version", version}, {"operation", std::string(operation)}};
}

std::optional<std::string> CorvalaneProtocol::operationOf(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    const auto found = message.find("version");
    if (found == message.end() || !isVersion(*found)) return std::nullopt;
    const auto operation = message.find("operation");
    if (operation == message.end() || !operation->is_string()) return std::nullopt;
    return operation->get<std::string>();
}

std::optional<protocol::Outcome> CorvalaneProtocol::statusOutcome(const Message& reply)
{
    // Exactly two members are allowed, so a reply with anything extra is refused; operationOf, by
    // contrast, accepts further members.
    if (!reply.is_object() || reply.size() != 2) return std::nullopt;
    const auto version = reply.find("version");
    const auto status = reply.find("status");
    if (version == reply.end() || !isVersion(*version)) return std::nullopt;
    if (status == reply.end() || !status->is_string()) return std::nullopt;
    return protocol::parseOutcome(status->get_ref<const std::string&>());
}

Message CorvalaneProtocol::statusResponse(protocol::Outcome outcome)
{
    return Message{{"version", version}, {"status", std::string(protocol::toWord(outcome))}};
}
