#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLog.hpp"
#include "ScriptedPlatform.hpp"
#include "ScriptedQueues.hpp"
#include "SocketLimitProbe.hpp"
#include "TestHost.hpp"
#include "broker/BrokerDelegate.hpp"

namespace broker::test {

// A pipe whose both ends the test owns.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const noexcept { return ends_[0]; }
    int writeEnd() const noexcept { return ends_[1]; }
    void write(const Bytes& bytes);
    void closeWriteEnd();
    // Whatever has been written so far, without waiting.
    Bytes available();

private:
    int ends_[2] = {-1, -1};
};

// One broker on the scripted platform, in a temporary HOME. The delegate
// reads `input` and writes `output`; the queues run only when the test says.
class BrokerHarness : public ::testing::Test {
protected:
    BrokerHarness();
    ~BrokerHarness() override;

    // As program entry does: installs the delegate and runs the application,
    // which delivers the two launch callbacks.
    void launch();
    // Launches with `input` on standard input, then closes it.
    void launchWith(const Bytes& input);
    void launchWith(const Message& command) { launchWith(CorvalaneProtocol::frame(command)); }
    // Launches with nothing on standard input and waits for the intake.
    void coldLaunch();

    void startHost(std::vector<HostStep> script);
    // A new delegate (not yet launched) that writes its status to `descriptor`;
    // with `hostConfirms`, run as the host runs it, with a minute to answer.
    // `agentConnection` as the host hands it over beside its confirmation.
    void rebuildDelegateWritingTo(int descriptor, bool hostConfirms = false, int agentConnection = -1);

    // Every whole frame written to standard output; a stray byte fails the test.
    std::vector<Message> outputFrames();
    // Exactly one status frame for `word`, and nothing else on standard output.
    void expectOneStatusFrame(const std::string& word);

    static platform::NotificationResponse click(const std::string& identifier,
                                                std::string action = std::string(platform::defaultActionIdentifier));

    TemporaryHome home;
    // Outlives every thread of the broker that may set a socket's limits.
    SocketLimitProbe socketLimits;
    EventLog log;
    ScriptedQueues queues{log};
    ScriptedApplication application{log, queues};
    ScriptedWorkspace workspace{log};
    std::shared_ptr<ScriptedCentre> centre = std::make_shared<ScriptedCentre>(queues, log);
    Pipe input;
    Pipe output;
    std::unique_ptr<TestHost> host;
    std::shared_ptr<BrokerDelegate> delegate;

private:
    Bytes unread_;
};

// Test values: canonical opaque identifiers of 24 characters (18 bytes).
inline const std::string notificationID = "nT4q-0bWc8Xr1KpL2mQ3sY_z";
inline const std::string nativeGroup = "Gr0up_Of-Threads-24chars";

Message authorizeCommand();
Message presentCommand();
Bytes rawFrame(const std::string& body);

} // namespace broker::test
