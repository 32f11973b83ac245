#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/Outcome.hpp"

namespace host {

// True when `descriptor` is the stream systemd connected to the journal
// (JOURNAL_STREAM names its device and inode).
bool isJournalStream(int descriptor);

// Where in the code something was made: as a default argument, the call's.
// (std::source_location needs a compiler builtin clang 14 lacks.)
struct CodeLocation {
    const char* file = "";
    unsigned line = 0;
    const char* function = "";

    static constexpr CodeLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION())
    {
        return {file, line, function};
    }
};

// One thing that happened, as the host reports it, and where in the code it
// was made (the journal's CODE_FILE, CODE_LINE and CODE_FUNC).
struct LogEvent {
    explicit LogEvent(std::string event, std::optional<std::string> outcome = std::nullopt,
                      std::optional<std::string> detail = std::nullopt,
                      CodeLocation where = CodeLocation::current())
        : event(std::move(event)), outcome(std::move(outcome)), detail(std::move(detail)), where(where)
    {
    }
    LogEvent(std::string event, protocol::Outcome outcome, std::optional<std::string> detail = std::nullopt,
             CodeLocation where = CodeLocation::current())
        : LogEvent(std::move(event), std::string(protocol::toWord(outcome)), std::move(detail), where)
    {
    }

    std::string event; // an operation word, or what happened to a connection
    std::optional<std::string> outcome;        // the word answered, if any
    std::optional<std::string> detail;         // a short explanation
    std::optional<std::string> runtime;        // runtime label
    std::optional<std::string> notificationID;
    // Shown only in verbose mode.
    std::optional<std::string> title;
    std::optional<std::string> summary;
    // The syslog priority, when not the one its kind and outcome give.
    std::optional<int> priority;
    CodeLocation where;
};

// Every kind of event and its journal MESSAGE_ID, which the catalog
// (host/systemd/corvalane-host.catalog) explains.
struct EventKind {
    std::string_view name;
    std::string_view messageID;
};
std::span<const EventKind> eventKinds();

// One line per event on standard output, flushed at once (readers are often
// pipes): "TIME EVENT key=value ..." or, with json, one JSON object per line;
// or, under systemd, one journal entry per event with its priority and
// fields (OUTCOME=, NOTIFICATION_ID=, ...). Notification text appears only in
// verbose mode. Lines may come from any thread; each is written whole.
class EventLog {
public:
    enum class Format { text, json, journal };

    EventLog(std::FILE* out, Format format, bool verbose) noexcept : out_(out), format_(format), verbose_(verbose) {}

    void write(const LogEvent& event);
    std::string format(const LogEvent& event, const std::string& time) const;
    // The syslog priority of an event: what went wrong ranks above what went well.
    static int priority(const LogEvent& event);

private:
    std::FILE* out_;
    Format format_;
    bool verbose_;
    std::mutex writing_;
};

} // namespace host
