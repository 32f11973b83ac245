#include "Record.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "protocol/BusString.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/KeeperMessages.hpp"

namespace keeper {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is the system's monotonic clock: its readings mean the
// same in the next keeper, until the machine restarts (and the runtime
// directory with it).
std::int64_t ticks(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

Clock::time_point fromTicks(std::int64_t count)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(count)));
}

// A line is a JSON array: ["bus", address] first, then ["held", server, id,
// request identifier, thread, terminal, expires, unconfirmed until or null]
// and ["gone", server, id]. JSON keeps every field on its one line.
std::string line(const Message& fields)
{
    return fields.dump(-1, ' ', false, Message::error_handler_t::replace) + '\n';
}

std::string heldLine(const HeldNotification& entry)
{
    return line(Message::array({"held", entry.server, entry.serverID, entry.requestIdentifier, entry.thread,
                                entry.terminal, ticks(entry.expires),
                                entry.unconfirmedUntil ? Message(ticks(*entry.unconfirmedUntil)) : Message(nullptr)}));
}

std::string goneLine(const Table::Key& key)
{
    return line(Message::array({"gone", key.first, key.second}));
}

bool shortText(const Message& value)
{
    return value.is_string() && value.get_ref<const std::string&>().size() <= 512;
}

std::optional<Table::Key> keyOf(const Message& fields)
{
    if (!fields[1].is_string() || !protocol::bus_string::isUniqueName(fields[1].get_ref<const std::string&>()) ||
        !fields[2].is_number_unsigned() || fields[2].get<std::uint64_t>() == 0 ||
        fields[2].get<std::uint64_t>() > UINT32_MAX)
        return std::nullopt;
    return Table::Key{fields[1].get<std::string>(), fields[2].get<std::uint32_t>()};
}

std::optional<HeldNotification> heldOf(const Message& fields)
{
    if (fields.size() != 8) return std::nullopt;
    const auto key = keyOf(fields);
    if (!key || !fields[3].is_string() || !CorvalaneProtocol::validOpaqueID(fields[3].get_ref<const std::string&>()) ||
        !shortText(fields[4]) || !fields[5].is_string() || !fields[6].is_number_integer() ||
        !(fields[7].is_null() || fields[7].is_number_integer()))
        return std::nullopt;
    const std::string& terminal = fields[5].get_ref<const std::string&>();
    if (!terminal.empty() && !protocol::keeper::validTerminalApplication(terminal)) return std::nullopt;
    HeldNotification entry;
    entry.server = key->first;
    entry.serverID = key->second;
    entry.requestIdentifier = fields[3].get<std::string>();
    entry.thread = fields[4].get<std::string>();
    entry.terminal = terminal;
    entry.expires = fromTicks(fields[6].get<std::int64_t>());
    entry.inherited = true;
    if (fields[7].is_number_integer()) entry.unconfirmedUntil = fromTicks(fields[7].get<std::int64_t>());
    return entry;
}

// The whole of `descriptor`, or nothing when it is too big or cannot be read.
std::optional<std::string> contents(int descriptor)
{
    std::string text;
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        if (text.size() + static_cast<std::size_t>(got) > Record::maximumBytes) return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

bool writeAll(int descriptor, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(descriptor, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

Record::Record(std::string path, std::string busAddress)
    : path_(std::move(path)), busAddress_(std::move(busAddress))
{
}

std::vector<HeldNotification> Record::read() const
{
    if (path_.empty()) return {};
    // Not a link, not a FIFO that would hold the keeper, not another's file.
    const sys::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        static_cast<std::size_t>(status.st_size) > maximumBytes)
        return {};
    const std::optional<std::string> text = contents(file.get());
    if (!text) return {};

    std::map<Table::Key, HeldNotification> held;
    // Oldest first, as the table held them: a notification moves to the end
    // when another request's takes its place, not when it is confirmed.
    std::map<Table::Key, std::size_t> order;
    std::size_t sequence = 0;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t end = text->find('\n', start);
        // An unfinished last line is the write a kill cut short.
        if (end == std::string::npos) break;
        const std::string_view piece(text->data() + start, end - start);
        start = end + 1;
        if (piece.size() > maximumLineBytes) continue;
        const Message fields = Message::parse(piece, nullptr, false);
        if (!fields.is_array() || fields.empty() || !fields[0].is_string()) continue;
        const std::string& kind = fields[0].get_ref<const std::string&>();
        if (first) {
            // A record of another bus (the same name by a hash collision) is not this keeper's.
            if (kind != "bus" || fields.size() != 2 || fields[1] != busAddress_) return {};
            first = false;
        } else if (kind == "held") {
            if (auto entry = heldOf(fields)) {
                const Table::Key key{entry->server, entry->serverID};
                const auto known = held.find(key);
                if (known == held.end() || known->second.requestIdentifier != entry->requestIdentifier)
                    order[key] = ++sequence;
                held[key] = std::move(*entry);
            }
        } else if (kind == "gone" && fields.size() == 3) {
            if (const auto key = keyOf(fields)) {
                held.erase(*key);
                order.erase(*key);
            }
        }
    }
    std::multimap<std::size_t, HeldNotification> sorted;
    for (auto& [key, entry] : held) sorted.emplace(order[key], std::move(entry));
    std::vector<HeldNotification> entries;
    for (auto& [position, entry] : sorted) entries.push_back(std::move(entry));
    return entries;
}

void Record::rewrite(const Table& table)
{
    if (path_.empty()) return;
    std::string text = line(Message::array({"bus", busAddress_}));
    for (const HeldNotification& entry : table.entries()) text += heldLine(entry);
    // Written whole beside the old record, then put in its place: a kill
    // meanwhile leaves the old one as it was.
    const std::string fresh = path_ + ".new";
    sys::UniqueFd file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || !writeAll(file.get(), text) || ::rename(fresh.c_str(), path_.c_str()) != 0) {
        (void)::unlink(fresh.c_str());
        // What cannot be kept is not kept half: the next keeper finds none.
        (void)::unlink(path_.c_str());
        file_.reset();
        return;
    }
    file_ = std::move(file);
    appended_ = 0;
}

void Record::held(const HeldNotification& entry, const Table& table)
{
    append(heldLine(entry), table);
}

void Record::gone(const Table::Key& key, const Table& table)
{
    append(goneLine(key), table);
}

void Record::append(const std::string& text, const Table& table)
{
    if (path_.empty()) return;
    if (!file_ || ++appended_ > 1024 + 2 * table.size()) return rewrite(table);
    struct stat status {};
    if (::fstat(file_.get(), &status) != 0) return rewrite(table);
    // One write, so that a kill cuts at most this line short. A write that
    // fell short (a full file system) is taken back, or the record written afresh.
    const ssize_t wrote = ::write(file_.get(), text.data(), text.size());
    if (wrote == static_cast<ssize_t>(text.size())) return;
    if (::ftruncate(file_.get(), status.st_size) != 0) rewrite(table);
}

void Record::remove()
{
    if (path_.empty()) return;
    file_.reset();
    (void)::unlink(path_.c_str());
}

} // namespace keeper
