/*
 * Plays the platform's application, workspace and notification centre for the broker, and keeps
 * what it was asked so that a test can read it back. Requests to the centre are counted or stored
 * first and then answered from the script through callBack, which picks the thread the handler
 * runs on. Recorded state is guarded by its object's mutex, which is released before a handler, a
 * delegate or a queue is called. The script fields have no lock, so a test should set them before
 * the broker makes the call that reads them.
 */
#include "ScriptedPlatform.hpp"

#include <memory>

namespace broker::test {

void ScriptedApplication::setDelegate(platform::ApplicationDelegate* delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void ScriptedApplication::run()
{
    platform::ApplicationDelegate* delegate;
    {
        // The pointer is copied out so that the mutex is free while the callbacks run; they may
        // call terminate or setActivationPolicy, which lock the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    if (!delegate) return;
    // Both callbacks share one unit, so a terminate in the first skips the second, and
    // runAsProcess absorbs the ProcessEnded it throws.
    queues_.runAsProcess([delegate] {
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    });
}

void ScriptedApplication::terminate()
{
    {
        std::lock_guard lock(mutex_);
        ++terminateCount_;
    }
    log_.record("terminate");
    // Throwing unwinds the broker's frames up to runAsProcess, so the count and the log entry have
    // to be made first.
    throw ProcessEnded{};
}

void ScriptedApplication::setActivationPolicy(platform::ActivationPolicy policy)
{
    {
        std::lock_guard lock(mutex_);
        policies_.push_back(policy);
    }
    log_.record("activation policy " + std::to_string(static_cast<int>(policy)));
}

void ScriptedApplication::yieldActivationToApplication(const platform::RunningApplication& application)
{
    {
        std::lock_guard lock(mutex_);
        yields_.push_back(application.bundleIdentifier);
    }
    log_.record("yield " + application.bundleIdentifier);
}

int ScriptedApplication::terminateCount() const
{
    std::lock_guard lock(mutex_);
    return terminateCount_;
}

std::vector<platform::ActivationPolicy> ScriptedApplication::activationPolicies() const
{
    std::lock_guard lock(mutex_);
    return policies_;
}

std::vector<std::string> ScriptedApplication::yields() const
{
    std::lock_guard lock(mutex_);
    return yields_;
}

std::vector<platform::RunningApplication>
ScriptedWorkspace::runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier)
{
    log_.record("terminal lookup " + bundleIdentifier);
    if (bundleIdentifier != terminalIdentifier) return {};
    // With terminals at 2 the result is two equal entries, at 0 it is empty. The count must not be
    // negative, as the cast would turn it into a huge size.
    return std::vector<platform::RunningApplication>(static_cast<std::size_t>(terminals), {bundleIdentifier});
}

void ScriptedCentre::setDelegate(platform::UserNotificationCenterDelegate* delegate)
{
    {
        std::lock_guard lock(mutex_);
        delegate_ = delegate;
    }
    log_.record("centre delegate installed");
}

void ScriptedCentre::callBack(std::function<void()> calls)
{
    // Callers must have released mutex_ by now: the first case runs the handler inline, and a
    // handler that calls back into the centre would otherwise lock the same mutex twice.
    switch (handlerThread) {
    case HandlerThread::caller:
        calls();
        return;
    case HandlerThread::other:
        queues_.spawnThread(std::move(calls));
        return;
    case HandlerThread::heldByTest: {
        // Held calls are not counted as busy work, so runUntilIdle can return true while they wait
        // here.
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(calls));
        return;
    }
    }
}

void ScriptedCentre::getNotificationSettings(std::function<void(platform::NotificationSettings)> completionHandler)
{
    {
        std::lock_guard lock(mutex_);
        ++settingsQueries_;
    }
    // The statuses are copied into the closure, so changing the script later leaves a held or
    // running answer as it was. Two entries call the handler twice, and an empty list never calls
    // it.
    callBack([statuses = settingsStatuses, handler = std::move(completionHandler)] {
        for (const std::int64_t status : statuses)
            handler(platform::NotificationSettings{status});
    });
}

void ScriptedCentre::requestAuthorization(
    platform::AuthorizationOptions options,
    std::function<void(bool, std::optional<platform::NotificationError>)> completionHandler)
{
    {
        std::lock_guard lock(mutex_);
        authorizationRequests_.push_back({options, std::this_thread::get_id()});
    }
    callBack([grants = grants, handler = std::move(completionHandler)] {
        for (const Grant& grant : grants)
            handler(grant.granted, grant.error);
    });
}

void ScriptedCentre::addNotificationRequest(
    platform::NotificationRequest request,
    std::function<void(std::optional<platform::NotificationError>)> completionHandler)
{
    {
        std::lock_guard lock(mutex_);
        addedRequests_.push_back(std::move(request));
    }
    callBack([results = addResults, handler = std::move(completionHandler)] {
        for (const auto& result : results)
            handler(result);
    });
}

void ScriptedCentre::confirmAdded()
{
    log_.record("confirm added");
    std::lock_guard lock(mutex_);
    ++confirmations_;
}

void ScriptedCentre::abandonAdded()
{
    log_.record("abandon added");
}

int ScriptedCentre::confirmations() const
{
    std::lock_guard lock(mutex_);
    return confirmations_;
}

platform::UserNotificationCenterDelegate* ScriptedCentre::delegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_;
}

int ScriptedCentre::settingsQueries() const
{
    std::lock_guard lock(mutex_);
    return settingsQueries_;
}

std::vector<AuthorizationRequest> ScriptedCentre::authorizationRequests() const
{
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::vector<platform::NotificationRequest> ScriptedCentre::addedRequests() const
{
    std::lock_guard lock(mutex_);
    return addedRequests_;
}

bool ScriptedCentre::touched() const
{
    std::lock_guard lock(mutex_);
    // Neither setDelegate nor confirmAdded or abandonAdded makes this true.
    return settingsQueries_ != 0 || !authorizationRequests_.empty() || !addedRequests_.empty();
}

void ScriptedCentre::releaseHeld()
{
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        // Swapping the list out starts each held call once; a call held after this point goes into
        // the emptied list and waits for the next release.
        held.swap(held_);
    }
    for (auto& calls : held)
        queues_.spawnThread(std::move(calls));
}

void ScriptedCentre::deliverResponse(platform::NotificationResponse response)
{
    // The delegate is looked up when the unit runs, not when it is posted, so one installed in
    // between still gets the response. The centre is captured as a plain pointer and must outlive
    // both the queued unit and the completion handler.
    queues_.mainQueue().async([this, response = std::move(response)] {
        platform::UserNotificationCenterDelegate* target = delegate();
        if (!target) return;
        target->didReceiveNotificationResponse(*this, response, [this] {
            {
                std::lock_guard lock(mutex_);
                ++responseCompletions_;
            }
            log_.record("completion handler");
        });
    });
}

int ScriptedCentre::responseCompletions() const
{
    std::lock_guard lock(mutex_);
    return responseCompletions_;
}

std::vector<platform::PresentationOptions> ScriptedCentre::askHowToPresent()
{
    // Shared, so a handler kept for later cannot dangle; later calls are not counted.
    auto answers = std::make_shared<std::vector<platform::PresentationOptions>>();
    // A delegate that answers inline once gives one entry; with no delegate the result is empty.
    if (platform::UserNotificationCenterDelegate* target = delegate())
        target->willPresentNotification(
            *this, platform::Notification{},
            [answers](platform::PresentationOptions options) { answers->push_back(options); });
    return *answers;
}

} // namespace broker::test
