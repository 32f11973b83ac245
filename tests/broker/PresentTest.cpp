// "present": every field checked before anything reaches the centre; accepted
// values reach the notification unchanged.

#include <tuple>

#include "support/BrokerHarness.hpp"

namespace broker::test {
namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Where each command key ends up in the added request.
std::string propertyFor(const platform::NotificationRequest& request, const std::string& key)
{
    if (key == "notification_id") return request.identifier;
    if (key == "native_group") return request.content.threadIdentifier;
    if (key == "title") return request.content.title;
    if (key == "visible_summary") return request.content.body;
    if (key == "attribution") return request.content.subtitle;
    // ADD_FAILURE marks the test as failed without leaving the function, which has to return a
    // string. The empty result then goes into the caller's comparison, so a new command key in a
    // table needs its own line above.
    ADD_FAILURE() << "no property for " << key;
    return {};
}

using Present = BrokerHarness;

TEST_F(Present, FieldsReachTheNotificationUnchanged)
{
    Message command = presentCommand();
    // The outer spaces, the tab, the double line feed and the non-ASCII dot would each show up as
    // a difference if a value were trimmed, collapsed or re-encoded on its way.
    command["title"] = "  Build finished  ";
    command["visible_summary"] = "\tAll 12 tests passed\n\nsee the log ";
    command["attribution"] = " agent \u00b7 ~/src/app ";
    launchWith(command);
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame("delivered");
    EXPECT_EQ(application.terminateCount(), 1);
    const std::vector<platform::NotificationRequest> added = centre->addedRequests();
    // This has to be an ASSERT, because the lines below index element 0 and would read past an
    // empty vector.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].identifier, notificationID);
    EXPECT_EQ(added[0].content.title, "  Build finished  ");
    EXPECT_EQ(added[0].content.body, "\tAll 12 tests passed\n\nsee the log ");
    EXPECT_EQ(added[0].content.subtitle, " agent \u00b7 ~/src/app ");
    EXPECT_EQ(added[0].content.threadIdentifier, nativeGroup);
    // The sound is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(added[0].content.sound.has_value());
    EXPECT_EQ(added[0].content.sound->name, platform::NotificationSound::defaultSound().name);
    EXPECT_TRUE(centre->authorizationRequests().empty()) << "presenting never asks for permission";
}

// One field changed from a valid command.
struct FieldCase {
    const char* name;
    const char* key;
    // Held as a JSON value and not as a string, so that a row can also carry a number, null or an
    // array.
    Message value;
    bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.name;
}

class PresentField : public BrokerHarness, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(PresentField, AcceptedReachesTheCentreRefusedFailsWithoutIt)
{
    const FieldCase& c = GetParam();
    Message command = presentCommand();
    // Assigning to an existing key replaces its value, so the command keeps its seven keys and
    // this field is the one difference from a valid command.
    command[c.key] = c.value;
    launchWith(command);
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame(c.accepted ? "delivered" : "failed");
    EXPECT_EQ(application.terminateCount(), 1);
    const std::vector<platform::NotificationRequest> added = centre->addedRequests();
    // A refused row ends here, since there is no request whose property could be compared.
    if (!c.accepted) {
        EXPECT_TRUE(added.empty());
        return;
    }
    ASSERT_EQ(added.size(), 1u);
    // get<std::string>() throws on a value that is not text, so a row marked as accepted must hold
    // a string.
    EXPECT_EQ(propertyFor(added[0], c.key), c.value.get<std::string>());
}

// Rows at a limit are paired with rows one above it. The accented titles fix the unit: 120 letters
// with a combining accent are 240 code points and still pass, while 121 fail, so neither bytes nor
// code points are counted. The summary rows show that line feeds count too: 100 times the five
// characters of "line\n" is exactly 500, and the added "x" makes 501.
INSTANTIATE_TEST_SUITE_P(
    Limits, PresentField,
    ::testing::Values(FieldCase{"TitleOf120", "title", std::string(120, 't'), true},
                      FieldCase{"TitleOf121", "title", std::string(121, 't'), false},
                      FieldCase{"TitleOf120AccentedLetters", "title", repeat("e\u0301", 120), true},
                      FieldCase{"TitleOf121AccentedLetters", "title", repeat("e\u0301", 121), false},
                      FieldCase{"SummaryOf500WithLineFeeds", "visible_summary", repeat("line\n", 100), true},
                      FieldCase{"SummaryOf501", "visible_summary", repeat("line\n", 100) + "x", false},
                      FieldCase{"AttributionOf240", "attribution", std::string(240, 'a'), true},
                      FieldCase{"AttributionOf241", "attribution", std::string(241, 'a'), false},
                      FieldCase{"IdentifierOf128", "notification_id", std::string(128, 'A'), true},
                      FieldCase{"IdentifierOf129", "notification_id", std::string(129, 'A'), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The allowed characters differ by field. A line feed and a tab pass in the summary but are
// refused in the title and the attribution. A carriage return is refused even in the summary, so a
// CR LF line end fails where a bare line feed passes.
INSTANTIATE_TEST_SUITE_P(
    Characters, PresentField,
    ::testing::Values(FieldCase{"TitleWithLineFeed", "title", "Build\nfinished", false},
                      FieldCase{"TitleWithTab", "title", "Build\tfinished", false},
                      FieldCase{"TitleWithZeroWidthJoiner", "title", "Build\u200dfinished", false},
                      FieldCase{"SummaryWithLineFeedAndTab", "visible_summary", "Build\nfinished\tok", true},
                      FieldCase{"SummaryWithCarriageReturnLineEnd", "visible_summary", "Build\r\nfinished", false},
                      FieldCase{"AttributionWithLineFeed", "attribution", "agent\nrepo", false},
                      FieldCase{"AttributionWithTab", "attribution", "agent\trepo", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two kinds of refusal: strings that are empty or hold nothing but white space, and JSON values of
// another type. The number 42 must be refused and not turned into the text "42".
INSTANTIATE_TEST_SUITE_P(ValuesThatAreNoText, PresentField,
                         ::testing::Values(FieldCase{"BlankTitle", "title", " \t ", false},
                                           FieldCase{"EmptySummary", "visible_summary", "", false},
                                           FieldCase{"BlankSummaryOfLineFeeds", "visible_summary", "\n\n", false},
                                           FieldCase{"TitleAsNumber", "title", 42, false},
                                           FieldCase{"SummaryAsNull", "visible_summary", nullptr, false},
                                           FieldCase{"AttributionAsArray", "attribution", Message::array({"a"}),
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// These rows fit unpadded base64url of at least 16 bytes. 22 characters carry 132 bits, which is
// 128 bits and 4 spare ones, while 21 carry only 126. The spare bits must be zero: a final "A" has
// the value 0 and passes, a final "B" has the value 1 and is refused. The "+" belongs to the
// standard alphabet and not to the URL one, and "=" is padding.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, PresentField,
    ::testing::Values(FieldCase{"IdentifierPaddedBase64", "notification_id", "AAAAAAAAAAAAAAAAAAAAAA==", false},
                      FieldCase{"IdentifierTooShort", "notification_id", std::string(21, 'A'), false},
                      FieldCase{"IdentifierNonCanonical", "notification_id", "AAAAAAAAAAAAAAAAAAAAAB", false},
                      FieldCase{"IdentifierAsNumber", "notification_id", 1234567890, false},
                      FieldCase{"GroupWithPlus", "native_group", "Gr0up+Of-Threads-24chars", false},
                      FieldCase{"GroupNonCanonical", "native_group", "AAAAAAAAAAAAAAAAAAAAAB", false},
                      FieldCase{"GroupOf22", "native_group", std::string(22, 'A'), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven keys, but one content key is missing (another key takes its place).
class PresentMissingKey : public BrokerHarness, public ::testing::WithParamInterface<const char*> {};

TEST_P(PresentMissingKey, FailsWithoutReachingTheCentre)
{
    Message command = presentCommand();
    command.erase(GetParam());
    command["subtitle"] = "agent";
    // Guards the setup: if the erased name were misspelt, or "subtitle" were already a key, the
    // count would not be seven.
    ASSERT_EQ(command.size(), 7u);
    launchWith(command);
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame("failed");
    EXPECT_FALSE(centre->touched());
}

INSTANTIATE_TEST_SUITE_P(EachContentKey, PresentMissingKey,
                         ::testing::Values("notification_id", "native_group", "title", "visible_summary",
                                           "attribution"));

// Several bad fields still give one "failed" and nothing added.
struct SeveralBadCase {
    const char* name;
    // A JSON object holding just the replaced fields. The nested pairs in the table below turn
    // into its keys and values.
    Message changes;
};

void PrintTo(const SeveralBadCase& c, std::ostream* out)
{
    *out << c.name;
}

class PresentSeveralBad : public BrokerHarness, public ::testing::WithParamInterface<SeveralBadCase> {};

TEST_P(PresentSeveralBad, OneFailedAndNothingAdded)
{
    Message command = presentCommand();
    // update() overwrites the keys named in the row and leaves the others at their valid values.
    command.update(GetParam().changes);
    launchWith(command);
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame("failed");
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_FALSE(centre->touched());
}

// Each row breaks at least two fields, so code that reported per bad field would write a second
// frame and fail the single-frame check. The last row breaks all five content fields at once, with
// wrong types, empty strings and a forbidden character.
INSTANTIATE_TEST_SUITE_P(
    RefusalOrder, PresentSeveralBad,
    ::testing::Values(SeveralBadCase{"BadIdentifierAndBadTitle", {{"notification_id", "x"}, {"title", "a\nb"}}},
                      SeveralBadCase{"BadGroupAndLongSummary",
                                     {{"native_group", "x"}, {"visible_summary", std::string(501, 's')}}},
                      SeveralBadCase{"EveryContentFieldBad",
                                     {{"notification_id", 1},
                                      {"native_group", ""},
                                      {"title", ""},
                                      {"visible_summary", "\r"},
                                      {"attribution", nullptr}}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the centre says about the add decides the outcome.
struct AddCase {
    const char* name;
    // An empty optional means that the centre accepted the request. An error object means refusal,
    // even when it carries no reason.
    std::optional<platform::NotificationError> result;
    std::string outcome;
};

void PrintTo(const AddCase& c, std::ostream* out)
{
    *out << c.name;
}

class PresentAdd : public BrokerHarness, public ::testing::WithParamInterface<std::tuple<AddCase, HandlerThread>> {};

TEST_P(PresentAdd, OutcomeFollowsTheAddResult)
{
    const auto& [c, thread] = GetParam();
    // The thread and the scripted result are set before the launch, because the add happens while
    // the queues run.
    centre->handlerThread = thread;
    centre->addResults = {c.result};
    launchWith(presentCommand());
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame(c.outcome);
    EXPECT_EQ(application.terminateCount(), 1);
    // The request is counted in the failing rows too: here "failed" reports the centre's answer
    // and not a refusal of the fields.
    EXPECT_EQ(centre->addedRequests().size(), 1u);
}

// Three results times two handler threads give six tests. The outcome must not depend on which
// thread the centre uses to call the handler.
INSTANTIATE_TEST_SUITE_P(
    Results, PresentAdd,
    ::testing::Combine(::testing::Values(AddCase{"Accepted", std::nullopt, "delivered"},
                                         AddCase{"Error", platform::NotificationError{"not authorized"}, "failed"},
                                         AddCase{"ErrorWithoutReason", platform::NotificationError{}, "failed"}),
                       ::testing::Values(HandlerThread::caller, HandlerThread::other)),
    CaseOnThreadName());

} // namespace
} // namespace broker::test
