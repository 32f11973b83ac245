#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "protocol/KeeperMessages.hpp"

namespace keeper {

// Why the keeper refused its most recent notifications, for the host to ask:
// a broker's status frame carries no reason.
class Refusals {
public:
    static constexpr std::size_t remembered = 256;

    // Notes `answer` when it refuses the host's notification `identifier`.
    void note(const std::string& identifier, const Message& answer)
    {
        const protocol::keeper::ShowAnswer verdict = protocol::keeper::checkShowAnswer(answer);
        const auto* refused = std::get_if<protocol::keeper::Refused>(&verdict);
        if (refused == nullptr) return;
        if (reasons_.size() == remembered) reasons_.pop_front();
        reasons_.emplace_back(identifier, refused->reason);
    }

    std::optional<std::string> reasonFor(const std::string& identifier) const
    {
        for (auto at = reasons_.rbegin(); at != reasons_.rend(); ++at)
            if (at->first == identifier) return at->second;
        return std::nullopt;
    }

private:
    std::deque<std::pair<std::string, std::string>> reasons_;
};

} // namespace keeper
