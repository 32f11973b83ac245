// What the focus sources read from their peers, on replies recorded here or
// written from the peers' documented formats: sway's tree and window events,
// kitty's listing, wezterm's client list, tmux's clients.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/host/focus/RecordedReplies.hpp"
#include "host/focus/Tmux.hpp"
#include "host/focus/terminals/Kitty.hpp"
#include "host/focus/terminals/WezTerm.hpp"
#include "host/focus/windows/I3Ipc.hpp"

namespace host {

TEST(SightReplies, SwaysFocusedWindowAndTheEventsThatMoveIt)
{
    // One variable serves both calls below and carries the result of the first into the second.
    std::optional<std::string> focused;
    const auto windows = i3_ipc::windowsInTree(recorded("sway-tree.json"), focused);
    ASSERT_TRUE(windows);
    EXPECT_EQ(focused, "10");
    EXPECT_EQ(windows->size(), 4u);
    // The root here is focused yet is no application window: the list comes back present but
    // empty, and the "10" left from the call above has to be cleared.
    EXPECT_FALSE(i3_ipc::windowsInTree(R"({"id": 1, "focused": true})", focused)->size());
    EXPECT_EQ(focused, std::nullopt) << "a focused container that is no application window";

    EXPECT_TRUE(i3_ipc::focusOrTitleEvent(recorded("sway-window-focus-event.json")));
    EXPECT_TRUE(i3_ipc::focusOrTitleEvent(R"({"change": "title", "container": {}})"));
    // A wrong type for "change", a reply that is no object and text that is no JSON are answered
    // with false like any uninteresting event, without an exception.
    for (const char* other : {R"({"change": "new"})", R"({"change": "move"})", R"({"change": 7})", "[]", "not json"})
        EXPECT_FALSE(i3_ipc::focusOrTitleEvent(other)) << other;
}

TEST(SightReplies, KittysShownWindowIsTheActiveWindowOfTheActiveTab)
{
    const std::string listing = R"([{"id": 1, "is_focused": true, "tabs": [
        {"id": 1, "is_active_tab": false, "windows": [{"id": 1, "is_active_window": true}]},
        {"id": 2, "is_active_tab": true, "windows": [{"id": 2, "is_active_window": true}, {"id": 3, "is_active_window": false}]}]}])";
    // The answer has three states: true or false for a window the listing contains, nothing when
    // the id is not found or the reply is not a list. Window 1 is active in its own tab, but tab 1
    // is not the active one, so it counts as not shown.
    EXPECT_EQ(kittyWindowShown(listing, "2"), true);
    EXPECT_EQ(kittyWindowShown(listing, "1"), false) << "the active window of a tab not shown";
    EXPECT_EQ(kittyWindowShown(listing, "3"), false) << "a window of the shown tab, not its active one";
    EXPECT_EQ(kittyWindowShown(listing, "4"), std::nullopt);
    EXPECT_EQ(kittyWindowShown("{}", "2"), std::nullopt);
}

TEST(SightReplies, WezTermsFocusedPaneFromItsClientList)
{
    // As `wezterm cli list-clients --format json` documents its fields.
    const std::string clients = R"([{"username": "ann", "hostname": "desk", "pid": 4100,
        "connection_elapsed": {"secs": 3, "nanos": 0}, "idle_time": {"secs": 0, "nanos": 5},
        "workspace": "default", "focused_pane_id": 4}])";
    EXPECT_EQ(wezTermPaneFocused(clients, "4"), true);
    EXPECT_EQ(wezTermPaneFocused(clients, "3"), false);
    // An empty list is a valid answer and means false; text that cannot be read as a list gives
    // nothing, so the two stay distinguishable.
    EXPECT_EQ(wezTermPaneFocused("[]", "4"), false) << "no GUI attached";
    EXPECT_EQ(wezTermPaneFocused("error", "4"), std::nullopt);
}

TEST(SightReplies, TmuxsClientsAndWhetherEachShowsThePane)
{
    // Each line holds a pid, a pane and a control-mode flag. 4211 shows %3 and 4300 shows %5, so
    // they become true and false; 4400 is dropped for its flag of 1 although it shows the pane.
    const std::string listing = "4211 %3 0\n4300 %5 0\n4400 %3 1\nbroken\n1 %3 0\nx %3 0\n";
    const std::vector<TmuxClient> clients = tmuxClientsIn(listing, "%3");
    EXPECT_EQ(clients, (std::vector<TmuxClient>{{4211, true}, {4300, false}}))
        << "control-mode clients, pid 1 and lines of another shape are left out";
}

} // namespace host
