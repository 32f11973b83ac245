#include "CorvalaneNotify.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/Utf8.hpp"
#include "system/FileHandle.hpp"

namespace {

std::string outcomeFor(int argc, char** argv)
{
    // Positions alone decide: exactly "--title" TITLE "--summary" SUMMARY.
    if (argc != 5 || std::strcmp(argv[1], "--title") != 0 || std::strcmp(argv[3], "--summary") != 0) return "failed";

    const char* environment = std::getenv(std::string(CorvalaneProtocol::runtimeEnvironment).c_str());
    if (environment == nullptr) return "unavailable";
    const std::optional<std::string> runtimeID = CorvalaneProtocol::validOpaqueID(std::string_view(environment));
    if (!runtimeID) return "unavailable";

    Message request = Message::object();
    request["version"] = CorvalaneProtocol::version;
    request["operation"] = "notify";
    request["runtime_id"] = *runtimeID;
    // Arguments are bytes; the request is JSON, which carries only well-formed UTF-8.
    request["title"] = unicode::repairedUtf8(argv[2]);
    request["summary"] = unicode::repairedUtf8(argv[4]);
    return CorvalaneProtocol::sendLocalRequest(request);
}

} // namespace

int CorvalaneNotify::exitStatus(const char* outcome) noexcept
{
    if (std::strcmp(outcome, "delivered") == 0) return 0;
    if (std::strcmp(outcome, "unavailable") == 0) return 2;
    return 1;
}

void CorvalaneNotify::main(int argc, char** argv)
{
    // A closed standard output must not hide the exit status behind SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    std::string outcome = "failed";
    try {
        outcome = outcomeFor(argc, argv);
    } catch (...) {
        // Out of memory, most likely; the word says it failed.
    }
    const std::string line = outcome + "\n";
    try {
        sys::FileHandle output = sys::FileHandle::standardOutput();
        output.write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    } catch (...) {
        // Nothing else can be told; the exit status still carries the outcome.
    }
    std::exit(exitStatus(outcome.c_str()));
}
