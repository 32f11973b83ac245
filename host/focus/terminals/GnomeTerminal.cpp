/*
 * Finds, names and activates the agent's GNOME Terminal tab through the terminal's search provider
 * on the session bus. readGnomeTerminalScreen builds the tab from the environment, and
 * gnomeTerminalScreenUuid turns its object path into the id the provider expects. shown compares
 * the title the provider tells with the focused window's, while select activates the tab and hands
 * back a function that can fetch the title later.
 */
#include "GnomeTerminal.hpp"

#include <cctype>

#include "bus/SessionBusCall.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

// Turns ".../screen/0a1b2c3d_1111_2222_3333_444455556666" into
// "0a1b2c3d-1111-2222-3333-444455556666". Whatever deviates from that form gives nothing, so
// callers never send a malformed id.
std::optional<std::string> gnomeTerminalScreenUuid(std::string_view screenPath)
{
    constexpr std::string_view prefix = "/org/gnome/Terminal/screen/";
    if (!screenPath.starts_with(prefix)) return std::nullopt;
    std::string uuid(screenPath.substr(prefix.size()));
    if (uuid.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the four separators at 8, 13, 18
        // and 23 of the 36 characters.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (uuid[i] != '_') return std::nullopt;
            // The cast matters: isxdigit is undefined for a negative char.
            uuid[i] = '-';
        } else if (!std::isxdigit(static_cast<unsigned char>(uuid[i]))) {
            return std::nullopt;
        }
    }
    return uuid;
}

namespace {

constexpr const char* searchProviderPath = "/org/gnome/Terminal/SearchProvider";
constexpr const char* searchProvider = "org.gnome.Shell.SearchProvider2";

// The "name" of the one result meta in `reply` (aa{sv}).
std::optional<std::string> metaName(sd_bus_message* reply)
{
    // Entering returns 0 at the end of an array and a negative number on error, so an empty list
    // of metas and a reply of another type both give nothing.
    if (sd_bus_message_enter_container(reply, 'a', "a{sv}") <= 0) return std::nullopt;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) return std::nullopt;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(reply, "s", &key) < 0) return std::nullopt;
        if (std::string_view(key) == "name") {
            const char* name = nullptr;
            if (sd_bus_message_read(reply, "v", "s", &name) < 0) return std::nullopt;
            return std::string(name);
        }
        // The value has to be skipped and the entry left before the next entry can be entered;
        // sd-bus refuses to leave a container that is not fully read.
        if (sd_bus_message_skip(reply, "v") < 0 || sd_bus_message_exit_container(reply) < 0) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<const TerminalTab> readGnomeTerminalScreen(const EnvironmentLookup& environment)
{
    using namespace value_shapes;
    const std::optional<std::string> service = environment("GNOME_TERMINAL_SERVICE");
    const std::optional<std::string> screen = environment("GNOME_TERMINAL_SCREEN");
    // The uuid itself is not checked here: a path with the right prefix but another ending still
    // makes a tab, and windowTitle and select deal with it.
    if (!service || !screen || !busName(*service) || !objectPath(*screen) ||
        !screen->starts_with("/org/gnome/Terminal/screen/"))
        return nullptr;
    auto tab = std::make_shared<GnomeTerminalScreen>();
    tab->service = *service;
    tab->screen = *screen;
    return tab;
}

std::string GnomeTerminalScreen::describe() const
{
    return "gnome-terminal screen";
}

std::optional<std::string> GnomeTerminalScreen::focusKey() const
{
    // Screens of the same terminal service share this key, whichever tab they are.
    return "gnome-terminal " + service;
}

std::function<std::optional<std::string>()> GnomeTerminalScreen::windowTitle(const sys::Deadline& deadline) const
{
    const std::optional<std::string> uuid = gnomeTerminalScreenUuid(screen);
    // An empty function, not one that fails: callers have to test it before calling, as shown
    // does.
    if (!uuid) return {};
    // Service, uuid and deadline are captured by value, so the function may run after this object
    // is gone. The deadline stays the one given here; calling later does not extend it.
    return [service = service, screenUuid = *uuid, deadline]() -> std::optional<std::string> {
        const auto metas = bus::callOnSessionBus(service, searchProviderPath, searchProvider, "GetResultMetas",
                                                 [&](sd_bus_message* m) {
                                                return sd_bus_message_append(m, "as", 1, screenUuid.c_str()) >= 0;
                                            },
                                            deadline);
        if (!metas) return std::nullopt;
        return metaName(metas.message.get());
    };
}

TerminalTab::Shown GnomeTerminalScreen::shown(const CompositorWindow& focused, const sys::Deadline& deadline) const
{
    // Its window's title is the active tab's: the agent's tab is shown when
    // the focused window carries the tab's own title.
    const auto title = windowTitle(deadline);
    const std::optional<std::string> tab = title ? title() : std::nullopt;
    // An empty title is treated as none, since it would otherwise match a focused window that has
    // no title either. The title function gives no reason for a failure, so the deadline is asked
    // whether time ran out.
    if (!tab || tab->empty())
        return {std::nullopt, "gnome-terminal: the agent's tab has no title the terminal tells (its search provider "
                              "answers only while its shell-integration-enabled setting is on)",
                deadline.over()};
    const bool shown = focused.title == *tab;
    return {shown, std::string("gnome-terminal: ") + (shown ? "the window shows the agent's tab" : "another tab is shown")};
}

std::optional<TabStep> GnomeTerminalScreen::select(const sys::Deadline& deadline) const
{
    const std::optional<std::string> uuid = gnomeTerminalScreenUuid(screen);
    // Nothing has been sent at this point, so the step is neither acted nor cut off.
    if (!uuid)
        return TabStep{{false, "gnome-terminal: the agent's screen is not named by a uuid; the tab is left as it is"}, {}};
    const std::string what = "gnome-terminal screen " + *uuid + ": ";
    TabStep result;
    // Only prepared here, with no bus call yet; it is handed back even when the activation below
    // fails.
    result.windowTitle = windowTitle(deadline);
    // No search terms, no timestamp: the terminal presents the window as for a user's choice.
    const auto called = bus::callOnSessionBus(service, searchProviderPath, searchProvider, "ActivateResult",
                                              [&](sd_bus_message* m) {
                                             // "sasu" is the result id, the search terms and the
                                             // timestamp. The first 0 is the array's length, so no
                                             // strings follow it and 0u is the timestamp.
                                             return sd_bus_message_append(m, "sasu", uuid->c_str(), 0, 0u) >= 0;
                                         },
                                         deadline);
    if (!called)
        result.step = {false,
                       what + called.why +
                           " (its search provider answers only while its shell-integration-enabled setting is on)",
                       called.cutOff};
    else
        result.step = {true, what + "its tab selected and its window presented by the terminal"};
    return result;
}

} // namespace host
