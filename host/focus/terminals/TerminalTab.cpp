/*
 * Answers for a terminal that has no way to tell: `shown` stays empty, with a reason for the log.
 */
#include "TerminalTab.hpp"

namespace host {

TerminalTab::Shown TerminalTab::shown(const CompositorWindow&, const sys::Deadline&) const
{
    return {std::nullopt, describe() + ": the terminal does not tell which tab it shows"};
}

std::function<std::optional<std::string>()> TerminalTab::windowTitle(const sys::Deadline&) const
{
    // An empty function, which throws if called: the caller has to test it first.
    return {};
}

} // namespace host
