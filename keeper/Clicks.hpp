#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "Table.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

// Starts a broker for each click, with the click on its descriptor 3, and
// tells when that broker is done with it: the descriptor closed, or `bound`
// passed should the broker hang.
class Clicks {
public:
    // `ended`: the click on the notification `key` has been handled, or
    // could not be handed over.
    Clicks(sys::EventLoop& loop, std::chrono::duration<double> bound,
                 std::function<void(const Table::Key& key)> ended);
    Clicks(const Clicks&) = delete;
    Clicks& operator=(const Clicks&) = delete;
    ~Clicks();

    void launch(const Table::Key& key, const protocol::keeper::ClickResponse& click);
    bool empty() const noexcept { return clicks_.empty(); }

private:
    struct Click;
    void end(Click& click);

    sys::EventLoop& loop_;
    std::chrono::duration<double> bound_;
    std::function<void(const Table::Key&)> ended_;
    std::list<std::unique_ptr<Click>> clicks_;
};

} // namespace keeper
