// The request check and the status check on every JSON object a frame can
// carry, against a model of what each accepts; a "notify" that passes gives a
// "present" command that fits one frame, passes the broker's field checks and
// holds only strings a D-Bus peer accepts.
#include "FuzzSupport.hpp"

#include <set>
#include <variant>

#include "host/HostLimits.hpp"
#include "host/agent/Attribution.hpp"
#include "host/brokers/BrokerCommands.hpp"
#include "protocol/AgentMessages.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/CorvalaneProtocol.hpp"

using namespace host;

namespace {

// A set makes the comparison independent of key order, and equality catches a missing key as well
// as an extra one.
std::set<std::string> keysOf(const Message& message)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : message.items()) keys.insert(key);
    return keys;
}

// The model: version exactly 1, a known operation, exactly its keys, every
// value but the version a string.
std::optional<std::string> modelOperation(const Message& message)
{
    // The presence test has to come first: indexing a const JSON object with an absent key is
    // undefined in nlohmann::json.
    if (!message.contains("version") || !CorvalaneProtocol::isVersion(message["version"])) return std::nullopt;
    if (!message.contains("operation") || !message["operation"].is_string()) return std::nullopt;
    const std::string operation = message["operation"];
    std::set<std::string> expected{"version", "operation"};
    if (operation == "notify")
        expected.insert({"runtime_id", "title", "summary"});
    else if (operation == "activate" || operation == "activation_yielded")
        expected.insert("notification_id");
    else
        return std::nullopt;
    // Besides refusing extra keys, this proves that the lookups in the loop below find their key.
    if (keysOf(message) != expected) return std::nullopt;
    for (const std::string& key : expected)
        if (key != "version" && !message[key].is_string()) return std::nullopt;
    return operation;
}

// Turns the parsed alternative back into its word, so that it can be compared with the model's.
// The last return stands for whatever is neither of the first two, so a new alternative needs its
// own test here.
std::string operationOf(const protocol::Request& request)
{
    if (std::holds_alternative<protocol::NotifyRequest>(request)) return "notify";
    if (std::holds_alternative<protocol::ActivateRequest>(request)) return "activate";
    return "activation_yielded";
}

// Takes a request that passed the check, whose title and summary are so far only known to be
// strings of whatever length and content. The command built from them must nevertheless satisfy
// the broker's limits, so this tests what presentCommand and attribution make of the texts, not
// just the encoding.
void checkPresentCommand(const protocol::NotifyRequest& notify)
{
    if (!CorvalaneProtocol::validOpaqueID(std::string_view(notify.runtimeID))) return; // answered "unavailable"
    // The agent's process names are its own to choose: the fuzzed text stands in for them.
    TerminalContext context;
    context.program = notify.summary;
    context.workingDirectory = notify.title;
    const Message present = protocol::encode(
        presentCommand("AAAAAAAAAAAAAAAAAAAAAA", notify, attribution(context, notify.runtimeID, "/home/agent")));
    // The exception is deliberately not caught here or in the caller, so a command that is too
    // long ends the run just as a broken property does.
    CorvalaneProtocol::frame(present); // throws when it does not fit one frame
    const std::optional<protocol::BrokerCommand> checked = protocol::checkBrokerCommand(present);
    FUZZ_REQUIRE(checked && std::holds_alternative<protocol::PresentCommand>(*checked));
    // Each text field of the command with the limit it is held to; only the visible summary may
    // contain newlines.
    const struct {
        const char* key;
        std::int64_t characters;
        bool newlines;
    } fields[] = {
        {"title", CorvalaneProtocol::maximumTitleCharacters, false},
        {"visible_summary", CorvalaneProtocol::maximumVisibleSummaryCharacters, true},
        {"attribution", CorvalaneProtocol::maximumAttributionCharacters, false},
    };
    for (const auto& field : fields) {
        const nlohmann::json& value = present[field.key];
        FUZZ_REQUIRE(CorvalaneProtocol::validDisplayText(&value, field.characters, field.newlines));
        // A second, independent judge: text that passes the protocol's own rule must also be
        // acceptable to sd-bus, which includes having no U+0000 inside.
        FUZZ_REQUIRE(bus_oracle::acceptsString(value.get<std::string>()));
    }
}

// Compares statusOutcome with a model in both directions, then requires that an accepted outcome
// maps back to its word and survives being built, framed and decoded again.
void checkStatus(const Message& message)
{
    const std::optional<protocol::Outcome> outcome = CorvalaneProtocol::statusOutcome(message);
    const std::set<std::string> words{"delivered", "unavailable", "failed"};
    // The order of the operands matters: equal key sets guarantee that both lookups find
    // something, and the string test must precede get, which throws on another type.
    const bool modelAccepts = keysOf(message) == std::set<std::string>{"version", "status"} &&
                              CorvalaneProtocol::isVersion(message["version"]) && message["status"].is_string() &&
                              words.contains(message["status"].get<std::string>());
    FUZZ_REQUIRE(outcome.has_value() == modelAccepts);
    if (!outcome) return;
    FUZZ_REQUIRE(protocol::toWord(*outcome) == message["status"].get<std::string>());
    const Message canonical =
        CorvalaneProtocol::decodeFrame(CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(*outcome)));
    FUZZ_REQUIRE(CorvalaneProtocol::statusOutcome(canonical) == outcome);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is a frame's body; the length prefix is added here.
    if (size == 0 || size > static_cast<std::size_t>(CorvalaneProtocol::maximumFrameBytes)) return 0;
    // The prefix is big-endian, so a body of 258 bytes gets 0, 0, 1, 2. The size test above keeps
    // the prefix from announcing an empty or oversized body.
    Bytes frame{std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)};
    frame.insert(frame.end(), data, data + size);
    Message message;
    try {
        message = CorvalaneProtocol::decodeFrame(frame);
    } catch (const ProtocolFailure&) {
        // A body that does not decode leaves nothing to compare. Exceptions of other types are not
        // caught and stop the harness.
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }

    // Runs before the request check because that part returns early for everything that is not a
    // request, status messages included.
    checkStatus(message);

    const std::optional<protocol::Request> request = protocol::checkRequest(message);
    const std::optional<std::string> modelled = modelOperation(message);
    // Agreement is needed both ways: an "activate" with just its notification_id must pass, and
    // the same object with an added "title" must be refused.
    FUZZ_REQUIRE(request.has_value() == modelled.has_value());
    if (!request) return 0;
    FUZZ_REQUIRE(operationOf(*request) == *modelled);
    // The model has already shown that the keys looked up below exist, so indexing this non-const
    // message cannot insert a null. The parsed fields must equal the message's strings unchanged.
    if (const auto* notify = std::get_if<protocol::NotifyRequest>(&*request)) {
        FUZZ_REQUIRE(notify->runtimeID == message["runtime_id"]);
        FUZZ_REQUIRE(notify->title == message["title"]);
        FUZZ_REQUIRE(notify->summary == message["summary"]);
        checkPresentCommand(*notify);
    } else if (const auto* activate = std::get_if<protocol::ActivateRequest>(&*request)) {
        FUZZ_REQUIRE(activate->notificationID == message["notification_id"]);
    } else {
        // std::get throws if the request holds yet another alternative, so one that is not handled
        // here cannot go unnoticed.
        FUZZ_REQUIRE(std::get<protocol::ActivationYieldedRequest>(*request).notificationID == message["notification_id"]);
    }
    return 0;
}
