// The compositors' replies as the window steps read them: sway's tree as
// recorded from sway 1.7 here; Hyprland's and niri's written from their
// documented protocols (neither runs here).
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/focus/RecordedReplies.hpp"
#include "host/focus/terminals/Kitty.hpp"
#include "host/focus/windows/CompositorWindows.hpp"
#include "host/focus/windows/HyprlandIpc.hpp"
#include "host/focus/windows/I3Ipc.hpp"
#include "host/focus/windows/NiriIpc.hpp"

namespace host {

namespace {

// The three fields the tests compare. The defaulted equality lets whole lists be checked at once,
// order included, and an absent pid equals only another absent pid.
struct Listed {
    std::string id;
    std::optional<pid_t> pid;
    std::string title;
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const std::vector<CompositorWindow>& windows)
{
    std::vector<Listed> out;
    for (const CompositorWindow& window : windows) out.push_back({window.id, window.pid, window.title});
    return out;
}

// The title is given as a callable, since choosing a window may not need it. With a counter passed
// in, each call adds one to it; the counter must outlive the target. A null pointer means nobody
// counts.
WindowTarget target(pid_t pid, std::optional<std::string> title, int* asked = nullptr)
{
    return {pid, [title, asked] {
                if (asked != nullptr) ++*asked;
                return title;
            }};
}

// Folds both outcomes into one string, so a table can hold either. The prefix keeps a reason from
// passing for a window id.
std::string chosenId(const std::variant<CompositorWindow, std::string>& chosen)
{
    if (const auto* window = std::get_if<CompositorWindow>(&chosen)) return window->id;
    return "none: " + std::get<std::string>(chosen);
}

} // namespace

// The payload "[con_id=7] focus" is 16 bytes long, which is the length the header must carry and
// the size added to headerBytes.
TEST(I3Ipc, FramesAMessageAndReadsOnlyAHeaderWithinItsLimit)
{
    const std::string message = i3_ipc::encode(i3_ipc::MessageType::runCommand, "[con_id=7] focus");
    ASSERT_EQ(message.size(), i3_ipc::headerBytes + 16);
    const auto header = i3_ipc::decodeHeader(message, 1024);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->length, 16u);
    EXPECT_EQ(header->type, 0u);
    EXPECT_EQ(message.substr(i3_ipc::headerBytes), "[con_id=7] focus");

    // The limit is on the payload: 16 bytes pass under 1024 and are refused at 15, one too few.
    EXPECT_FALSE(i3_ipc::decodeHeader(message, 15)) << "a reply longer than its limit";
    EXPECT_FALSE(i3_ipc::decodeHeader(message.substr(0, 13), 1024)) << "a short header";
    // The replacement has the same six bytes of length as the real magic, so the length and type
    // fields stay in place and the magic alone is the reason to refuse.
    EXPECT_FALSE(i3_ipc::decodeHeader("i3-ipX" + message.substr(6), 1024)) << "another magic";
}

// The windows 9 and 10 share process 3917, so a pid alone does not name a window; the focus
// command goes by the container's id.
TEST(I3Ipc, FindsTheApplicationWindowsInSwaysTree)
{
    // Two foot windows and a foot server's two, as sway 1.7 listed them.
    const auto windows = i3_ipc::windowsInTree(recorded("sway-tree.json"));
    ASSERT_TRUE(windows);
    EXPECT_EQ(listed(*windows), (std::vector<Listed>{{"7", 3908, "one"},
                                                      {"8", 3912, "two"},
                                                      {"9", 3917, "three"},
                                                      {"10", 3917, "four"}}));
    EXPECT_EQ(i3_ipc::focusCommand(windows->at(2)), "[con_id=9] focus");
}

// Text that is not a tree gives no list at all, while a tree without usable windows gives an empty
// one. Callers can tell the two apart.
TEST(I3Ipc, RefusesWhatIsNoTreeAndBoundsTheWalk)
{
    EXPECT_FALSE(i3_ipc::windowsInTree("not json"));
    EXPECT_FALSE(i3_ipc::windowsInTree("[1, 2]"));
    // Nested far deeper than any tree: read without recursion, bounded.
    std::string deep;
    // Every round opens an object and its array of nodes, so the only entry with a pid ends up
    // 100000 levels down.
    for (int i = 0; i < 100000; ++i) deep += R"({"id": 1, "nodes": [)";
    deep += R"({"id": 2, "pid": 44, "name": "x"})";
    for (int i = 0; i < 100000; ++i) deep += "]}";
    const auto windows = i3_ipc::windowsInTree(deep);
    // Reaching the bound is not an error: the list is present, just without what lies deeper.
    ASSERT_TRUE(windows);
    EXPECT_TRUE(windows->empty()) << "the walk stops before the window past its bound";
    // Pids that are not a process's are not taken.
    const auto odd = i3_ipc::windowsInTree(
        R"({"id": 1, "nodes": [{"id": 2, "pid": 0}, {"id": 3, "pid": -4}, {"id": 4, "pid": 4294967296}, {"id": 5, "pid": "9"}]})");
    // The tree is well formed, so there is a list, but no entry qualifies. 4294967296 is 2 to the
    // 32nd: cut to 32 bits it would become 0. The last pid is text, not a number.
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->empty());
}

