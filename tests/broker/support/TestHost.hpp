#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.hpp"
#include "protocol/CorvalaneProtocol.hpp"

namespace broker::test {

// A fresh HOME for the test process (the socket client reads $HOME on every
// call), with the host's socket directory in it. Set before any thread starts.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    std::optional<std::string> previous_;
};

// What the host does with one connection, after reading its request.
struct HostStep {
    enum class Kind {
        reply,             // answers with `reply`
        closeWithoutReply, // hangs up
        silence,           // never answers; waits until the client gives up
        holdThenReply,     // answers with `reply` once the test calls release()
    };
    Kind kind = Kind::reply;
    Message reply;
    // Stops listening before answering, so later connections find no host.
    bool stopListeningFirst = false;

    static HostStep status(const std::string& word) { return {Kind::reply, CorvalaneProtocol::statusResponse(protocol::parseOutcome(word).value())}; }
    static HostStep message(Message reply) { return {Kind::reply, std::move(reply)}; }
    static HostStep hangUp() { return {Kind::closeWithoutReply, {}}; }
    static HostStep silent() { return {Kind::silence, {}}; }
    static HostStep held(const std::string& word)
    {
        return {Kind::holdThenReply, CorvalaneProtocol::statusResponse(protocol::parseOutcome(word).value())};
    }
    // Answers, but only after closing the socket to every later connection.
    static HostStep lastAnswer(const std::string& word)
    {
        return {Kind::reply, CorvalaneProtocol::statusResponse(protocol::parseOutcome(word).value()), true};
    }
};

// The host application's socket side, on a thread of its own, listening at
// CorvalaneProtocol::socketPath(). Connections are served one at a time, in
// order, following the script; past its end each request is answered "failed".
// Each request read is logged as "host got <operation>".
class TestHost {
public:
    TestHost(EventLog& log, std::vector<HostStep> script);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    std::vector<Message> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const;
    void release();
    // Closes every connection and joins the thread.
    void stop();

private:
    void serve();
    void serveConnection(int connection, const HostStep& step);
    // False when stopped while waiting.
    bool waitReadable(int descriptor);
    void stopListening();

    EventLog& log_;
    std::vector<HostStep> script_;
    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool stopping_ = false;
    std::vector<Message> requests_;
    std::size_t connections_ = 0;
    std::thread thread_;
};

} // namespace broker::test
