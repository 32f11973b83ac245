#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>

#include "FocusStep.hpp"
#include "SerialWorker.hpp"
#include "TerminalContext.hpp"

// Brings an agent's terminal forward after a click, tab first, then window,
// on a worker thread of its own: the host's loop never waits on a terminal.
// Each step is bounded and reported once, through `report`, from the worker.
class TerminalFocus {
public:
    using Report = std::function<void(const std::string& notificationID, const FocusStep& step)>;

    // `hostDisplay` is used when the agent's own DISPLAY is unknown.
    TerminalFocus(Report report, std::string hostDisplay, uid_t user);
    // Destruction finishes the request in progress (its steps are bounded)
    // and drops the rest.
    TerminalFocus(const TerminalFocus&) = delete;
    TerminalFocus& operator=(const TerminalFocus&) = delete;

    void bringForward(std::string notificationID, TerminalContext context);

    static constexpr std::size_t mostWaiting = 8;

private:
    void serve(const std::string& notificationID, const TerminalContext& context);

    Report report_;
    std::string hostDisplay_;
    uid_t user_;
    // Last: destroyed first, while what its work uses still exists.
    SerialWorker worker_;
};
