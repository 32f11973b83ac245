#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "system/EventLoop.hpp"

namespace sys {

// Hands work from a worker thread back to the loop's thread, where it runs
// only while the object that posted it still exists. Its owner ends on the
// loop's thread, so the check cannot race that end.
class BackOnLoop {
public:
    explicit BackOnLoop(sys::EventLoop& loop) : loop_(loop) {}
    BackOnLoop(const BackOnLoop&) = delete;
    BackOnLoop& operator=(const BackOnLoop&) = delete;

    void operator()(std::function<void()> work) const
    {
        loop_.async([alive = std::weak_ptr<void>(alive_), work = std::move(work)] {
            if (!alive.expired()) work();
        });
    }

    // The same, no earlier than `delay` from now.
    void after(std::chrono::duration<double> delay, std::function<void()> work) const
    {
        loop_.asyncAfter(delay, [alive = std::weak_ptr<void>(alive_), work = std::move(work)] {
            if (!alive.expired()) work();
        });
    }

private:
    sys::EventLoop& loop_;
    std::shared_ptr<void> alive_ = std::make_shared<char>();
};

} // namespace sys
