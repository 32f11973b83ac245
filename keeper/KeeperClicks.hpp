#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "KeeperTable.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

// Starts a broker for each click, with the click on its descriptor 3, and
// tells when that broker is done with it: the descriptor closed, or `bound`
// passed should the broker hang.
class KeeperClicks {
public:
    // `ended`: the click on the notification `key` has been handled, or
    // could not be handed over.
    KeeperClicks(sys::EventLoop& loop, std::chrono::duration<double> bound,
                 std::function<void(const KeeperTable::Key& key)> ended);
    KeeperClicks(const KeeperClicks&) = delete;
    KeeperClicks& operator=(const KeeperClicks&) = delete;
    ~KeeperClicks();

    void launch(const KeeperTable::Key& key, const protocol::keeper::ClickResponse& click);
    bool empty() const noexcept { return clicks_.empty(); }

private:
    struct Click;
    void end(Click& click);

    sys::EventLoop& loop_;
    std::chrono::duration<double> bound_;
    std::function<void(const KeeperTable::Key&)> ended_;
    std::list<std::unique_ptr<Click>> clicks_;
};

} // namespace keeper
