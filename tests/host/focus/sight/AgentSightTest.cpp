// Whether an agent is in sight, against a desktop and terminals that say
// what a test tells them to: the window, among a process's several, by the
// title the click would raise; its tab as the terminal tells; whatever
// cannot be told leaves the agent unseen.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/focus/sight/AgentSight.hpp"

namespace host {

namespace {

// A desktop made of plain fields that a test sets before it asks. The counter shows whether the
// window list was really needed.
class TestDesktop final : public FocusSource {
public:
    std::optional<CompositorWindow> focused;
    std::vector<CompositorWindow> windows;
    std::map<std::uint32_t, std::string> holders;
    int listings = 0;

    std::variant<FocusLook, std::string> look(const sys::Deadline&) override
    {
        FocusLook look;
        look.focused = focused;
        // The list is handed over as a callable that reads the fields when it is called. It holds
        // a pointer to this desktop, which must outlive the look; the focused window is copied at
        // once.
        look.windows = [this]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            ++listings;
            return windows;
        };
        return look;
    }
    std::optional<std::string> windowHolding(std::uint32_t window, const sys::Deadline&) override
    {
        // An id that is not in the map has no known holder, which is a different answer from a
        // wrong holder.
        const auto found = holders.find(window);
        if (found == holders.end()) return std::nullopt;
        return found->second;
    }
    // Returns at once and does not wait for the deadline; a caller that loops on it would spin.
    Change awaitChange(const sys::Deadline&) override { return Change::quiet; }
};

// A tab whose two answers, whether it is shown and its title, are fixed on construction. The
// methods for focusing give nothing, as sight does not depend on them here.
class TestTab final : public TerminalTab {
public:
    TestTab(std::optional<bool> shown, std::string title) : shown_(shown), title_(std::move(title)) {}
    std::string describe() const override { return "test tab"; }
    std::optional<std::string> focusKey() const override { return std::nullopt; }
    std::optional<TabStep> select(const sys::Deadline&) const override { return std::nullopt; }
    Shown shown(const CompositorWindow&, const sys::Deadline&) const override
    {
        // Three states, not two: an empty value means the terminal cannot tell, which must not be
        // read as hidden.
        return {shown_, shown_ ? (*shown_ ? "told shown" : "told hidden") : "told nothing"};
    }
    std::function<std::optional<std::string>()> windowTitle(const sys::Deadline&) const override
    {
        // The closure owns a copy of the title, so it stays valid even if the tab is gone.
        return [title = title_] { return std::optional<std::string>(title); };
    }

private:
    std::optional<bool> shown_;
    std::string title_;
};

// The tabbed flag says that the terminal has tabs, separately from whether the context lists a tab
// that can be asked.
TerminalContext inTerminal(pid_t pid, bool tabbed = false)
{
    TerminalContext context;
    context.emulator = TerminalContext::Emulator{pid, "term", std::nullopt, tabbed};
    return context;
}

// GoogleTest builds a new fixture for each test, so the desktop's fields and counter start fresh.
class AgentSightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No login manager, no screensaver: nothing tells of a lock.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
        // Indexes are one below the ids: windows[3] is id 4. Process 200 has two windows, 100 and
        // 300 have one each, which covers both the plain and the ambiguous case.
        desktop.windows = {{"1", 100, "editor"}, {"2", 200, "agent — build"}, {"3", 200, "logs"}, {"4", 300, "x"}};
    }

    // Takes a new look each time, so a change to the desktop's fields counts from the next call.
    // The look and the question have five seconds each.
    Sight sightOf(const TerminalContext& context)
    {
        auto look = desktop.look(sys::Deadline::after(std::chrono::seconds(5)));
        return agentInSight(context, desktop, std::get<FocusLook>(look), ::geteuid(),
                            sys::Deadline::after(std::chrono::seconds(5)));
    }

    TestDesktop desktop;
};

} // namespace

