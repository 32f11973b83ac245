#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CompositorWindows.hpp"

namespace host {

// The IPC of i3 and sway: a message is the magic "i3-ipc", its payload's
// length and its type (32 bits each, in the machine's byte order), then the
// payload; a reply has the same form and the request's type.
namespace i3_ipc {

inline constexpr std::string_view magic = "i3-ipc";
inline constexpr std::size_t headerBytes = 14;

enum class MessageType : std::uint32_t { runCommand = 0, subscribe = 2, getTree = 4, getVersion = 7 };
// Events carry their type with the high bit set.
inline constexpr std::uint32_t eventBit = 0x80000000u;
inline constexpr std::uint32_t windowEvent = eventBit | 3u;

std::string encode(MessageType type, std::string_view payload);

struct Header {
    std::uint32_t length = 0;
    std::uint32_t type = 0;
};
// The header at the start of `bytes` (at least headerBytes of them), or
// nothing when it is not one or announces more than `limit` bytes.
std::optional<Header> decodeHeader(std::string_view bytes, std::size_t limit);

// The application windows in a GET_TREE reply (containers with a pid), at
// most compositorLimits::windows of them; nothing when it is not a tree.
std::optional<std::vector<CompositorWindow>> windowsInTree(std::string_view reply);
// The same, and the id of the focused one among them (none when no
// application window has the focus) in `focused`.
std::optional<std::vector<CompositorWindow>> windowsInTree(std::string_view reply, std::optional<std::string>& focused);

// A window event that moves the focus or retitles a window ("focus",
// "title"); any other change does not tell where the user looks.
bool focusOrTitleEvent(std::string_view payload);

// A RUN_COMMAND reply: nothing when every command succeeded, else why not.
std::optional<std::string> commandFailure(std::string_view reply);

// `[con_id=N] focus`, for a container id as windowsInTree gives it.
std::string focusCommand(const CompositorWindow& window);

} // namespace i3_ipc

} // namespace host
