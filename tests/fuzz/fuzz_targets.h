#pragma once
// The parsers that take outside input, each as one fuzz target: libFuzzer
// drives them in the fuzz build (scripts/fuzz.sh), and the replay test feeds
// them every file of their seed corpus (tests/fuzz/corpus/<name>/) in the
// normal build, so that every input that once crashed stays a test.
//
// A target returns normally for any input it handles (refused input
// included) and aborts when an invariant of the parser breaks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // also the corpus folder
  TargetFn run;
};

// Frame splitting of the tool stream and parse_ccmd on what it cuts.
int frames(const std::uint8_t* data, std::size_t size);
// MemData::loads on every field table of the tool blocks and the message
// bodies; the first byte picks the table.
int mdata(const std::uint8_t* data, std::size_t size);
// The spec catalogue loader on a file's content.
int speccfg(const std::uint8_t* data, std::size_t size);
// The settings loader on a file's content.
int jsonconf(const std::uint8_t* data, std::size_t size);
// strfmtd: the text before the first zero byte is the pattern, the rest
// gives the values.
int strfmt(const std::uint8_t* data, std::size_t size);
// The debug console history loader on a file's content.
int history(const std::uint8_t* data, std::size_t size);
// The parameter-set reader on a file's content.
int paramset(const std::uint8_t* data, std::size_t size);
// The service history's line reader on a file's content (what an import reads).
int journal(const std::uint8_t* data, std::size_t size);
// The CSV writer of the history export: rows cut from the input at byte 0x1E,
// their cells at 0x1F, so that a cell may hold any other byte.
int csv(const std::uint8_t* data, std::size_t size);
// The calibration report on the points and the last run given as one JSON
// document, as the history's lines hold them.
int calreport(const std::uint8_t* data, std::size_t size);

// The import of the old JSON-lines service history, line by line.
int history_import(const std::uint8_t* data, std::size_t size);

const std::vector<Target>& targets();

}  // namespace fuzz
