#pragma once

#include <string>
#include <string_view>

#include "TerminalContext.hpp"

namespace host {

// Who raised a notification and where, as the notification shows it: the
// program that ran the agent tool and its working directory, with the home
// directory as "~" ("node in ~/src/api"). Falls back to the runtime label
// when the agent's process told nothing. Always displayable text within the
// broker's attribution limits.
std::string attribution(const TerminalContext& context, std::string_view runtimeID, std::string_view home);

// An agent on another machine, behind an ssh client's forward: where it runs
// is all the host knows ("Agent on build-01", "Agent over SSH" when the
// client's arguments name no host).
std::string remoteAttribution(const TerminalContext::RemoteMachine& remote);

// `directory` with `home` written as "~" and, when long, only its last
// components after "…/".
std::string shortDirectory(std::string_view directory, std::string_view home);

} // namespace host
