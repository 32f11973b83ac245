#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "FocusStep.hpp"
#include "TerminalContext.hpp"

// Brings an agent's terminal forward after a click, tab first, then window,
// on a worker thread of its own: the host's loop never waits on a terminal.
// Each step is bounded and reported once, through `report`, from the worker.
class TerminalFocus {
public:
    using Report = std::function<void(const std::string& notificationID, const FocusStep& step)>;

    // `hostDisplay` is used when the agent's own DISPLAY is unknown.
    TerminalFocus(Report report, std::string hostDisplay, uid_t user);
    // Finishes the request in progress (its steps are bounded) and drops the rest.
    ~TerminalFocus();
    TerminalFocus(const TerminalFocus&) = delete;
    TerminalFocus& operator=(const TerminalFocus&) = delete;

    void bringForward(std::string notificationID, TerminalContext context);

    static constexpr std::size_t mostWaiting = 8;

private:
    struct Request {
        std::string notificationID;
        TerminalContext context;
    };

    void work();
    void serve(const Request& request);

    Report report_;
    std::string hostDisplay_;
    uid_t user_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> waiting_;
    bool stopping_ = false;
    std::thread worker_;
};
