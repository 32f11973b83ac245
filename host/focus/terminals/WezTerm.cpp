#include "WezTerm.hpp"

#include "host/focus/steps/ValueShapes.hpp"

namespace host {

std::shared_ptr<const TerminalTab> readWezTermPane(const EnvironmentLookup& environment)
{
    const std::optional<std::string> pane = environment("WEZTERM_PANE");
    if (!pane || !value_shapes::decimal(*pane)) return nullptr;
    auto tab = std::make_shared<WezTermPane>();
    tab->pane = *pane;
    return tab;
}

std::string WezTermPane::describe() const
{
    return "wezterm pane " + pane;
}

std::optional<std::string> WezTermPane::focusKey() const
{
    return std::nullopt;
}

std::optional<TabStep> WezTermPane::select(const sys::Deadline&) const
{
    return std::nullopt;
}

} // namespace host
