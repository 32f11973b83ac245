#include "AgentName.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace host {

namespace {

using Names = std::span<const std::string_view>;

// How an interpreter's command line names what it runs. Short options may be
// clustered ("-lc", "-uBm module"); a value option takes the rest of its
// cluster, else the next argument. The first argument that is no option is
// the script, and the arguments after it are the script's.
struct Interpreter {
    std::string_view stem;     // "python" also matches "python3" and "python3.11"
    bool shell = false;        // its scripts name the agent only when no program runs it
    std::string_view inlineLetters = {};  // code on the command line, no script: "-c", "-e"
    std::string_view valueLetters = {};   // options taking a value
    std::string_view moduleLetter = {};   // "-m module": the module names the program
    std::string_view scriptLetter = {};   // "-f script"
    Names inlineOptions = {};             // long forms of the above
    Names valueOptions = {};
    Names subcommands = {};               // words before the script: "deno run script.ts"
};

constexpr std::array shellValueOptions{std::string_view("--rcfile"), std::string_view("--init-file")};
constexpr std::array fishInline{std::string_view("--command")};
constexpr std::array fishValues{std::string_view("--init-command"), std::string_view("--debug"),
                                std::string_view("--debug-output"), std::string_view("--features")};
constexpr std::array nodeInline{std::string_view("--eval"), std::string_view("--print")};
constexpr std::array nodeValues{std::string_view("--require"),     std::string_view("--import"),
                                std::string_view("--loader"),      std::string_view("--experimental-loader"),
                                std::string_view("--conditions"),  std::string_view("--env-file"),
                                std::string_view("--input-type"),  std::string_view("--title")};
constexpr std::array denoValues{std::string_view("--config"), std::string_view("--import-map"),
                                std::string_view("--lock"),   std::string_view("--cert"),
                                std::string_view("--log-level"), std::string_view("--location")};
constexpr std::array denoSubcommands{std::string_view("run")};
constexpr std::array bunInline{std::string_view("--eval"), std::string_view("--print")};
constexpr std::array bunSubcommands{std::string_view("run"), std::string_view("x")};
constexpr std::array pythonValues{std::string_view("--check-hash-based-pycs")};

constexpr std::array interpreters{
    Interpreter{"sh", true, "c", "oO", {}, {}, {}, shellValueOptions},
    Interpreter{"ash", true, "c", "o"},
    Interpreter{"dash", true, "c", "o"},
    Interpreter{"bash", true, "c", "oO", {}, {}, {}, shellValueOptions},
    Interpreter{"zsh", true, "c", "o"},
    Interpreter{"ksh", true, "c", "o"},
    Interpreter{"mksh", true, "c", "o"},
    Interpreter{"yash", true, "c", "o"},
    Interpreter{"fish", true, "c", "Cdo", {}, {}, fishInline, fishValues},
    Interpreter{"tcsh", true, "c"},
    Interpreter{"csh", true, "c"},
    Interpreter{"python", false, "c", "WX", "m", {}, {}, pythonValues},
    Interpreter{"pypy", false, "c", "WX", "m", {}, {}, pythonValues},
    Interpreter{"node", false, "ep", "rC", {}, {}, nodeInline, nodeValues},
    Interpreter{"nodejs", false, "ep", "rC", {}, {}, nodeInline, nodeValues},
    Interpreter{"deno", false, {}, "cL", {}, {}, {}, denoValues, denoSubcommands},
    Interpreter{"bun", false, "ep", {}, {}, {}, bunInline, {}, bunSubcommands},
    Interpreter{"bunx", false},
    Interpreter{"ruby", false, "e", "IrCE"},
    Interpreter{"perl", false, "eE", "IMmx"},
    Interpreter{"php", false, "rR", "cdz", {}, "f"},
    Interpreter{"lua", false, "e", "l"},
    Interpreter{"luajit", false, "e", "lj"},
};

// Programs that only pass the agent tool on: the program behind them is the agent.
constexpr std::array passThroughPrograms{
    std::string_view("env"),    std::string_view("nohup"),  std::string_view("timeout"), std::string_view("xargs"),
    std::string_view("setsid"), std::string_view("nice"),   std::string_view("ionice"),  std::string_view("stdbuf"),
    std::string_view("flock"),  std::string_view("chrt"),   std::string_view("time"),    std::string_view("busybox"),
};

// Extensions a script's name loses: "build.sh" names "build".
constexpr std::array scriptExtensions{
    std::string_view(".js"),  std::string_view(".mjs"),  std::string_view(".cjs"), std::string_view(".ts"),
    std::string_view(".mts"), std::string_view(".cts"),  std::string_view(".jsx"), std::string_view(".tsx"),
    std::string_view(".py"),  std::string_view(".pyw"),  std::string_view(".pyz"), std::string_view(".rb"),
    std::string_view(".pl"),  std::string_view(".pm"),   std::string_view(".sh"),  std::string_view(".bash"),
    std::string_view(".zsh"), std::string_view(".fish"), std::string_view(".ksh"), std::string_view(".php"),
    std::string_view(".lua"),
};

// Entry points named for their role, not their program: the folder names it
// ("some-agent/dist/cli.js"), past folders named for their role too.
constexpr std::array genericScripts{std::string_view("index"), std::string_view("main"), std::string_view("cli"),
                                    std::string_view("__main__")};
constexpr std::array genericFolders{std::string_view("bin"), std::string_view("dist"), std::string_view("lib"),
                                    std::string_view("build"), std::string_view("out"), std::string_view("src")};

template <std::size_t N> bool among(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool among(Names list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string_view baseName(std::string_view path)
{
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "python3.11" is python: the stem, then only digits and dots.
const Interpreter* interpreterNamed(std::string_view name)
{
    for (const Interpreter& interpreter : interpreters) {
        if (!name.starts_with(interpreter.stem)) continue;
        const std::string_view version = name.substr(interpreter.stem.size());
        if (std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
            return &interpreter;
    }
    return nullptr;
}

// The program's own name from its command line, else its 15-byte comm: a
// program that retitled itself ("name: status") has no path to offer. A
// login shell's starts with '-'.
std::string commandName(const ProcessEntry& process)
{
    std::string_view name = process.command.empty() ? process.name : process.command;
    if (name.starts_with('-')) name.remove_prefix(1);
    return std::string(name);
}

// The package, script or folder a script's path names.
std::string scriptName(std::string_view path)
{
    // The package whose files these are: "…/node_modules/@scope/name/bin/cli.js".
    constexpr std::string_view packages = "node_modules/";
    if (const std::size_t at = path.rfind(packages);
        at != std::string_view::npos && (at == 0 || path[at - 1] == '/')) {
        std::string_view rest = path.substr(at + packages.size());
        std::size_t end = rest.find('/');
        if (rest.starts_with('@') && end != std::string_view::npos) end = rest.find('/', end + 1);
        const std::string_view package = rest.substr(0, end);
        // node_modules/.bin holds links named for their commands (npx, npm exec).
        if (!package.empty() && package != "@" && package != ".bin") return std::string(package);
    }
    std::string_view base = baseName(path);
    for (const std::string_view extension : scriptExtensions)
        if (base.size() > extension.size() && base.ends_with(extension)) {
            base.remove_suffix(extension.size());
            break;
        }
    if (among(genericScripts, base)) {
        std::string_view folders = path.substr(0, path.size() - baseName(path).size());
        while (!folders.empty()) {
            const std::string_view folder = baseName(folders);
            if (folder.empty() || folder == "." || folder == ".." || folder == "/") break;
            if (!among(genericFolders, folder)) return std::string(folder);
            folders.remove_suffix(std::min(folders.size(), folder.size() + 1));
            while (!folders.empty() && folders.back() == '/') folders.remove_suffix(1);
        }
    }
    if (base.empty() || base == "." || base == "..") return {};
    return std::string(base);
}

struct Invocation {
    enum class Kind { script, module, inlineCode, none } kind = Kind::none;
    std::string_view value;
};

// What the arguments after the interpreter's name run.
Invocation invocation(const Interpreter& interpreter, std::span<const std::string> arguments)
{
    bool subcommandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const auto next = [&]() -> std::string_view {
            return i + 1 < arguments.size() ? std::string_view(arguments[++i]) : std::string_view();
        };
        if (argument == "--") {
            if (i + 1 < arguments.size()) return {Invocation::Kind::script, arguments[i + 1]};
            return {};
        }
        if (argument.starts_with("--")) {
            const std::string_view name = argument.substr(0, argument.find('='));
            const bool joined = name.size() < argument.size();
            if (among(interpreter.inlineOptions, name)) return {Invocation::Kind::inlineCode, {}};
            if (among(interpreter.valueOptions, name) && !joined) (void)next();
            continue;
        }
        if ((argument.starts_with('-') || (interpreter.shell && argument.starts_with('+'))) && argument.size() > 1) {
            for (std::size_t letter = 1; letter < argument.size(); ++letter) {
                const char option = argument[letter];
                const std::string_view rest = argument.substr(letter + 1);
                if (interpreter.inlineLetters.find(option) != std::string_view::npos)
                    return {Invocation::Kind::inlineCode, {}};
                const bool module = interpreter.moduleLetter.find(option) != std::string_view::npos;
                const bool script = interpreter.scriptLetter.find(option) != std::string_view::npos;
                if (module || script || interpreter.valueLetters.find(option) != std::string_view::npos) {
                    const std::string_view value = rest.empty() ? next() : rest;
                    if (module) return {Invocation::Kind::module, value};
                    if (script) return {Invocation::Kind::script, value};
                    break;
                }
            }
            continue;
        }
        if (argument == "-") return {};
        if (!subcommandSeen && among(interpreter.subcommands, argument)) {
            subcommandSeen = true;
            continue;
        }
        return {Invocation::Kind::script, argument};
    }
    return {};
}

} // namespace

ProgramIdentity identifyProgram(const ProcessEntry& process)
{
    using Role = ProgramIdentity::Role;
    const std::string command = commandName(process);
    const Interpreter* byExecutable = interpreterNamed(baseName(process.executable));
    const Interpreter* byCommand = interpreterNamed(command);
    const Interpreter* interpreter = byCommand ? byCommand : byExecutable;
    if (interpreter == nullptr) {
        if (among(passThroughPrograms, command) || among(passThroughPrograms, process.name))
            return {Role::passThrough, command};
        return {Role::program, command};
    }
    // An interpreter that renamed itself (a process title, exec -a) chose its name.
    if (byCommand == nullptr && !command.empty()) return {Role::program, command};

    // arguments[0] is the interpreter itself.
    const std::span<const std::string> arguments =
        process.arguments.empty() ? std::span<const std::string>() : std::span(process.arguments).subspan(1);
    const Invocation runs = invocation(*interpreter, arguments);
    if (runs.kind == Invocation::Kind::module && !runs.value.empty()) {
        std::string_view module = runs.value;
        if (module.ends_with(".__main__")) module.remove_suffix(std::string_view(".__main__").size());
        return {Role::program, std::string(module)};
    }
    if (runs.kind == Invocation::Kind::script) {
        if (std::string name = scriptName(runs.value); !name.empty())
            return {interpreter->shell ? Role::shellScript : Role::program, std::move(name)};
    }
    if (!interpreter->shell) return {Role::program, command};
    // A shell without a script: its user's, or a runner of what it is handed.
    if (runs.kind == Invocation::Kind::none && process.terminalInput) return {Role::userShell, command};
    return {Role::passThrough, command};
}

std::optional<std::string> agentName(const AgentProcess& agent,
                                     const std::function<bool(const ProcessEntry&)>& endsWalk)
{
    using Role = ProgramIdentity::Role;
    if (const std::optional<std::string> chosen = agent.variable(agentNameVariable);
        chosen && chosen->find_first_not_of(" \t") != std::string::npos)
        return chosen;

    // ancestry[0] is the agent tool itself.
    std::optional<std::string> script;
    std::optional<std::string> userShell;
    std::optional<std::string> shell;
    for (std::size_t i = 1; i < agent.ancestry.size(); ++i) {
        const ProcessEntry& process = agent.ancestry[i];
        if (endsWalk(process)) break;
        ProgramIdentity identity = identifyProgram(process);
        if (identity.name.empty()) continue;
        switch (identity.role) {
        case Role::program: return std::move(identity.name);
        case Role::shellScript: script = std::move(identity.name); break; // the outermost one started the rest
        case Role::userShell: userShell = std::move(identity.name); break;
        case Role::passThrough:
            if (!shell && interpreterNamed(identity.name)) shell = std::move(identity.name);
            break;
        }
        if (userShell) break;
    }
    if (script) return script;
    if (userShell) return userShell;
    return shell;
}

} // namespace host
