#include "Kitty.hpp"

#include "BoundedCommand.hpp"

FocusStep focusKittyWindow(const TerminalContext::KittyWindow& window, std::chrono::milliseconds bound)
{
    const std::string what = "kitty window " + window.id + ": ";
    if (!window.listenOn) return {false, what + "kitty does not listen for remote control (KITTY_LISTEN_ON unset)"};
    const CommandResult called =
        runBounded({"kitty", "@", "--to", *window.listenOn, "focus-window", "--match", "id:" + window.id}, bound);
    if (!called.succeeded()) return {false, what + called.reason};
    return {true, what + "focused"};
}
