/*
 * Drives kitty through its `kitty @` commands. The focus request runs at once, while the title
 * lookup is handed back as a function, so `ls` runs only when a caller asks for the title. That
 * function passes the listing to the parser below, and both commands spend the same deadline.
 */
#include "Kitty.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "BoundedCommand.hpp"

namespace {

constexpr std::size_t listingBytes = 1024 * 1024;

} // namespace

std::optional<std::string> kittyWindowTitle(std::string_view listing, std::string_view id)
{
    const nlohmann::json osWindows = nlohmann::json::parse(listing, nullptr, false);
    if (!osWindows.is_array()) return std::nullopt;
    // OS windows hold tabs, tabs hold kitty windows.
    for (const nlohmann::json& osWindow : osWindows) {
        // A non-object gives end() here, so it is skipped by the same test as an object without
        // "tabs"; the parse above yields a non-array on bad JSON instead of throwing.
        const auto tabs = osWindow.is_object() ? osWindow.find("tabs") : osWindow.end();
        if (tabs == osWindow.end() || !tabs->is_array()) continue;
        for (const nlohmann::json& tab : *tabs) {
            const auto windows = tab.is_object() ? tab.find("windows") : tab.end();
            if (windows == tab.end() || !windows->is_array()) continue;
            for (const nlohmann::json& window : *windows) {
                if (!window.is_object()) continue;
                const auto number = window.find("id");
                const auto title = window.find("title");
                // Ids are compared as decimal text: a JSON 7 matches "7" but not "07".
                if (number != window.end() && number->is_number_unsigned() &&
                    std::to_string(number->get<std::uint64_t>()) == id && title != window.end() && title->is_string())
                    return title->get<std::string>();
            }
        }
    }
    return std::nullopt;
}

TabStep focusKittyWindow(const TerminalContext::KittyWindow& window, const sys::Deadline& deadline)
{
    const std::string what = "kitty window " + window.id + ": ";
    if (!window.listenOn) return {{false, what + "kitty does not listen for remote control (KITTY_LISTEN_ON unset)"}, {}};
    TabStep result;
    // Holds copies of the window and deadline because it is called after this function has
    // returned; `listenOn` was checked above, so it can be dereferenced.
    result.windowTitle = [window, deadline]() -> std::optional<std::string> {
        const CommandResult listed =
            runBounded({"kitty", "@", "--to", *window.listenOn, "ls", "--match", "id:" + window.id}, deadline,
                       listingBytes);
        if (!listed.succeeded()) return std::nullopt;
        return kittyWindowTitle(listed.output, window.id);
    };
    const CommandResult called =
        runBounded({"kitty", "@", "--to", *window.listenOn, "focus-window", "--match", "id:" + window.id}, deadline);
    if (!called.succeeded()) result.step = {false, what + called.reason, called.cutOff()};
    else result.step = {true, what + "focused"};
    return result;
}
