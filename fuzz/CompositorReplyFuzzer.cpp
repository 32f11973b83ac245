// The window steps' and the focus sources' readers of what compositors (and
// kitty, wezterm, tmux) answer, on arbitrary bytes: none crashes or grows
// past its bounds, and whatever a reply names only ever reaches a request in
// the shape that request allows. The first byte chooses the reader; with its
// bit 4 set, the next byte is a depth in steps of 16 levels, and the reply's
// first '@' becomes that many nested empty arrays, and then, as a second
// reply, 4096: every shape the fuzzer finds is also read far deeper than any
// recursion would survive. Each reader runs on a thread with a small stack:
// one that recursed on a reply's nesting would overflow it at depths the
// fuzzer reaches in seconds.
#include "FuzzSupport.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <variant>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "host/focus/Tmux.hpp"
#include "host/focus/terminals/Kitty.hpp"
#include "host/focus/terminals/WezTerm.hpp"
#include "host/focus/windows/KWinFocus.hpp"
#include "host/focus/windows/CompositorWindows.hpp"
#include "host/focus/windows/HyprlandIpc.hpp"
#include "host/focus/windows/I3Ipc.hpp"
#include "host/focus/windows/NiriIpc.hpp"

using namespace host;

namespace {

// True for a non-empty run of decimal digits, after one optional minus when signedValue is set:
// "-12" then passes, but "-" fails because nothing remains.
bool digits(std::string_view text, bool signedValue)
{
    if (signedValue && text.starts_with('-')) text.remove_prefix(1);
    // Taking unsigned char matters, since isdigit is undefined for the negative values a plain
    // char can hold.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

void checkListed(const std::vector<CompositorWindow>& windows)
{
    FUZZ_REQUIRE(windows.size() <= compositor_limits::windows);
    for (const CompositorWindow& window : windows) {
        FUZZ_REQUIRE(window.title.size() <= compositor_limits::titleBytes);
        FUZZ_REQUIRE(!window.pid || *window.pid > 0);
    }
    // Choosing among them never names a window that is not the target's.
    const WindowTarget target{windows.empty() || !windows.front().pid ? 1 : *windows.front().pid,
                              [] { return std::optional<std::string>("a"); }};
    const auto chosen = chooseWindow(windows, target);
    if (const auto* window = std::get_if<CompositorWindow>(&chosen)) FUZZ_REQUIRE(window->pid == target.pid);
}

// Deep enough for every reader that does not recurse; a recursion on the
// nesting overflows it within a few hundred levels.
constexpr std::size_t readerStack = 256 * 1024;

void onSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, readerStack);
    pthread_t thread;
    FUZZ_REQUIRE(pthread_create(
                     &thread, &attributes,
                     [](void* argument) -> void* {
                         (*static_cast<const std::function<void()>*>(argument))();
                         return nullptr;
                     },
                     const_cast<std::function<void()>*>(&work)) == 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

void read(std::uint8_t reader, const std::string& reply);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const std::uint8_t reader = input.byte();
    const bool nested = (reader & 16) != 0;
    const std::size_t depth = nested ? 16 * std::size_t{input.byte()} : 0;
    const std::string reply(input.rest());
    const std::size_t at = reply.find('@');
    if (!nested || at == std::string::npos) {
        onSmallStack([&] { read(reader, reply); });
        return 0;
    }
    constexpr std::size_t deepest = 4096;
    for (const std::size_t levels : {depth, deepest}) {
        std::string deep = reply;
        deep.replace(at, 1, std::string(levels, '[') + std::string(levels, ']'));
        onSmallStack([&] { read(reader, deep); });
    }
    return 0;
}

namespace {

void read(std::uint8_t reader, const std::string& reply)
{
    switch (reader % 16) {
    case 0: {
        const std::size_t limit = reply.size() / 2;
        if (const auto header = i3_ipc::decodeHeader(reply, limit)) FUZZ_REQUIRE(header->length <= limit);
        break;
    }
    case 1:
        if (const auto windows = i3_ipc::windowsInTree(reply)) {
            checkListed(*windows);
            for (const CompositorWindow& window : *windows) {
                FUZZ_REQUIRE(digits(window.id, true));
                FUZZ_REQUIRE(i3_ipc::focusCommand(window) == "[con_id=" + window.id + "] focus");
            }
        }
        break;
    case 2: (void)i3_ipc::commandFailure(reply); break;
    case 3:
        if (const auto windows = hyprland_ipc::clients(reply)) {
            checkListed(*windows);
            for (const CompositorWindow& window : *windows) {
                const std::optional<std::string> request = hyprland_ipc::focusRequest(window);
                FUZZ_REQUIRE(request);
                FUZZ_REQUIRE(request->find_first_of(" ;\n", sizeof "dispatch focuswindow") == std::string::npos);
            }
        }
        break;
    case 4: (void)hyprland_ipc::dispatchFailure(reply); break;
    case 5: {
        const auto windows = niri_ipc::windows(reply);
        if (const auto* listed = std::get_if<std::vector<CompositorWindow>>(&windows)) {
            checkListed(*listed);
            for (const CompositorWindow& window : *listed) {
                FUZZ_REQUIRE(digits(window.id, false));
                const std::string request = niri_ipc::focusRequest(window);
                FUZZ_REQUIRE(request.ends_with("\n") && std::count(request.begin(), request.end(), '\n') == 1);
                const auto parsed = nlohmann::json::parse(request, nullptr, false);
                FUZZ_REQUIRE(parsed.is_object() && parsed["Action"]["FocusWindow"]["id"].is_number_unsigned());
            }
        }
        break;
    }
    case 6: (void)niri_ipc::actionFailure(reply); break;
    case 7: (void)kittyWindowTitle(reply, "1"); break;
    case 8: {
        std::optional<std::string> focused;
        if (const auto windows = i3_ipc::windowsInTree(reply, focused)) {
            checkListed(*windows);
            // The focused one is one of the windows listed.
            if (focused)
                FUZZ_REQUIRE(std::any_of(windows->begin(), windows->end(),
                                         [&](const CompositorWindow& window) { return window.id == *focused; }));
        }
        (void)i3_ipc::focusOrTitleEvent(reply);
        break;
    }
    case 9:
        if (const auto active = hyprland_ipc::activeWindowIn(reply); active && *active) {
            checkListed({**active});
            FUZZ_REQUIRE(hyprland_ipc::focusRequest(**active));
        }
        (void)hyprland_ipc::focusOrTitleEvent(reply);
        break;
    case 10: {
        const auto focused = niri_ipc::focusedWindow(reply);
        if (const auto* window = std::get_if<std::optional<CompositorWindow>>(&focused); window && *window) {
            checkListed({**window});
            FUZZ_REQUIRE(digits((*window)->id, false));
        }
        (void)niri_ipc::focusOrTitleEvent(reply);
        break;
    }
    case 11:
        if (const auto look = kwinFocusReport(reply)) {
            const auto windows = look->windows();
            checkListed(std::get<std::vector<CompositorWindow>>(windows));
            if (look->focused) FUZZ_REQUIRE(look->focused->title.size() <= compositor_limits::titleBytes);
        }
        break;
    case 12: (void)kittyWindowShown(reply, "2"); break;
    case 13: (void)wezTermPaneFocused(reply, "4"); break;
    case 14:
        for (const TmuxClient& client : tmuxClientsIn(reply, "%3")) FUZZ_REQUIRE(client.pid > 1);
        break;
    default: break;
    }
}

} // namespace
