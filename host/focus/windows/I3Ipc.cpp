/*
 * Builds and reads the messages exchanged with i3 and sway, working on bytes and JSON text alone;
 * moving the bytes over the socket is left to the caller. A request is framed by encode, a reply's
 * first bytes go through decodeHeader, and the payload then goes to the parser for its kind. JSON
 * is parsed without exceptions, so malformed text ends in an empty result, false or a failure
 * text.
 */
#include "I3Ipc.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

namespace host {

namespace i3_ipc {

namespace {

// Reply text quoted in a log line is cut to this.
constexpr std::size_t quotedBytes = 200;

std::string excerpt(std::string_view text)
{
    return std::string(text.substr(0, quotedBytes));
}

} // namespace

std::string encode(MessageType type, std::string_view payload)
{
    std::string message(magic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    const auto code = static_cast<std::uint32_t>(type);
    // An empty payload still gives a full header: getTree with none is 14 bytes, the 6 of the
    // magic, a length of 0 and a type of 4.
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&code), sizeof code);
    message.append(payload);
    return message;
}

std::optional<Header> decodeHeader(std::string_view bytes, std::size_t limit)
{
    if (bytes.size() < headerBytes || !bytes.starts_with(magic)) return std::nullopt;
    Header header;
    // The fields start at offsets 6 and 10, which are not aligned for a 32-bit read, so they are
    // copied out instead of read through a cast pointer.
    std::memcpy(&header.length, bytes.data() + magic.size(), sizeof header.length);
    std::memcpy(&header.type, bytes.data() + magic.size() + sizeof header.length, sizeof header.type);
    if (header.length > limit) return std::nullopt;
    return header;
}

std::optional<std::vector<CompositorWindow>> windowsInTree(std::string_view reply)
{
    std::optional<std::string> focused;
    return windowsInTree(reply, focused);
}

bool focusOrTitleEvent(std::string_view payload)
{
    const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
    const auto change = event.is_object() ? event.find("change") : event.end();
    return change != event.end() && change->is_string() &&
           (change->get_ref<const std::string&>() == "focus" || change->get_ref<const std::string&>() == "title");
}

std::optional<std::vector<CompositorWindow>> windowsInTree(std::string_view reply, std::optional<std::string>& focused)
{
    focused.reset();
    const nlohmann::json tree = nlohmann::json::parse(reply, nullptr, false);
    if (!tree.is_object()) return std::nullopt;
    std::vector<CompositorWindow> windows;
    // Depth first without recursion: the nesting is the compositor's to choose.
    std::vector<const nlohmann::json*> waiting{&tree};
    std::size_t visited = 0;
    // Both bounds end the walk with what was found so far: enough windows, or 16 times as many
    // nodes looked at, for a tree made mostly of containers without a pid.
    while (!waiting.empty() && windows.size() < compositor_limits::windows &&
           ++visited <= 16 * compositor_limits::windows) {
        const nlohmann::json& node = *waiting.back();
        waiting.pop_back();
        const auto id = node.find("id");
        const auto pid = node.find("pid");
        if (id != node.end() && id->is_number_integer() && pid != node.end() && pid->is_number_integer() &&
            pid->get<std::int64_t>() > 0 && pid->get<std::int64_t>() <= INT32_MAX) {
            CompositorWindow window;
            window.id = std::to_string(id->get<std::int64_t>());
            window.pid = static_cast<pid_t>(pid->get<std::int64_t>());
            if (const auto name = node.find("name"); name != node.end() && name->is_string())
                window.title = name->get<std::string>().substr(0, compositor_limits::titleBytes);
            // A focused node without a valid pid does not get here, so focused stays empty for it.
            if (const auto flag = node.find("focused"); flag != node.end() && flag->is_boolean() && flag->get<bool>())
                focused = window.id;
            windows.push_back(std::move(window));
        }
        // Children go on the stack last to first, with nodes above floating_nodes: for nodes [A,
        // B] and floating_nodes [F] the pushes are F, B, A, so A is visited first, then B, then F.
        for (const char* children : {"floating_nodes", "nodes"}) {
            const auto found = node.find(children);
            if (found == node.end() || !found->is_array()) continue;
            for (auto child = found->rbegin(); child != found->rend(); ++child)
                if (child->is_object()) waiting.push_back(&*child);
        }
    }
    return windows;
}

std::optional<std::string> commandFailure(std::string_view reply)
{
    const nlohmann::json results = nlohmann::json::parse(reply, nullptr, false);
    if (!results.is_array() || results.empty()) return "not a command reply: " + excerpt(reply);
    for (const nlohmann::json& result : results) {
        const auto success = result.is_object() ? result.find("success") : result.end();
        // Anything but a boolean true counts as a failure, a missing field too; the first failed
        // result decides the text.
        if (success != result.end() && success->is_boolean() && success->get<bool>()) continue;
        const auto error = result.is_object() ? result.find("error") : result.end();
        if (error != result.end() && error->is_string()) return excerpt(error->get<std::string>());
        return "the command failed";
    }
    return std::nullopt;
}

std::string focusCommand(const CompositorWindow& window)
{
    return "[con_id=" + window.id + "] focus";
}

} // namespace i3_ipc

} // namespace host