// An empty optional means success; otherwise the value is the reason to show.
TEST(I3Ipc, ReadsACommandsOutcome)
{
    EXPECT_EQ(i3_ipc::commandFailure(R"([{"success": true}])"), std::nullopt);
    // As sway 1.7 answered a container that does not exist.
    EXPECT_EQ(i3_ipc::commandFailure(R"([{"success": false, "parse_error": false, "error": "No matching node."}])"),
              "No matching node.");
    // One failed command among several fails the whole reply, and a fixed text stands in when the
    // entry brings no error of its own.
    EXPECT_EQ(i3_ipc::commandFailure(R"([{"success": true}, {"success": false}])"), "the command failed");
    // A reply that reports no success counts as a failure, be it an empty list, an object or no
    // text.
    EXPECT_TRUE(i3_ipc::commandFailure("[]"));
    EXPECT_TRUE(i3_ipc::commandFailure("{}"));
    EXPECT_TRUE(i3_ipc::commandFailure(""));
}

// The pid narrows the windows first. A single one left is taken as it is; among several the title
// decides, an exact match before a beginning, and a tie gives a reason instead of a guess.
TEST(CompositorWindows, ChoosesTheProcessesWindowAndAmongSeveralTheTitledOne)
{
    // Window 6 has exactly the title that the second case looks for but no pid, so it must not win
    // over window 2, whose title merely begins that way.
    const std::vector<CompositorWindow> windows{
        {"1", 10, "one"},
        {"2", 20, "agent — build — Konsole"},
        {"3", 20, "logs — Konsole"},
        {"4", 30, "same"},
        {"5", 30, "same"},
        {"6", std::nullopt, "agent — build"},
    };
    struct Case {
        const char* what;
        pid_t pid;
        std::optional<std::string> title;
        std::string chosen;
    };
    // The last column is the text from chosenId. Process 20 has two windows, so without a title,
    // or with one that matches neither, there is no choice; process 30 has two equal titles, so
    // even an exact match does not settle it.
    const Case cases[] = {
        {"its only window, whatever the title", 10, "other", "1"},
        {"a caption that begins with the tab's title", 20, "agent — build", "2"},
        {"the exact title first", 20, "logs — Konsole", "3"},
        {"no title to tell", 20, std::nullopt, "none: process 20 has 2 windows and nothing tells which one shows the agent"},
        {"no window has it", 20, "vim", "none: process 20 has 2 windows and none has the agent's title"},
        {"two have it", 30, "same", "none: process 30 has 2 windows, 2 of them with the agent's title"},
        {"no window at all", 40, "x", "none: process 40 has no window"},
    };
    for (const Case& c : cases) EXPECT_EQ(chosenId(chooseWindow(windows, target(c.pid, c.title))), c.chosen) << c.what;

    // The title costs a call to the terminal: it is asked only among several.
    int asked = 0;
    // Process 10 has a single window, so the callable is left alone although the title would
    // match.
    chooseWindow(windows, target(10, "one", &asked));
    EXPECT_EQ(asked, 0);
    chooseWindow(windows, target(20, "logs", &asked));
    // Two windows are compared, but the title is fetched once.
    EXPECT_EQ(asked, 1);
}

