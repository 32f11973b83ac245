/*
 * Drives kitty by running its `kitty @` remote control commands within a deadline and reading the
 * JSON that `ls` prints. readKittyWindow takes the window id and the listening address from the
 * environment. Without a usable address the window can still be described, but shown and select
 * only report why they cannot act. The title and the shown state both come from findKittyWindow,
 * which walks the listing down to the window with that id.
 */
#include "Kitty.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "host/focus/steps/ValueShapes.hpp"
#include "system/BoundedCommand.hpp"

namespace host {

namespace {

// One MiB, the output limit passed to runBounded for the two `ls` calls; focus-window is run
// without it.
constexpr std::size_t listingBytes = 1024 * 1024;

} // namespace

namespace {

// Kitty window `id` in the output of `kitty @ ls`, and the tab holding it:
// OS windows hold tabs, tabs hold kitty windows.
template <typename Found>
std::optional<Found> findKittyWindow(std::string_view listing, std::string_view id,
                                     Found (*take)(const nlohmann::json& tab, const nlohmann::json& window))
{
    // With exceptions turned off, text that is not valid JSON parses to a discarded value. That is
    // no array, so broken or incomplete output ends as "not found".
    const nlohmann::json osWindows = nlohmann::json::parse(listing, nullptr, false);
    if (!osWindows.is_array()) return std::nullopt;
    for (const nlohmann::json& osWindow : osWindows) {
        // A non-object is given end() as its result, so one test covers both it and a missing
        // "tabs". Such an entry is skipped and the search goes on.
        const auto tabs = osWindow.is_object() ? osWindow.find("tabs") : osWindow.end();
        if (tabs == osWindow.end() || !tabs->is_array()) continue;
        for (const nlohmann::json& tab : *tabs) {
            const auto windows = tab.is_object() ? tab.find("windows") : tab.end();
            if (windows == tab.end() || !windows->is_array()) continue;
            for (const nlohmann::json& window : *windows) {
                if (!window.is_object()) continue;
                const auto number = window.find("id");
                // The id is compared as text: 7 matches "7" but not "07". Negative numbers and
                // fractions are ruled out by the unsigned test.
                if (number != window.end() && number->is_number_unsigned() &&
                    std::to_string(number->get<std::uint64_t>()) == id)
                    return take(tab, window);
            }
        }
    }
    return std::nullopt;
}

// A missing key or a value that is not a boolean counts as false.
bool flag(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

std::optional<std::string> kittyWindowTitle(std::string_view listing, std::string_view id)
{
    // The outer optional says whether the window was found, the inner one whether it has a title;
    // value_or folds both failures into one. Found is spelled out because it could not be deduced
    // from a lambda.
    return findKittyWindow<std::optional<std::string>>(
               listing, id,
               [](const nlohmann::json&, const nlohmann::json& window) -> std::optional<std::string> {
                   const auto title = window.find("title");
                   if (title == window.end() || !title->is_string()) return std::nullopt;
                   return title->get<std::string>();
               })
        .value_or(std::nullopt);
}

std::optional<bool> kittyWindowShown(std::string_view listing, std::string_view id)
{
    // Both flags are needed: the active window of a background tab is not shown, nor is an
    // inactive split of the active tab.
    return findKittyWindow<bool>(listing, id, [](const nlohmann::json& tab, const nlohmann::json& window) {
        return flag(tab, "is_active_tab") && flag(window, "is_active_window");
    });
}

std::shared_ptr<const TerminalTab> readKittyWindow(const EnvironmentLookup& environment)
{
    const std::optional<std::string> id = environment("KITTY_WINDOW_ID");
    if (!id || !value_shapes::decimal(*id)) return nullptr;
    auto window = std::make_shared<KittyWindow>();
    window->id = *id;
    // An address that fails its check is dropped without rejecting the window, which then behaves
    // as if kitty were not listening.
    if (const std::optional<std::string> listen = environment("KITTY_LISTEN_ON")) {
        const std::string_view address(*listen);
        // substr(5) cuts "unix:" but keeps the slash, so "unix:/tmp/kitty" is checked as
        // "/tmp/kitty". In an abstract address the '@' stands for the leading zero byte, so '@'
        // and name together may take 107 characters after the 5 of "unix:".
        if (address.starts_with("unix:/") && value_shapes::socketPath(address.substr(5))) window->listenOn = *listen;
        else if (address.starts_with("unix:@") && address.size() <= 5 + 107 &&
                 std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c != 0x7f; }))
            window->listenOn = *listen;
    }
    return window;
}

std::string KittyWindow::describe() const
{
    return "kitty window " + id;
}

std::optional<std::string> KittyWindow::focusKey() const
{
    // Without an address there is nothing to tell one kitty instance from another, hence no key.
    if (!listenOn) return std::nullopt;
    return "kitty " + *listenOn;
}

std::function<std::optional<std::string>()> KittyWindow::windowTitle(const sys::Deadline& deadline) const
{
    if (!listenOn) return {};
    // Captures copies, so the function can outlive this object; the deadline is still the original
    // one. The listing is narrowed by --match, yet kittyWindowTitle looks for the id again in what
    // came back.
    return [id = id, listenOn = *listenOn, deadline]() -> std::optional<std::string> {
        const sys::CommandResult listed =
            sys::runBounded({"kitty", "@", "--to", listenOn, "ls", "--match", "id:" + id}, deadline, listingBytes);
        if (!listed.succeeded()) return std::nullopt;
        return kittyWindowTitle(listed.output, id);
    };
}

TerminalTab::Shown KittyWindow::shown(const CompositorWindow&, const sys::Deadline& deadline) const
{
    const std::string what = "kitty window " + id + ": ";
    if (!listenOn) return {std::nullopt, what + "kitty does not listen for remote control (KITTY_LISTEN_ON unset)"};
    // Asks for the whole listing, with no --match; the focused compositor window is not consulted.
    const sys::CommandResult listed = sys::runBounded({"kitty", "@", "--to", *listenOn, "ls"}, deadline, listingBytes);
    if (!listed.succeeded()) return {std::nullopt, what + listed.reason, listed.cutOff()};
    const std::optional<bool> shown = kittyWindowShown(listed.output, id);
    // A window absent from the listing is "cannot tell", not "not shown": it may have been closed,
    // or belong to another instance.
    if (!shown) return {std::nullopt, what + "not in kitty's listing"};
    return {shown, what + (*shown ? "its tab is shown" : "another tab or window is shown")};
}

std::optional<TabStep> KittyWindow::select(const sys::Deadline& deadline) const
{
    const std::string what = "kitty window " + id + ": ";
    if (!listenOn) return TabStep{{false, what + "kitty does not listen for remote control (KITTY_LISTEN_ON unset)"}, {}};
    TabStep result;
    // listenOn is known to be set here, so this function is not empty. It runs `ls` only when
    // called, which lets it read the title as it is after the focus change.
    result.windowTitle = windowTitle(deadline);
    const sys::CommandResult called =
        sys::runBounded({"kitty", "@", "--to", *listenOn, "focus-window", "--match", "id:" + id}, deadline);
    if (!called.succeeded()) result.step = {false, what + called.reason, called.cutOff()};
    else result.step = {true, what + "focused"};
    return result;
}

} // namespace host
