/*
 * Gives a test its own HOME directory and a scripted host listening on the protocol's Unix socket.
 * One thread takes connections one after another, reads a single framed request from each, records
 * it and acts out the script step for that connection. Its waits for a client or for a release
 * also watch for a stop, so that the thread can be joined. The temporary HOME has to be set up
 * before the host is built, because the host binds to a path whose directory must already exist.
 */
#include "TestHost.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "system/FileHandle.hpp"

namespace broker::test {

TemporaryHome::TemporaryHome()
{
    if (const char* home = std::getenv("HOME")) previous_ = home;
    // mkdtemp replaces the X characters in place, so it needs a writable array.
    char pattern[] = "/tmp/cvb-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    // The path is asked for after HOME has changed, so one built from HOME lands in the temporary
    // directory. bind would not create the missing directories itself.
    std::filesystem::create_directories(std::filesystem::path(CorvalaneProtocol::socketPath()).parent_path());
}

TemporaryHome::~TemporaryHome()
{
    if (previous_)
        ::setenv("HOME", previous_->c_str(), 1);
    else
        ::unsetenv("HOME");
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

void writeAll(int descriptor, const Bytes& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE.
        // After a partial send, say 6 of 10 bytes, the next round sends the remaining 4 from
        // offset 6.
        const ssize_t put = ::send(descriptor, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        written += static_cast<std::size_t>(put);
    }
}

} // namespace

TestHost::TestHost(EventLog& log, std::vector<HostStep> script)
    : log_(log), script_(std::move(script)), path_(CorvalaneProtocol::socketPath())
{
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra 1 counts the terminating zero: with Linux's 108-byte sun_path, the longest path
    // accepted has 107 characters.
    if (listener_ < 0 || path_.size() + 1 > sizeof address.sun_path) throw std::runtime_error("socket failed");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    // bind fails if the path already exists, hence the unlink before it. Listening begins before
    // the thread does, so a client can connect as soon as the constructor returns.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0)
        throw std::runtime_error("bind or listen failed");
    thread_ = std::thread([this] { serve(); });
}

TestHost::~TestHost()
{
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TestHost::stop()
{
    {
        std::lock_guard lock(mutex_);
        // A repeated call, such as the destructor's after an explicit stop, has nothing left to
        // do.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    released_.notify_all();
    // The notification reaches a thread waiting in holdThenReply, the byte one that sits in poll.
    // Nothing reads the byte, so the pipe stays readable and later waits end at once too.
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    // This comes after the join because the serving thread uses listener_ without a lock.
    stopListening();
}

void TestHost::release()
{
    {
        std::lock_guard lock(mutex_);
        release_ = true;
    }
    released_.notify_all();
}

std::vector<Message> TestHost::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestHost::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t TestHost::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

void TestHost::stopListening()
{
    if (listener_ < 0) return;
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
}

bool TestHost::waitReadable(int descriptor)
{
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // A stop wins over a ready descriptor. Any event on the descriptor counts, including a
        // hang-up, which the next read sees as end of stream.
        if (ready < 0 || (watched[1].revents & POLLIN)) return false;
        if (watched[0].revents) return true;
    }
}

void TestHost::serve()
{
    for (std::size_t served = 0;; ++served) {
        if (listener_ < 0 || !waitReadable(listener_)) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        // With a script of two steps, the third connection gets the status "failed".
        const HostStep step = served < script_.size() ? script_[served] : HostStep::status("failed");
        serveConnection(connection, step);
        ::close(connection);
    }
}

void TestHost::serveConnection(int connection, const HostStep& step)
{
    if (!waitReadable(connection)) return;
    Message message;
    try {
        sys::FileHandle handle(connection);
        std::optional<Message> read = CorvalaneProtocol::readFrame(handle);
        if (!read) return;
        message = std::move(*read);
    } catch (...) {
        // An exception that left the serving thread would terminate the whole test program.
        log_.record("host got an unreadable request");
        return;
    }
    const auto operation = message.find("operation");
    const std::string name =
        operation != message.end() && operation->is_string() ? operation->get<std::string>() : std::string("?");
    {
        // Stored before any reply goes out, so once a client has its answer the test can see the
        // request.
        std::lock_guard lock(mutex_);
        requests_.push_back(message);
    }
    log_.record("host got " + name);

    // Closing the listener before the reply means that a client reconnecting after its answer
    // finds no host.
    if (step.stopListeningFirst) stopListening();
    switch (step.kind) {
    case HostStep::Kind::closeWithoutReply:
        return;
    case HostStep::Kind::silence: {
        // Until the client closes its end (or the test stops the host).
        char byte;
        while (waitReadable(connection) && ::read(connection, &byte, 1) > 0) {
        }
        return;
    }
    case HostStep::Kind::holdThenReply: {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_ || stopping_; });
        // A stop without a release closes the connection unanswered. release_ stays set, so an
        // early release lets this step reply without waiting.
        if (!release_) return;
        break;
    }
    case HostStep::Kind::reply:
        break;
    }
    writeAll(connection, CorvalaneProtocol::frame(step.reply));
}

} // namespace broker::test
