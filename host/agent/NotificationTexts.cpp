/*
 * Fits an agent's title and summary to the broker's character and byte limits, and derives the
 * short runtime names from the start of the runtime identifier.
 */
#include "NotificationTexts.hpp"

#include "host/HostLimits.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/DisplayText.hpp"

namespace host {

namespace {

constexpr std::size_t runtimeLabelCharacters = 8;

} // namespace

namespace notification_texts {

using protocol::displayableText;

std::string title(std::string_view agentTitle)
{
    return displayableText(agentTitle, static_cast<std::size_t>(CorvalaneProtocol::maximumTitleCharacters),
                           limits::maximumTitleBytes, false, titlePlaceholder);
}

std::string summary(std::string_view agentSummary)
{
    return displayableText(agentSummary, static_cast<std::size_t>(CorvalaneProtocol::maximumVisibleSummaryCharacters),
                           limits::maximumSummaryBytes, true, summaryPlaceholder);
}

// An identifier shorter than 8 characters is returned whole, since substr stops at the end. The
// result is a label for people: two runtimes with the same beginning share it.
std::string runtimeLabel(std::string_view runtimeID)
{
    // Identifiers reaching here passed the opaque-identifier check: ASCII only.
    return std::string(runtimeID.substr(0, runtimeLabelCharacters));
}

std::string attribution(std::string_view runtimeID)
{
    // The identifier 0123456789ab gives "Agent 01234567".
    return displayableText("Agent " + std::string(runtimeID.substr(0, runtimeLabelCharacters)),
                           static_cast<std::size_t>(CorvalaneProtocol::maximumAttributionCharacters),
                           limits::maximumAttributionBytes, false, "Agent");
}

} // namespace notification_texts

} // namespace host
