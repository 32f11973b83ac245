#pragma once

#include <stdexcept>

namespace host {

// A reason the host cannot start, worded for the person who started it.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace host
