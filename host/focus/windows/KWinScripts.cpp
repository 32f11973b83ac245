/*
 * Gives KWin scripts a temporary file that lives as long as its object, a bounded read of the
 * shipped text, and plugin names that do not repeat within the process.
 */
#include "KWinScripts.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>

#include <fcntl.h>
#include <unistd.h>

#include "system/FileHandle.hpp"
#include "system/UniqueFd.hpp"

namespace host {

namespace {

constexpr std::size_t scriptBytes = 64 * 1024;
std::atomic<unsigned> loadedScripts{0};

} // namespace

KWinScriptFile::KWinScriptFile(const std::string& text)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern =
        std::string(runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp") + "/corvalane-kwin-XXXXXX.js";
    // The 3 is the length of the kept suffix .js. The call writes the chosen name back into
    // pattern and creates the file for its owner alone.
    sys::UniqueFd file(::mkostemps(pattern.data(), 3, O_CLOEXEC));
    if (!file) return;
    path_ = pattern;
    try {
        sys::FileHandle(file.get()).write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception&) {
        ::unlink(path_.c_str());
        // An empty path is how callers learn of a failure, and it keeps the destructor from
        // unlinking again.
        path_.clear();
    }
}

KWinScriptFile::~KWinScriptFile()
{
    if (!path_.empty()) ::unlink(path_.c_str());
}

std::optional<std::string> readKWinScript(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than allowed is asked for, so 65536 bytes pass and a longer file shows itself
    // by filling the buffer.
    std::string text(scriptBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > scriptBytes) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string kwinPluginName(std::string_view prefix)
{
    return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(loadedScripts.fetch_add(1));
}

} // namespace host