// Process 4230 has two clients, and "agent" is the beginning of just one title, so the choice
// falls on that address.
TEST(HyprlandIpc, ListsTheMappedClientsAndFocusesByAddress)
{
    const auto windows = hyprland_ipc::clients(recorded("hyprland-clients.json"));
    ASSERT_TRUE(windows);
    EXPECT_EQ(listed(*windows), (std::vector<Listed>{{"0x5581c2a3b0f0", 4101, "one"},
                                                      {"0x5581c2b1d420", 4230, "agent — build"},
                                                      {"0x5581c2b4e9a0", 4230, "logs"}}));
    EXPECT_EQ(chosenId(chooseWindow(*windows, target(4230, "agent"))), "0x5581c2b1d420");
    EXPECT_EQ(hyprland_ipc::focusRequest(windows->at(1)), "dispatch focuswindow address:0x5581c2b1d420");
    EXPECT_EQ(hyprland_ipc::focusProcessRequest(4101), "dispatch focuswindow pid:4101");

    // An address is all that goes into the request: nothing can be added to it.
    EXPECT_EQ(hyprland_ipc::focusRequest({"0x12 ; dispatch exec x", 1, ""}), std::nullopt);
    // The prefix without digits is no address either.
    EXPECT_EQ(hyprland_ipc::focusRequest({"0x", 1, ""}), std::nullopt);
    const auto forged = hyprland_ipc::clients(R"([{"address": "0x1;exec", "pid": 5}, {"address": 7, "pid": 5}])");
    // Bad entries are left out one by one and the list itself stays valid. Only a reply that is
    // not a list, as below, gives no result.
    ASSERT_TRUE(forged);
    EXPECT_TRUE(forged->empty());
    EXPECT_FALSE(hyprland_ipc::clients("{}"));
    EXPECT_FALSE(hyprland_ipc::clients("unknown request"));
}

// Success is the word ok, with or without a line end. Anything else is handed back as the reason.
TEST(HyprlandIpc, ReadsADispatchsOutcome)
{
    EXPECT_EQ(hyprland_ipc::dispatchFailure("ok"), std::nullopt);
    EXPECT_EQ(hyprland_ipc::dispatchFailure("ok\n"), std::nullopt);
    EXPECT_EQ(hyprland_ipc::dispatchFailure("No such window found"), "No such window found");
    EXPECT_EQ(hyprland_ipc::dispatchFailure(""), "an empty reply");
    // A reason is cut to 200 characters, so a long reply cannot flood whoever shows it.
    EXPECT_EQ(hyprland_ipc::dispatchFailure(std::string(1000, 'x'))->size(), 200u);
}

// The result holds either the windows or a reason as text, so the tests look at which one it is
// before reading it.
TEST(NiriIpc, ListsTheWindowsAndFocusesById)
{
    const auto windows = niri_ipc::windows(recorded("niri-windows.json"));
    // The message after the check is evaluated only when the check fails. On success std::get
    // would throw, because the variant then holds the list.
    ASSERT_TRUE(std::holds_alternative<std::vector<CompositorWindow>>(windows)) << std::get<std::string>(windows);
    const auto& list = std::get<std::vector<CompositorWindow>>(windows);
    // Window 15 has no process and stays in the list with an empty pid; it cannot match a target
    // by process.
    EXPECT_EQ(listed(list), (std::vector<Listed>{{"12", 5120, "one"},
                                                  {"13", 5188, "agent — build"},
                                                  {"14", 5188, "logs — Konsole"},
                                                  {"15", std::nullopt, "portal"}}));
    EXPECT_EQ(chosenId(chooseWindow(list, target(5188, "logs"))), "14");
    // The line end belongs to the request: each one is a single line of JSON.
    EXPECT_EQ(niri_ipc::windowsRequest(), "\"Windows\"\n");
    EXPECT_EQ(niri_ipc::focusRequest(list.at(1)), "{\"Action\":{\"FocusWindow\":{\"id\":13}}}\n");

    EXPECT_EQ(std::get<std::string>(niri_ipc::windows(R"({"Err":"unknown request"})")), "unknown request");
    // An Ok that carries something other than a window list is still an error, and so is JSON that
    // breaks off.
    EXPECT_TRUE(std::holds_alternative<std::string>(niri_ipc::windows(R"({"Ok":"Handled"})")));
    EXPECT_TRUE(std::holds_alternative<std::string>(niri_ipc::windows("[")));
    // Ids other than whole numbers never reach a request.
    const auto odd = niri_ipc::windows(R"({"Ok":{"Windows":[{"id":"1} ,{","pid":3},{"id":-2,"pid":3},{"id":1.5}]}})");
    // The three ids are a text with JSON punctuation in it, a negative number and a fraction. Each
    // entry is skipped, while the reply as a whole still counts as a list.
    ASSERT_TRUE(std::holds_alternative<std::vector<CompositorWindow>>(odd));
    EXPECT_TRUE(std::get<std::vector<CompositorWindow>>(odd).empty());
}

