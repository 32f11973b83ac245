#include "EventLog.hpp"

#include <cstdlib>
#include <ctime>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <nlohmann/json.hpp>

namespace host {

namespace {

// UTC, ISO 8601, milliseconds.
std::string now()
{
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    std::tm parts{};
    ::gmtime_r(&clock.tv_sec, &parts);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", clock.tv_nsec / 1000000);
    return text;
}

// Text values are quoted as JSON strings so that one event stays one line.
std::string quoted(const std::string& value)
{
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

bool isJournalStream(int descriptor)
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

int EventLog::priority(const LogEvent& event)
{
    if (event.event == "refused" || event.event == "malformed") return LOG_WARNING;
    if (event.event == "stopping" || event.event == "listening" || event.event == "broker") return LOG_INFO;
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
        line += " runtime=" + event.runtime.value_or("-");
        line += " id=" + event.notificationID.value_or("-");
        line += " outcome=" + event.outcome.value_or("-");
    }
    if (event.detail) line += " detail=" + quoted(*event.detail);
    if (showText && event.title) line += " title=" + quoted(*event.title);
    if (showText && event.summary) line += " summary=" + quoted(*event.summary);
    return line;
}

void EventLog::write(const LogEvent& event)
{
    if (format_ == Format::journal) {
        // The journal stamps the time itself.
        const std::string message = format(event, "").substr(1);
        std::vector<std::string> fields{"MESSAGE=" + message, "PRIORITY=" + std::to_string(priority(event)),
                                        "CORVALANE_EVENT=" + event.event};
        if (event.outcome) fields.push_back("OUTCOME=" + *event.outcome);
        if (event.notificationID) fields.push_back("NOTIFICATION_ID=" + *event.notificationID);
        if (event.runtime) fields.push_back("RUNTIME=" + *event.runtime);
        if (event.detail) fields.push_back("DETAIL=" + *event.detail);
        if (verbose_ && event.title) fields.push_back("TITLE=" + *event.title);
        if (verbose_ && event.summary) fields.push_back("SUMMARY=" + *event.summary);
        std::vector<iovec> parts;
        for (std::string& field : fields) parts.push_back({field.data(), field.size()});
        (void)sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
        return;
    }
    const std::string line = format(event, now()) + "\n";
    const std::lock_guard lock(writing_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

} // namespace host
