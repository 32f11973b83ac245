#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "EventLog.hpp"
#include "ScriptedQueues.hpp"
#include "platform/Application.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace broker::test {

// Records what the broker asks of its application. terminate counts and ends
// the scripted process: it throws ProcessEnded, and from then on the queues
// run no broker work, as after the real process's exit.
class ScriptedApplication final : public platform::Application {
public:
    ScriptedApplication(EventLog& log, ScriptedQueues& queues) : log_(log), queues_(queues) {}

    void setDelegate(platform::ApplicationDelegate* delegate) override;
    // Delivers the two launch callbacks and returns; the test runs the queues.
    void run() override;
    [[noreturn]] void terminate() override;
    void setActivationPolicy(platform::ActivationPolicy policy) override;
    void yieldActivationToApplication(const platform::RunningApplication& application) override;

    int terminateCount() const;
    std::vector<platform::ActivationPolicy> activationPolicies() const;
    std::vector<std::string> yields() const;

private:
    EventLog& log_;
    ScriptedQueues& queues_;
    mutable std::mutex mutex_;
    platform::ApplicationDelegate* delegate_ = nullptr;
    int terminateCount_ = 0;
    std::vector<platform::ActivationPolicy> policies_;
    std::vector<std::string> yields_;
};

// Answers the running-application lookup with `terminals` instances of the
// terminal, and with none for any other identifier.
class ScriptedWorkspace final : public platform::Workspace {
public:
    static constexpr const char* terminalIdentifier = "org.gnome.Terminal";

    explicit ScriptedWorkspace(EventLog& log) : log_(log) {}

    std::vector<platform::RunningApplication>
    runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) override;

    int terminals = 1;

private:
    EventLog& log_;
};

// Where the centre calls its completion handlers.
enum class HandlerThread {
    caller,     // inline, on the thread that made the call
    other,      // on a thread of its own
    heldByTest, // kept until the test calls releaseHeld(), then on a thread of its own
};

inline void PrintTo(HandlerThread thread, std::ostream* out)
{
    *out << (thread == HandlerThread::caller  ? "on the calling thread"
             : thread == HandlerThread::other ? "on another thread"
                                              : "held by the test");
}

// Names a (case, handler thread) test parameter: "<case>_OnCallingThread".
struct CaseOnThreadName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == HandlerThread::caller ? "_OnCallingThread" : "_OnOtherThread");
    }
};

struct Grant {
    bool granted = true;
    std::optional<platform::NotificationError> error;
};

struct AuthorizationRequest {
    platform::AuthorizationOptions options;
    std::thread::id thread;
};

// Each entry of a result list is one call of the handler, so two entries
// call it twice. The script is read on the calling thread at call time.
class ScriptedCentre final : public platform::UserNotificationCenter {
public:
    ScriptedCentre(ScriptedQueues& queues, EventLog& log) : queues_(queues), log_(log) {}

    std::vector<std::int64_t> settingsStatuses{platform::authorization_status::authorized};
    std::vector<Grant> grants{Grant{}};
    std::vector<std::optional<platform::NotificationError>> addResults{std::nullopt};
    HandlerThread handlerThread = HandlerThread::other;

    void setDelegate(platform::UserNotificationCenterDelegate* delegate) override;
    void getNotificationSettings(std::function<void(platform::NotificationSettings)> completionHandler) override;
    void requestAuthorization(
        platform::AuthorizationOptions options,
        std::function<void(bool, std::optional<platform::NotificationError>)> completionHandler) override;
    void
    addNotificationRequest(platform::NotificationRequest request,
                           std::function<void(std::optional<platform::NotificationError>)> completionHandler) override;
    void confirmAdded() override;
    void abandonAdded() override;
    int confirmations() const;

    platform::UserNotificationCenterDelegate* delegate() const;
    int settingsQueries() const;
    std::vector<AuthorizationRequest> authorizationRequests() const;
    std::vector<platform::NotificationRequest> addedRequests() const;
    // Any call that reaches the service beyond installing the delegate.
    bool touched() const;

    // Runs the handler calls held back under HandlerThread::heldByTest.
    void releaseHeld();

    // As the platform does after a click: the response callback, on the main queue.
    void deliverResponse(platform::NotificationResponse response);
    int responseCompletions() const;
    // Asks the delegate how to show a notification; the options of each handler call.
    std::vector<platform::PresentationOptions> askHowToPresent();

private:
    void callBack(std::function<void()> calls);

    ScriptedQueues& queues_;
    EventLog& log_;
    mutable std::mutex mutex_;
    platform::UserNotificationCenterDelegate* delegate_ = nullptr;
    int settingsQueries_ = 0;
    std::vector<AuthorizationRequest> authorizationRequests_;
    std::vector<platform::NotificationRequest> addedRequests_;
    std::vector<std::function<void()>> held_;
    int responseCompletions_ = 0;
    int confirmations_ = 0;
};

} // namespace broker::test
