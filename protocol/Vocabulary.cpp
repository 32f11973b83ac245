#include "CorvalaneProtocol.hpp"

#include <algorithm>

bool CorvalaneProtocol::isOutcome(std::string_view word) noexcept
{
    return std::find(outcomes.begin(), outcomes.end(), word) != outcomes.end();
}

bool CorvalaneProtocol::isVersion(const nlohmann::json& value) noexcept
{
    if (value.is_number_integer()) return value.get<std::int64_t>() == version;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == static_cast<std::uint64_t>(version);
    if (value.is_number_float()) return value.get<double>() == static_cast<double>(version);
    return false;
}

std::optional<std::string> CorvalaneProtocol::statusOutcome(const Message& reply)
{
    if (!reply.is_object() || reply.size() != 2) return std::nullopt;
    const auto version = reply.find("version");
    const auto status = reply.find("status");
    if (version == reply.end() || !isVersion(*version)) return std::nullopt;
    if (status == reply.end() || !status->is_string()) return std::nullopt;
    const std::string& word = status->get_ref<const std::string&>();
    if (!isOutcome(word)) return std::nullopt;
    return word;
}

Message CorvalaneProtocol::statusResponse(std::string_view outcome)
{
    const std::string_view status = isOutcome(outcome) ? outcome : std::string_view("failed");
    return Message{{"version", version}, {"status", std::string(status)}};
}
