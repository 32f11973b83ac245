#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace host {

// A reply or event stream recorded (or written from a documented protocol)
// in tests/host/focus/replies/.
inline std::string recorded(const std::string& name)
{
    std::ifstream in(std::string(CORVALANE_FOCUS_REPLIES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

} // namespace host
