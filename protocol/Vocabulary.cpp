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

Message CorvalaneProtocol::statusResponse(std::string_view outcome)
{
    const std::string_view status = isOutcome(outcome) ? outcome : std::string_view("failed");
    return Message{{"version", version}, {"status", std::string(status)}};
}
