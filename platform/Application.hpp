#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ActivationPolicy : int { regular = 0, accessory = 1, prohibited = 2 };

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    // Something the platform ran for the application, on the main thread or
    // a background one, threw; called on the main thread.
    virtual void applicationDidCatchFailure() {}
};

// Another application, as the running-application lookup reports it.
struct RunningApplication {
    std::string bundleIdentifier;
};

// The process's one application object.
class Application {
public:
    virtual ~Application() = default;
    virtual void setDelegate(ApplicationDelegate* delegate) = 0;
    // Runs the event loop on the calling (main) thread; delivers
    // applicationWillFinishLaunching, then applicationDidFinishLaunching.
    virtual void run() = 0;
    // Ends the application. There is no veto: the process ends, so nothing
    // after the call runs, on this thread or any other.
    [[noreturn]] virtual void terminate() = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Lets `application` become active; the caller does not activate it itself.
    virtual void yieldActivationToApplication(const RunningApplication& application) = 0;
};

// The running-application lookup.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) = 0;
};

} // namespace platform
