#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// What the host's KWin scripts share: the private copy KWin loads, the
// shipped text read within a bound, and a plugin name of this process's own.

// The script file KWin loads, private to this user, removed with this object.
class KWinScriptFile {
public:
    explicit KWinScriptFile(const std::string& text);
    ~KWinScriptFile();
    KWinScriptFile(const KWinScriptFile&) = delete;
    KWinScriptFile& operator=(const KWinScriptFile&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// A shipped script, at most 64 KiB; nothing when it cannot be read.
std::optional<std::string> readKWinScript(const std::filesystem::path& path);

// A name no other loaded script of this host has: `prefix`, the pid, a count.
std::string kwinPluginName(std::string_view prefix);

} // namespace host
