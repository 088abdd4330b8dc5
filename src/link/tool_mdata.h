#pragma once
// The tool's parameter blocks: the system block (block 2), its spec prefix and
// the maintenance block (block 6), with the record instances that every
// connection shares.

#include "link/mdata.h"
#include "link/valrng.h"

namespace tool_mdata {

inline constexpr int BLK_SYS_SIZE = 220;
inline constexpr int BLK_MT_SIZE = 8;
inline constexpr int BLK_SPEC_SIZE = 86;

// The spec is block 2 up to and including this key.
inline constexpr const char* SPEC_LAST_KEY = "Igain3";

// Ranges of the tables (for "zstr" fields, of the text length).
inline constexpr ValueRange vrng20{20};
inline constexpr ValueRange vrng_n128_127{-128, 127};
inline constexpr ValueRange vrng4095{4095};
inline constexpr ValueRange vrng_n13200_13200{-13200, 13200};

const FieldTable& ID2_Sys_fldd();  // 68 fields, BLK_SYS_SIZE bytes
const FieldTable& Spec_fldd();     // first 29 fields of ID2_Sys_fldd, BLK_SPEC_SIZE bytes
const FieldTable& ID6_Mt_fldd();   // 2 fields, BLK_MT_SIZE bytes

// Shared instances, built on first use; they hold what was last decoded or set.
MemData& id2_sys_md();
MemData& spec_md();
MemData& id6_mt_md();

// The table entry of `key`, or nullptr.
const FieldDesc* find_fld(const FieldTable& table, const QString& key);

}  // namespace tool_mdata
