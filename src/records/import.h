#pragma once
// Reading the old JSON-lines history (history.jsonl) into the store: line by
// line, so a file of any size is read in bounded memory.

#include "records/history.h"

#include <QIODevice>

#include <functional>

namespace records {

struct ImportCount {
  qint64 imported = 0;
  qint64 skipped = 0;  // cut, invalid or not an entry
};

// Hands every entry of the lines of `in` to `sink`; a line longer than
// `max_line` bytes is skipped whole. Empty lines are not counted.
ImportCount read_history_lines(QIODevice& in, const std::function<void(const HistoryEntry&)>& sink,
                               qint64 max_line = 1024 * 1024);

// An entry from one line of the file; nullopt when it is not one.
std::optional<HistoryEntry> history_from_line(QByteArrayView line);

}  // namespace records
