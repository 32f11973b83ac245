#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The start-up line that gives every interactive shell, and so every agent
// started from it, a runtime identifier of its own:
//   eval "$(corvalane-host --shell-init bash)"        (zsh the same)
//   corvalane-host --shell-init fish | source
// A shell keeps an identifier someone else set (an agent host, corvalane-ssh,
// the user); one it inherited from another shell's start-up line, which
// CORVALANE_SHELL_RUNTIME marks, is replaced, so that two shells (tmux panes
// included) are two agents.

inline constexpr std::string_view shellRuntimeVariable = "CORVALANE_SHELL_RUNTIME";

// The shells there is a line for.
std::string_view shellInitShells();

// The code for `shell` ("bash", "zsh", "fish") that sets `runtime` (a valid
// identifier: its alphabet needs no quoting); nothing for another shell.
std::optional<std::string> shellInitCode(std::string_view shell, std::string_view runtime);

// The line to put in `shell`'s start-up file, and that file.
struct ShellInitLine {
    std::string line;
    std::string file;
};
std::optional<ShellInitLine> shellInitLine(std::string_view shell);

} // namespace host
