#pragma once

#include <string>

// What one step of bringing an agent's terminal forward did, for one log line.
struct FocusStep {
    bool acted = false;
    std::string detail; // what was done, or why nothing could be
};