// Process 300 has one window and no tabs, so the focused process alone settles it, and the level
// says that no tab was checked.
TEST_F(AgentSightTest, TheWindowOfTheAgentsTerminalProcess)
{
    desktop.focused = desktop.windows[3];
    Sight sight = sightOf(inTerminal(300));
    EXPECT_TRUE(sight.seen) << sight.detail;
    EXPECT_EQ(sight.level, SightLevel::window);

    desktop.focused = desktop.windows[0];
    // The first question may have listed the windows, so the count starts again before the one
    // that must not.
    desktop.listings = 0;
    sight = sightOf(inTerminal(300));
    EXPECT_FALSE(sight.seen);
    EXPECT_FALSE(sight.windowInFront);
    EXPECT_EQ(sight.detail, "another application's window has the focus");
    EXPECT_EQ(desktop.listings, 0) << "another process's window needs no list";

    desktop.focused.reset();
    EXPECT_EQ(sightOf(inTerminal(300)).detail, "no window has the focus");
    // An empty pid must not equal the agent's, or any window of unknown origin would count as
    // seen.
    desktop.focused = CompositorWindow{"9", std::nullopt, "?"};
    EXPECT_FALSE(sightOf(inTerminal(300)).seen) << "a window whose process is unknown";
    EXPECT_FALSE(sightOf(TerminalContext{}).seen) << "an agent in no known terminal";
}

// Process 200 owns two windows, so the pid is not enough. The tab's title picks window 2, and the
// tab then confirms that it is shown.
TEST_F(AgentSightTest, AmongAProcesssWindowsTheOneTitledAsTheAgentsTab)
{
    TerminalContext context = inTerminal(200, true);
    context.tabs.push_back(std::make_shared<TestTab>(true, "agent — build"));
    desktop.focused = desktop.windows[1];
    Sight sight = sightOf(context);
    EXPECT_TRUE(sight.seen) << sight.detail;
    EXPECT_EQ(sight.level, SightLevel::tab);

    desktop.focused = desktop.windows[2];
    sight = sightOf(context);
    // The tab still claims to be shown and the process is the right one, but the focus is on the
    // window titled logs.
    EXPECT_FALSE(sight.seen);
    EXPECT_EQ(sight.detail, "another window has the focus");

    // Nothing names the window among two: unseen.
    desktop.focused = desktop.windows[1];
    // This context has no tab and so no title to compare, though the very same window has the
    // focus.
    EXPECT_FALSE(sightOf(inTerminal(200)).seen);
}

// The window is right in all of these cases, so windowInFront stays true while seen follows the
// tab's answer alone.
TEST_F(AgentSightTest, TheTabAsTheTerminalTellsIt)
{
    desktop.focused = desktop.windows[3];
    struct Case {
        const char* what;
        std::optional<bool> shown;
        bool tabbed;
        bool seen;
    };
    const Case cases[] = {
        {"its tab shown", true, true, true},
        {"another tab shown", false, true, false},
        {"the terminal tells nothing", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        TerminalContext context = inTerminal(300, c.tabbed);
        context.tabs.push_back(std::make_shared<TestTab>(c.shown, "x"));
        const Sight sight = sightOf(context);
        EXPECT_EQ(sight.seen, c.seen) << c.what << ": " << sight.detail;
        EXPECT_TRUE(sight.windowInFront) << c.what;
    }
    // A terminal with tabs it does not tell: its window alone is not enough.
    const Sight untold = sightOf(inTerminal(300, true));
    EXPECT_FALSE(untold.seen);
    EXPECT_TRUE(untold.windowInFront);
    EXPECT_EQ(untold.detail, "its terminal, term, does not tell which tab its window shows");
}

// The holder map turns 4194317 into the top-level id 2. That separates the two windows of process
// 200 without a title, so no tab is needed here.
TEST_F(AgentSightTest, AnX11WindowIdIsTheTopLevelThatHoldsIt)
{
    desktop.holders = {{4194317, "2"}};
    TerminalContext context = inTerminal(200);
    context.x11Window = 4194317;
    desktop.focused = desktop.windows[1];
    EXPECT_TRUE(sightOf(context).seen);
    desktop.focused = desktop.windows[2];
    EXPECT_FALSE(sightOf(context).seen) << "the same process's other window";
    EXPECT_EQ(desktop.listings, 0) << "the window id names the window: no list";
}

} // namespace host
