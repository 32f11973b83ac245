/*
 * Hands each click to a process of its own over a socket pair and watches the kept end until the
 * peer closes it or a timer runs out. launch() lists a record, spawns, sends the click as one
 * frame and registers both event sources. A failed step and either source lead to end(), which
 * drops the record and then reports its key.
 */
#include "Clicks.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/socket.h>

#include "KeeperProcess.hpp"
#include "SelfSpawn.hpp"

extern char** environ;

namespace keeper {

struct Clicks::Click {
    // The record's own place in clicks_, for erasing without a search; list iterators stay valid
    // while other clicks come and go.
    std::list<std::unique_ptr<Click>>::iterator self;
    Table::Key key;
    sys::UniqueFd descriptor;
    sys::EventSource io;
    sys::EventSource bound;
};

Clicks::Clicks(sys::EventLoop& loop, std::chrono::duration<double> bound,
                           std::function<void(const Table::Key&)> ended)
    : loop_(loop), bound_(bound), ended_(std::move(ended))
{
}

Clicks::~Clicks() = default;

void Clicks::launch(const Table::Key& key, const protocol::keeper::ClickResponse& response)
{
    clicks_.push_front(std::make_unique<Click>());
    Click& click = *clicks_.front();
    click.self = clicks_.begin();
    click.key = key;

    // The broker reads the click on its descriptor 3 and holds it open until
    // it ends: the end of the click's handling.
    int ends[2];
    bool started = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    if (started) {
        click.descriptor.reset(ends[0]);
        // Closed with this block: a copy kept here would hide the broker's exit, as our end would
        // see no end of file.
        const sys::UniqueFd brokers(ends[1]);
        started = spawnSelf(clickMode, {brokers.get()}, environ);
    }
    if (started) {
        const Bytes bytes = CorvalaneProtocol::frame(protocol::keeper::encode(response));
        // A partly sent frame counts as failure, since nothing sends the rest later.
        started = ::send(click.descriptor.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                  static_cast<ssize_t>(bytes.size());
    }
    if (started) {
        try {
            click.io = loop_.addIo(click.descriptor.get(), EPOLLIN, [this, &click](std::uint32_t) {
                std::uint8_t ignored[64];
                const ssize_t got = ::recv(click.descriptor.get(), ignored, sizeof ignored, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) return;
                end(click);
            });
            click.bound = loop_.addTimer(std::chrono::duration_cast<std::chrono::microseconds>(bound_),
                                         [this, &click] { end(click); });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    // So `ended_` may run before launch() returns.
    if (!started) end(click);
}

void Clicks::end(Click& click)
{
    const Table::Key key = click.key;
    const auto self = click.self;
    // end() may run inside a callback of these very sources, so they and the record are released
    // later, the sources ahead of the descriptor they watch.
    loop_.releaseLater(std::move(click.io));
    loop_.releaseLater(std::move(click.bound));
    loop_.releaseLater(std::shared_ptr<Click>(std::move(*self)));
    clicks_.erase(self);
    ended_(key);
}

} // namespace keeper
