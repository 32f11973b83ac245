#pragma once

// The broker's executable is three programs: the broker the host starts for
// a command, the session's notification keeper (started by a broker that
// found none), and the broker the keeper starts for a click. What the keeper
// and a click broker are started with.
namespace keeper {

inline constexpr const char* keeperMode = "--notification-keeper";
inline constexpr const char* clickMode = "--notification-response";
// The keeper's descriptors: its listening socket and its lock file.
inline constexpr int keeperListeningDescriptor = 3;
inline constexpr int keeperLockDescriptor = 4;
// A click broker's descriptor: the click, then held open until it ends.
inline constexpr int clickDescriptor = 3;

} // namespace keeper
