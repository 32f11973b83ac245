#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Table.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

// What the keeper holds, kept beside its socket so that the keeper that
// comes after a killed one finds what that one showed: the notifications'
// ids die with the keeper's bus connection, and only they let a notification
// be closed again. One line per change, appended with one write, so that a
// kill leaves at most the last line cut short, which a reader ignores; once
// the changes outgrow what is held, the record is written afresh beside the
// old one and renamed over it. The directory is the keeper's private one;
// the file is this user's, mode 0600, and read only when it is a regular
// file within `maximumBytes`.
class Record {
public:
    static constexpr std::size_t maximumBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maximumLineBytes = 2048;

    // `path` empty: nothing is kept. `busAddress`: a record names the bus of
    // its keeper, and one of another bus is not taken.
    Record(std::string path, std::string busAddress);
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // What the record left by the keeper before holds, last word first
    // taken: each notification as last written, without those gone since.
    std::vector<HeldNotification> read() const;
    // Writes `table` as the whole record, replacing whatever was there.
    void rewrite(const Table& table);
    // An entry added or changed, or gone. When the record has grown to many
    // times what `table` holds, it is written afresh from it.
    void held(const HeldNotification& entry, const Table& table);
    void gone(const Table::Key& key, const Table& table);
    // Nothing is held any more, and no keeper after this one needs to know.
    void remove();

private:
    void append(const std::string& line, const Table& table);

    std::string path_;
    std::string busAddress_;
    sys::UniqueFd file_;
    // Lines appended since the record was last written whole.
    std::size_t appended_ = 0;
};

} // namespace keeper
