#pragma once

#include <string>
#include <string_view>

namespace host {

// The host's texts for a notification, repaired to the broker's limits
// (displayableText in protocol/DisplayText.hpp): the agent's title and
// summary, with a placeholder for blank text, and who raised it.
namespace notification_texts {

inline constexpr std::string_view titlePlaceholder = "(no title)";
inline constexpr std::string_view summaryPlaceholder = "(no summary)";

std::string title(std::string_view agentTitle);
std::string summary(std::string_view agentSummary);

// A short name for an agent's runtime: its identifier's first 8 characters.
std::string runtimeLabel(std::string_view runtimeID);
// Who raised the notification, as the notification shows it.
std::string attribution(std::string_view runtimeID);

} // namespace notification_texts

} // namespace host
