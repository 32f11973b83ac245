/*
 * Turns events into log entries: a line of text, a JSON object, or a set of journal fields with a
 * priority and a message ID. Writing starts from a copy of the event whose free texts are made
 * printable, then either sends fields to the journal or prints one line to the output stream. The
 * journal's message reuses the plain text line. Titles and summaries appear only in verbose mode,
 * whichever format is chosen.
 */
#include "EventLog.hpp"

#include <cstdlib>
#include <ctime>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
// The entry's code location is the event's, not this file's.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <nlohmann/json.hpp>

#include "protocol/DisplayText.hpp"

namespace host {

namespace {

// Enough for any detail; a longer text is cut.
constexpr std::size_t printedCharacters = 4096;

// UTC, ISO 8601, milliseconds.
std::string now()
{
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    std::tm parts{};
    ::gmtime_r(&clock.tv_sec, &parts);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // The division drops the rest of the nanoseconds and %03 keeps the zeros: 7900000 ns gives
    // ".007Z". It is written over the terminating null that strftime left at `length`.
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", clock.tv_nsec / 1000000);
    return text;
}

// Text values are quoted as JSON strings so that one event stays one line.
std::string quoted(const std::string& value)
{
    // A line feed comes out as the two characters \n. Bytes that are not UTF-8 are replaced; the
    // default handler would throw from within logging.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Names must match the event names exactly. The IDs go out as MESSAGE_ID, which journal searches
// match on, so changing one separates new entries from those already stored. The table needs
// static storage because eventKinds returns a view of it.
constexpr EventKind kinds[] = {
    {"broker", "46c62700cc85442f883882c75bb070c3"},
    {"listening", "5fb52f5faa374de3b1f8bed9463ad11e"},
    {"settings", "4ca34b7b448b4da18019c92ddce8d4df"},
    {"home", "d280c72fb1b64511a4204848940ea9e3"},
    {"authorize", "2f357400099f433b9015460bcba43312"},
    {"notify", "14109ee6fc5a442292a2066a5aefad8b"},
    {"activate", "57a4f03ea45a47f1ba3525112d79a543"},
    {"activation_yielded", "302487f06a434d63a36351e99387fe62"},
    {"focus", "f72732391ff744bebb6bc2b0b7995d2c"},
    {"withdraw", "e1c5a82ed1674a06b878ae4cb764863d"},
    {"malformed", "b868ae2071eb4a9082c01f2e96d5386c"},
    {"incomplete", "527f80551ccc436fba03c0d08e0f87d1"},
    {"abandoned", "95876581edc6426b82aee6c5a3842fc7"},
    {"refused", "f6b3c4538e1b4e1e860850e4346d3ed6"},
    {"probe", "8acf6db974de4ba0a625cfecdac5e42c"},
    {"reload", "954d4774039c4007abef8b8e589a5d1f"},
    {"stopping", "3f6df56ce6cf4e79b1b6e8aa48e8d7ed"},
};

// An event missing from the table is still logged, only without a MESSAGE_ID.
std::optional<std::string_view> messageIDOf(const std::string& event)
{
    for (const EventKind& kind : kinds)
        if (kind.name == event) return kind.messageID;
    return std::nullopt;
}

// The source file as the tree names it, wherever it was built (a build's
// -ffile-prefix-map may have made it "./host/...").
std::string_view codeFile(std::string_view file)
{
    // The root must be a string literal for "/" to be joined to it. Both prefixes are tried in
    // turn, so the root followed by "host/a.cpp" and "./host/a.cpp" both give "host/a.cpp"; a path
    // with neither stays whole.
    constexpr std::string_view root = CORVALANE_SOURCE_ROOT "/";
    if (file.starts_with(root)) file.remove_prefix(root.size());
    if (file.starts_with("./")) file.remove_prefix(2);
    return file;
}

} // namespace

std::span<const EventKind> eventKinds()
{
    return kinds;
}

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connected to the journal.
// The variable is inherited even when the descriptor has since been redirected, so its presence
// proves nothing until both numbers match the descriptor's own.
bool isJournalStream(int descriptor)
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// The first rule that applies wins: an explicit priority, then the event's name, then its outcome.
// So "refused" is a warning whatever its outcome, and "notify" is one only when it "failed".
// Without an outcome, a detail raises the entry to a notice, except for "settings", whose detail
// stays informational.
int EventLog::priority(const LogEvent& event)
{
    if (event.priority) return *event.priority;
    if (event.event == "refused" || event.event == "malformed") return LOG_WARNING;
    if (event.event == "stopping" || event.event == "listening" || event.event == "broker" || event.event == "probe")
        return LOG_INFO;
    if (!event.outcome) return event.detail && event.event != "settings" ? LOG_NOTICE : LOG_INFO;
    const std::string& outcome = *event.outcome;
    if (outcome == "failed") return LOG_WARNING;
    if (outcome == "unavailable" || outcome == "not_done") return LOG_NOTICE;
    return LOG_INFO;
}

std::string EventLog::format(const LogEvent& event, const std::string& time) const
{
    const bool showText = verbose_;
    if (format_ == Format::json) {
        nlohmann::json line{{"time", time}, {"event", event.event}};
        // These three keys are always present, null when unset, so a reader can rely on them;
        // detail, title and summary are left out instead.
        line["runtime"] = event.runtime ? nlohmann::json(*event.runtime) : nlohmann::json(nullptr);
        line["notification_id"] = event.notificationID ? nlohmann::json(*event.notificationID) : nlohmann::json(nullptr);
        line["outcome"] = event.outcome ? nlohmann::json(*event.outcome) : nlohmann::json(nullptr);
        if (event.detail) line["detail"] = *event.detail;
        if (showText && event.title) line["title"] = *event.title;
        if (showText && event.summary) line["summary"] = *event.summary;
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string line = time + " " + event.event;
    // Request events keep their three columns; others carry only a detail.
    if (event.runtime || event.notificationID || event.outcome) {
        // An unset column prints "-", so the columns keep their places: "runtime=- id=7
        // outcome=failed".
        line += " runtime=" + event.runtime.value_or("-");
        line += " id=" + event.notificationID.value_or("-");
        line += " outcome=" + event.outcome.value_or("-");
    }
    if (event.detail) line += " detail=" + quoted(*event.detail);
    if (showText && event.title) line += " title=" + quoted(*event.title);
    if (showText && event.summary) line += " summary=" + quoted(*event.summary);
    return line;
}

void EventLog::write(const LogEvent& given)
{
    // Details carry what others said (a server's error, a window's title, a
    // compositor's answer), and title and summary are an agent's: each is
    // written as text a terminal shows as text, never as its controls.
    LogEvent event = given;
    for (std::optional<std::string>* text : {&event.detail, &event.title, &event.summary})
        if (*text) **text = protocol::printableText(**text, printedCharacters);
    // Every format but JSON takes the text form. With an empty time that line starts with the
    // separating space, which substr(1) removes.
    if (format_ == Format::journal) {
        // The journal stamps the time itself.
        const std::string message = format(event, "").substr(1);
        std::vector<std::string> fields{"MESSAGE=" + message, "PRIORITY=" + std::to_string(priority(event)),
                                        "CORVALANE_EVENT=" + event.event,
                                        "CODE_FILE=" + std::string(codeFile(event.where.file)),
                                        "CODE_LINE=" + std::to_string(event.where.line),
                                        "CODE_FUNC=" + std::string(event.where.function)};
        if (const auto id = messageIDOf(event.event)) fields.push_back("MESSAGE_ID=" + std::string(*id));
        if (event.outcome) fields.push_back("OUTCOME=" + *event.outcome);
        if (event.notificationID) fields.push_back("NOTIFICATION_ID=" + *event.notificationID);
        if (event.runtime) fields.push_back("RUNTIME=" + *event.runtime);
        if (event.detail) fields.push_back("DETAIL=" + *event.detail);
        if (verbose_ && event.title) fields.push_back("TITLE=" + *event.title);
        if (verbose_ && event.summary) fields.push_back("SUMMARY=" + *event.summary);
        // The parts point into the strings of `fields`, so nothing may be added to or changed in
        // it from here until the send returns.
        std::vector<iovec> parts;
        for (std::string& field : fields) parts.push_back({field.data(), field.size()});
        (void)sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
        return;
    }
    // The whole line, line feed included, is built before the lock is taken, so the lock covers
    // only the write and flush and lines from several threads do not mix. As the time is read
    // before the lock, neighbouring lines may be slightly out of order.
    const std::string line = format(event, now()) + "\n";
    const std::lock_guard lock(writing_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

} // namespace host
