// "authorize": reports a decision already taken, asks only when none was made.

#include <tuple>

#include "support/BrokerHarness.hpp"

namespace broker::test {
namespace {

// One row: the permission status the centre reports and the status word the broker must answer
// with.
struct AuthorizeCase {
    const char* name;
    std::int64_t status;
    std::string outcome;
    // How the user answers if asked; a broker that asks when it should not
    // hears "granted", which changes the outcome of the denied and failed rows.
    Grant grant{true, std::nullopt};
};

void PrintTo(const AuthorizeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each row runs once per handler thread, so the outcome must not depend on where the centre calls
// back.
class Authorize : public BrokerHarness,
                  public ::testing::WithParamInterface<std::tuple<AuthorizeCase, HandlerThread>> {};

TEST_P(Authorize, ReportsTheOutcomeAndAsksOnlyWhenUndetermined)
{
    const auto& [c, thread] = GetParam();
    centre->handlerThread = thread;
    centre->settingsStatuses = {c.status};
    centre->grants = {c.grant};
    launchWith(authorizeCommand());
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame(c.outcome);
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_EQ(centre->settingsQueries(), 1);
    EXPECT_TRUE(centre->addedRequests().empty());

    const std::vector<AuthorizationRequest> requests = centre->authorizationRequests();
    // Holds for the unknown statuses too: 5, 7 and -1 must fail without the user being asked.
    if (c.status != platform::authorization_status::notDetermined) {
        EXPECT_TRUE(requests.empty());
        return;
    }
    // Fatal, because the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].options, 6u) << "alert and sound, nothing else";
    if (thread == HandlerThread::other) {
        EXPECT_NE(requests[0].thread, queues.mainThread()) << "asked from the settings handler's thread";
    }
}

// Used with both a granted and a declined answer, to show that the grant alone decides: granted
// with an error is still "delivered", declined with one still "unavailable".
const platform::NotificationError someError{"no permission service"};

// Eleven rows on two threads make 22 tests. Only status 0 leads to a question, so only its four
// rows spell out a grant. Statuses 2, 3 and 4 all count as permission, 1 is a refusal, and values
// outside 0 to 4 are answered "failed" rather than taken for either.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Authorize,
    ::testing::Combine(
        ::testing::Values(AuthorizeCase{"NotDeterminedGranted", 0, "delivered", {true, std::nullopt}},
                          AuthorizeCase{"NotDeterminedGrantedWithError", 0, "delivered", {true, someError}},
                          AuthorizeCase{"NotDeterminedDeclined", 0, "unavailable", {false, std::nullopt}},
                          AuthorizeCase{"NotDeterminedFailedWithError", 0, "unavailable", {false, someError}},
                          AuthorizeCase{"Denied", 1, "unavailable"}, AuthorizeCase{"Authorized", 2, "delivered"},
                          AuthorizeCase{"Provisional", 3, "delivered"}, AuthorizeCase{"Ephemeral", 4, "delivered"},
                          AuthorizeCase{"Five", 5, "failed"}, AuthorizeCase{"Seven", 7, "failed"},
                          AuthorizeCase{"Negative", -1, "failed"}),
        ::testing::Values(HandlerThread::caller, HandlerThread::other)),
    CaseOnThreadName());

} // namespace
} // namespace broker::test
