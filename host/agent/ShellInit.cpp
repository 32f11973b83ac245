/*
 * Produces the start-up code that gives an interactive shell its runtime identifier, and the line
 * and file that install it. The three functions each name the supported shells on their own, so a
 * new shell has to be added to all of them.
 */
#include "ShellInit.hpp"

#include "protocol/CorvalaneProtocol.hpp"

namespace host {

std::string_view shellInitShells()
{
    return "bash, zsh, fish";
}

// The value goes into the code unquoted, so the caller must pass a checked identifier. If an outer
// shell set variable and marker to A, an inner one finds them equal and sets both to B; a variable
// set to X without a marker differs from it and is kept.
std::optional<std::string> shellInitCode(std::string_view shell, std::string_view runtime)
{
    const std::string variable(CorvalaneProtocol::runtimeEnvironment);
    const std::string marker(shellRuntimeVariable);
    const std::string value(runtime);
    if (shell == "bash" || shell == "zsh") {
        // Interactive shells only: a script or `sh -c` run by an agent keeps its agent's.
        return "case $- in *i*)\n"
               "  if [ -z \"${" + variable + "-}\" ] || [ \"$" + variable + "\" = \"${" + marker + "-}\" ]; then\n"
               "    " + variable + "=" + value + "\n"
               "    " + marker + "=" + value + "\n"
               "    export " + variable + " " + marker + "\n"
               "  fi ;;\n"
               "esac\n";
    }
    if (shell == "fish") {
        // One line, so that `eval (...)` works as well as `| source`.
        return "if status is-interactive; and begin; not set -q " + variable + "; or test \"$" + variable +
               "\" = \"$" + marker + "\"; end; set -gx " + variable + " " + value + "; set -gx " + marker + " " +
               value + "; end\n";
    }
    return std::nullopt;
}

std::optional<ShellInitLine> shellInitLine(std::string_view shell)
{
    if (shell == "bash") return ShellInitLine{"eval \"$(corvalane-host --shell-init bash)\"", "~/.bashrc"};
    if (shell == "zsh") return ShellInitLine{"eval \"$(corvalane-host --shell-init zsh)\"", "~/.zshrc"};
    if (shell == "fish") return ShellInitLine{"corvalane-host --shell-init fish | source", "~/.config/fish/config.fish"};
    return std::nullopt;
}

} // namespace host