// Only an Ok with the value Handled is success. An Ok with a window list or the bare word is a
// failure.
TEST(NiriIpc, ReadsAnActionsOutcome)
{
    EXPECT_EQ(niri_ipc::actionFailure(R"({"Ok":"Handled"})"), std::nullopt);
    EXPECT_EQ(niri_ipc::actionFailure(R"({"Err":"window not found"})"), "window not found");
    EXPECT_TRUE(niri_ipc::actionFailure(R"({"Ok":{"Windows":[]}})"));
    EXPECT_TRUE(niri_ipc::actionFailure("Handled"));
    // An unexpected value is quoted as it came, however deep it nests.
    const std::string deep = "{\"Ok\":" + std::string(32000, '[') + std::string(32000, ']') + "}";
    // The reply's first six characters are the opening brace, the key and the colon, so the quoted
    // 200 end with 194 opening brackets. The cut leaves invalid JSON, which is fine for a message.
    EXPECT_EQ(niri_ipc::actionFailure(deep), "unexpected reply: " + deep.substr(0, 200));
}

// The id 2 belongs to a tab as well as to a window, and 1 occurs on all three levels; the lookup
// must compare the innermost ones. An unknown id or a listing of the wrong shape gives no title.
TEST(Kitty, TakesTheTitleOfTheKittyWindowItsListingNames)
{
    const std::string listing = R"([{"id": 1, "tabs": [
        {"id": 1, "windows": [{"id": 1, "title": "shell"}]},
        {"id": 2, "windows": [{"id": 2, "title": "agent"}, {"id": 3, "title": "logs"}]}]}])";
    EXPECT_EQ(kittyWindowTitle(listing, "3"), "logs");
    EXPECT_EQ(kittyWindowTitle(listing, "2"), "agent");
    EXPECT_EQ(kittyWindowTitle(listing, "4"), std::nullopt);
    EXPECT_EQ(kittyWindowTitle("[{\"tabs\": 5}]", "1"), std::nullopt);
    EXPECT_EQ(kittyWindowTitle("", "1"), std::nullopt);
}

// A missing title match is worth another look, since the window's caption may lag behind its tab.
// The tests count listings to see when the search goes on and when it ends.
TEST(CompositorWindows, ListsAgainWhileTheTabsTitleHasNotReachedItsWindow)
{
    int listings = 0;
    int asked = 0;
    // The terminal retitles its window on the third look.
    const WindowList retitling = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        ++listings;
        // Listings one and two say shell and the third says agent, so exactly three are needed.
        return std::vector<CompositorWindow>{{"1", 20, listings < 3 ? "shell" : "agent"}, {"2", 20, "logs"}};
    };
    const auto chosen = chooseListedWindow(retitling, target(20, "agent", &asked), sys::Deadline::after(std::chrono::seconds(30)));
    EXPECT_EQ(chosenId(chosen), "1");
    EXPECT_EQ(listings, 3);
    // The wanted title is fetched once and kept over the repeated listings.
    EXPECT_EQ(asked, 1);

    // A title that never comes: the answer comes at the deadline when it is the nearer bound.
    listings = 0;
    // Its title does not change, so the search can end only by running out of time or tries. The
    // counter is shared by the two checks that follow and set back between them.
    const WindowList never = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        ++listings;
        return std::vector<CompositorWindow>{{"1", 20, "shell"}, {"2", 20, "logs"}};
    };
    EXPECT_EQ(chosenId(chooseListedWindow(never, target(20, "agent"), sys::Deadline::after(std::chrono::milliseconds(250)))),
              "none: process 20 has 2 windows and none has the agent's title");
    // At least one repeat must have happened before the search gave up; how many fit in 250 ms is
    // left open.
    EXPECT_GE(listings, 2);

    // Other answers are final at once.
    listings = 0;
    // With no title to wait for, a new listing could not change the answer, so one has to do in
    // spite of the 30 seconds allowed.
    EXPECT_EQ(chosenId(chooseListedWindow(never, target(20, std::nullopt), sys::Deadline::after(std::chrono::seconds(30)))),
              "none: process 20 has 2 windows and nothing tells which one shows the agent");
    EXPECT_EQ(listings, 1);
    // A listing that fails is not repeated either: its reason comes through unchanged.
    const WindowList failing = [] { return std::variant<std::vector<CompositorWindow>, std::string>("no answer"); };
    EXPECT_EQ(chosenId(chooseListedWindow(failing, target(20, "agent"), sys::Deadline::after(std::chrono::seconds(30)))),
              "none: no answer");
}

} // namespace host
