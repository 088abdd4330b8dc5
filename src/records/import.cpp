/*
 * Reads history entries from a JSON-lines device in blocks of 64 KiB, gathers each line across
 * block borders, and hands the entries that parse to a sink while counting the rest as skipped.
 */
#include "records/import.h"

#include "utils/safefile.h"

#include <cstring>

namespace records {

std::optional<HistoryEntry> history_from_line(QByteArrayView line) {
  const QByteArrayView t = line.trimmed();
  // The depth is checked on the raw text before the parser runs; the parser is told not to throw,
  // so bad JSON comes back as discarded.
  if (t.isEmpty() || !utils::json_depth_error(t).isEmpty()) return std::nullopt;
  const ojson j = ojson::parse(t.begin(), t.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return history_from_json(j);
}

ImportCount read_history_lines(QIODevice& in, const std::function<void(const HistoryEntry&)>& sink, qint64 max_line) {
  ImportCount n;
  QByteArray line;
  bool too_long = false;
  // Closes one line, whatever became of it, and resets the state for the next; a blank line
  // changes neither count.
  const auto finish = [&] {
    if (too_long) ++n.skipped;
    else if (!line.trimmed().isEmpty()) {
      if (const auto e = history_from_line(line)) {
        sink(*e);
        ++n.imported;
      } else {
        ++n.skipped;
      }
    }
    line.clear();
    too_long = false;
  };
  char buf[64 * 1024];
  for (;;) {
    const qint64 got = in.read(buf, sizeof buf);
    if (got <= 0) break;
    const char* p = buf;
    const char* end = buf + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      const char* stop = nl ? nl : end;
      if (!too_long) {
        // A line of exactly max_line bytes still passes. Beyond that the gathered part is dropped
        // and further bytes are ignored up to the line feed, so memory stays bounded and the line
        // counts as one skip.
        if (line.size() + (stop - p) > max_line) {
          too_long = true;
          line.clear();
        } else {
          line.append(p, stop - p);
        }
      }
      if (!nl) break;
      finish();
      p = nl + 1;
    }
  }
  finish();  // a last line without its line feed (cut by a crash, or whole)
  return n;
}

}  // namespace records
