#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace broker::test {

struct Event {
    std::string what;
    std::thread::id thread;
};

// One ordered record of what the scripted platform and the test host saw,
// shared by every thread of a test.
class EventLog {
public:
    void record(std::string what)
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(what), std::this_thread::get_id()});
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<std::string> names() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const Event& event : events_)
            names.push_back(event.what);
        return names;
    }

    // Position of the first event named `what`, or -1.
    long indexOf(const std::string& what) const
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i].what == what) return static_cast<long>(i);
        return -1;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

} // namespace broker::test
