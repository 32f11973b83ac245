/*
 * Exercises checkRequest, which turns a JSON message from an agent or broker into a typed request,
 * or into nothing when the message is malformed. The helpers build one good message per kind of
 * operation, and the tests check that these are accepted, that protocol::encode produces the same
 * JSON, and that encoding then checking gives the same request back. The refusal cases start
 * mostly from the same good messages and change a key or value, so a refusal can be traced to that
 * change. Acceptance depends on the set of keys, the type of each value and the version, not on
 * what the texts say.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "protocol/AgentMessages.hpp"

namespace {

using protocol::checkRequest;

// Used as both the runtime and the notification identifier. The check asks only that an identifier
// is a string, so one value does for both.
const std::string runtime = "AAAAAAAAAAAAAAAAAAAAAA";

// The smallest accepted notify request: exactly these five keys. The refusal cases remove, replace
// or add keys here, so a new required field must be added here too, or those cases would be
// refused for the wrong reason.
Message notify()
{
    return Message{{"version", 1}, {"operation", "notify"}, {"runtime_id", runtime}, {"title", "T"}, {"summary", "S"}};
}

// Activate and activation_yielded have the same three keys and differ only in the operation word,
// so one builder covers both.
Message activation(const char* operation)
{
    return Message{{"version", 1}, {"operation", operation}, {"notification_id", runtime}};
}

TEST(RequestCheck, AcceptsEachOperationWithItsFields)
{
    const auto notifyRequest = checkRequest(notify());
    ASSERT_TRUE(notifyRequest);
    const auto& typed = std::get<protocol::NotifyRequest>(*notifyRequest);
    EXPECT_EQ(typed.runtimeID, runtime);
    EXPECT_EQ(typed.title, "T");
    EXPECT_EQ(typed.summary, "S");

    const auto activate = checkRequest(activation("activate"));
    ASSERT_TRUE(activate);
    EXPECT_EQ(std::get<protocol::ActivateRequest>(*activate).notificationID, runtime);

    const auto yielded = checkRequest(activation("activation_yielded"));
    ASSERT_TRUE(yielded);
    EXPECT_EQ(std::get<protocol::ActivationYieldedRequest>(*yielded).notificationID, runtime);
}

// What the agent and the broker send is what the host takes back, and it is
// the wire form above.
TEST(RequestCheck, EachEncodedRequestChecksBackToItself)
{
    const protocol::NotifyRequest notifyRequest{runtime, "T", "S"};
    const protocol::ActivateRequest activate{runtime};
    const protocol::ActivationYieldedRequest yielded{runtime};
    const struct {
        const char* name;
        Message encoded;
        Message wire;
        protocol::Request typed;
    } cases[] = {
        {"notify", protocol::encode(notifyRequest), notify(), notifyRequest},
        {"activate", protocol::encode(activate), activation("activate"), activate},
        {"activation_yielded", protocol::encode(yielded), activation("activation_yielded"), yielded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares against the hand-written form as well. A round trip alone would still pass if
        // encoder and checker both changed a key name in the same way.
        EXPECT_EQ(c.encoded, c.wire);
        const auto checked = checkRequest(c.encoded);
        ASSERT_TRUE(checked);
        // Must stop the test on a mismatch: the std::get calls below read c.typed as the
        // alternative found in checked, and would throw if the two differed.
        ASSERT_EQ(checked->index(), c.typed.index());
        if (const auto* request = std::get_if<protocol::NotifyRequest>(&*checked)) {
            const auto& expected = std::get<protocol::NotifyRequest>(c.typed);
            EXPECT_EQ(request->runtimeID, expected.runtimeID);
            EXPECT_EQ(request->title, expected.title);
            EXPECT_EQ(request->summary, expected.summary);
        } else if (const auto* request = std::get_if<protocol::ActivateRequest>(&*checked)) {
            EXPECT_EQ(request->notificationID, std::get<protocol::ActivateRequest>(c.typed).notificationID);
        } else {
            EXPECT_EQ(std::get<protocol::ActivationYieldedRequest>(*checked).notificationID,
                      std::get<protocol::ActivationYieldedRequest>(c.typed).notificationID);
        }
    }
}

TEST(RequestCheck, VersionMayBeWrittenAsOnePointZero)
{
    Message message = notify();
    // JSON libraries hold 1.0 as a floating-point number, so the check has to go by numeric value
    // and not by integer type. The refused cases mark the other side: 1.5, true and the string "1"
    // are not version 1.
    message["version"] = 1.0;
    EXPECT_TRUE(checkRequest(message));
}

// Field contents are the serving code's business: an invalid identifier and
// empty text still make a well-formed request.
TEST(RequestCheck, DoesNotJudgeFieldContents)
{
    Message message = notify();
    message["runtime_id"] = "not an id";
    message["title"] = "";
    EXPECT_TRUE(checkRequest(message));
}

// The name becomes the last part of the test's name, so it must be unique in the list and use only
// letters, digits and underscores, as GoogleTest requires.
struct Malformed {
    const char* name;
    Message message;
};

// Keeps parameterised test names short in test listings.
void PrintTo(const Malformed& malformed, std::ostream* out)
{
    *out << malformed.name;
}

class RefusedRequests : public testing::TestWithParam<Malformed> {};

TEST_P(RefusedRequests, AreNothing)
{
    EXPECT_FALSE(checkRequest(GetParam().message));
}

// Works on its own copy and returns it. Assigning through the key overwrites a present one and
// inserts an absent one, so the same helper makes wrong values and surplus keys: "title" set to 5
// leaves notify() at five keys, while "sound" brings it to six.
Message with(Message message, const char* key, Message value)
{
    message[key] = std::move(value);
    return message;
}

// Erasing a key that is absent changes nothing, so a misspelt key here would leave a well-formed
// message and make the refusal test fail.
Message without(Message message, const char* key)
{
    message.erase(key);
    return message;
}

// The generator at the end takes the test name from the case, giving names such as
// Protocol/RefusedRequests.AreNothing/version_2.
INSTANTIATE_TEST_SUITE_P(
    Protocol, RefusedRequests,
    testing::Values(Malformed{"array", Message::array({1, 2})}, Malformed{"empty_object", Message::object()},
                    Malformed{"version_missing", without(notify(), "version")},
                    Malformed{"version_2", with(notify(), "version", 2)},
                    Malformed{"version_string", with(notify(), "version", "1")},
                    Malformed{"version_true", with(notify(), "version", true)},
                    Malformed{"version_one_and_a_bit", with(notify(), "version", 1.5)},
                    Malformed{"operation_missing", without(notify(), "operation")},
                    Malformed{"operation_number", with(notify(), "operation", 7)},
                    Malformed{"operation_capitalised", with(notify(), "operation", "Notify")},
                    Malformed{"operation_unknown", with(notify(), "operation", "present")},
                    Malformed{"notify_missing_summary", without(notify(), "summary")},
                    Malformed{"notify_extra_key", with(notify(), "sound", "ping")},
                    Malformed{"notify_title_number", with(notify(), "title", 5)},
                    Malformed{"notify_summary_null", with(notify(), "summary", nullptr)},
                    Malformed{"notify_runtime_array", with(notify(), "runtime_id", Message::array({"A"}))},
                    Malformed{"notify_with_activation_keys", with(without(without(notify(), "title"), "summary"),
                                                                  "notification_id", runtime)},
                    Malformed{"activate_extra_key", with(activation("activate"), "title", "T")},
                    Malformed{"activate_missing_id", without(activation("activate"), "notification_id")},
                    Malformed{"activate_id_number", with(activation("activate"), "notification_id", 12)},
                    Malformed{"yielded_extra_key", with(activation("activation_yielded"), "x", "y")},
                    Malformed{"yielded_id_object", with(activation("activation_yielded"), "notification_id",
                                                        Message::object())}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

} // namespace
