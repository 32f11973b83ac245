#include "CorvalaneNotify.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/AgentMessages.hpp"
#include "protocol/Utf8.hpp"
#include "system/FileHandle.hpp"
#include "system/Guard.hpp"

namespace notify {

using protocol::Outcome;

namespace {

Outcome outcomeFor(int argc, char** argv)
{
    // Positions alone decide: exactly "--title" TITLE "--summary" SUMMARY.
    if (argc != 5 || std::strcmp(argv[1], "--title") != 0 || std::strcmp(argv[3], "--summary") != 0) return Outcome::failed;

    const char* environment = std::getenv(std::string(CorvalaneProtocol::runtimeEnvironment).c_str());
    if (environment == nullptr) return Outcome::unavailable;
    const std::optional<std::string> runtimeID = CorvalaneProtocol::validOpaqueID(std::string_view(environment));
    if (!runtimeID) return Outcome::unavailable;

    // Arguments are bytes; the request is JSON, which carries only well-formed UTF-8.
    const protocol::NotifyRequest request{*runtimeID, protocol::unicode::repairedUtf8(argv[2]),
                                          protocol::unicode::repairedUtf8(argv[4])};
    return CorvalaneProtocol::sendLocalRequest(protocol::encode(request));
}

} // namespace

int CorvalaneNotify::exitStatus(Outcome outcome) noexcept
{
    switch (outcome) {
    case Outcome::delivered: return 0;
    case Outcome::unavailable: return 2;
    case Outcome::failed: return 1;
    }
    return 1;
}

void CorvalaneNotify::main(int argc, char** argv)
{
    // A closed standard output must not hide the exit status behind SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // Nothing is reported: the word and the exit status are the whole report.
    // What throws (out of memory, most likely) leaves the word "failed".
    Outcome outcome = Outcome::failed;
    (void)sys::guarded("the request", {}, [&] { outcome = outcomeFor(argc, argv); });
    // Nothing else can be told when this fails; the exit status still carries the outcome.
    (void)sys::guarded("the word", {}, [&] {
        const std::string line = std::string(protocol::toWord(outcome)) + "\n";
        sys::FileHandle output = sys::FileHandle::standardOutput();
        output.write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    });
    std::exit(exitStatus(outcome));
}

} // namespace notify
