// corvalane-hook's reading of an agent's event. Whatever the bytes, it never
// throws, and gives a title and a summary that pass the broker's checks with
// their limits and fit the request's byte budgets as JSON escapes them; the
// same event gives the same texts, and a given title or summary is the one
// shown (as repaired).
#include "FuzzSupport.hpp"

#include "hook/HookEvent.hpp"
#include "protocol/CorvalaneProtocol.hpp"

namespace {

std::string taken(fuzzing::Input& input)
{
    std::string text;
    for (std::uint8_t length = input.byte(); length > 0 && !input.empty(); --length)
        text += static_cast<char>(input.byte());
    return text;
}

std::size_t escapedBytes(const std::string& text)
{
    return nlohmann::json(text).dump().size() - 2;
}

bool passes(const std::string& text, std::int64_t characters, bool newlines)
{
    const nlohmann::json value(text);
    return CorvalaneProtocol::validDisplayText(&value, characters, newlines) == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const std::uint8_t choice = input.byte();
    const std::string title = (choice & 1) != 0 ? taken(input) : std::string();
    const std::string summary = (choice & 2) != 0 ? taken(input) : std::string();
    const std::string event(input.rest());
    const std::optional<std::string_view> givenTitle = (choice & 1) != 0 ? std::optional<std::string_view>(title)
                                                                         : std::nullopt;
    const std::optional<std::string_view> givenSummary =
        (choice & 2) != 0 ? std::optional<std::string_view>(summary) : std::nullopt;

    hook::Notification shown;
    try {
        shown = hook::notificationFrom(event, givenTitle, givenSummary);
    } catch (...) {
        FUZZ_REQUIRE(!"notificationFrom threw");
    }
    FUZZ_REQUIRE(passes(shown.title, CorvalaneProtocol::maximumTitleCharacters, false));
    FUZZ_REQUIRE(passes(shown.summary, CorvalaneProtocol::maximumVisibleSummaryCharacters, true));
    FUZZ_REQUIRE(escapedBytes(shown.title) <= 3072 && escapedBytes(shown.summary) <= 12288);
    const hook::Notification again = hook::notificationFrom(event, givenTitle, givenSummary);
    FUZZ_REQUIRE(again.title == shown.title && again.summary == shown.summary);
    if (givenTitle) FUZZ_REQUIRE(hook::notificationFrom("", givenTitle, std::nullopt).title == shown.title);
    if (givenSummary) FUZZ_REQUIRE(hook::notificationFrom("", std::nullopt, givenSummary).summary == shown.summary);
    return 0;
}
