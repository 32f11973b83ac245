#include "EventLog.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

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
    const std::string line = format(event, now()) + "\n";
    const std::lock_guard lock(writing_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}
