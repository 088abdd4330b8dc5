#pragma once
// Constants of the tool family: torque units and their decimal
// places, the defaults of the system block's limits and the name lengths.

#include <array>

namespace specs {

inline constexpr int TOR_UNIT_KGFM = 0;
inline constexpr int TOR_UNIT_NM = 1;
inline constexpr int TOR_UNIT_KGFCM = 2;
inline constexpr int TOR_UNIT_INLBS = 3;
inline constexpr int TOR_UNIT_CNM = 4;

inline constexpr int TOR_UNIT_DP_KGFM = 4;
inline constexpr int TOR_UNIT_DP_NM = 3;
inline constexpr int TOR_UNIT_DP_KGFCM = 2;
inline constexpr int TOR_UNIT_DP_INLBS = 2;
inline constexpr int TOR_UNIT_DP_CNM = 1;

// Indexed by unit number.
inline constexpr std::array<int, 5> TOR_UNIT_DPS{TOR_UNIT_DP_KGFM, TOR_UNIT_DP_NM, TOR_UNIT_DP_KGFCM, TOR_UNIT_DP_INLBS,
                                                 TOR_UNIT_DP_CNM};
inline constexpr std::array<const char*, 5> TOR_UNITS{"TOR_UNIT_KGFM", "TOR_UNIT_NM", "TOR_UNIT_KGFCM",
                                                      "TOR_UNIT_INLBS", "TOR_UNIT_CNM"};

// Torques of the system block are in cN.m.
inline constexpr int TOOL_SPEC_SYS_TOR_UNIT = TOR_UNIT_CNM;
inline constexpr int TOOL_SPEC_MAX_TOR_CNM = 1200;
inline constexpr int TOOL_SPEC_MIN_TOR_CNM = 120;
inline constexpr int TOOL_SPEC_MAX_RPM = 940;
inline constexpr int TOOL_SPEC_MIN_RPM = 60;
inline constexpr double TOOL_SPEC_MIN_DELTA_TOR_CNM = 0.7;

inline constexpr int TOOL_SPEC_TOOL_SN_LEN = 20;
inline constexpr int TOOL_SPEC_TOOL_MODEL_LEN = 20;
inline constexpr int TOOL_SPEC_TOOL_NAME_LEN = 20;
inline constexpr int TOOL_SPEC_JOB_NAME_LEN = 12;
inline constexpr int TOOL_SPEC_SEQ_NAME_LEN = 12;
inline constexpr int TOOL_SPEC_STEP_NAME_LEN = 12;
inline constexpr int TOOL_SPEC_JOB_BC_LEN = 100;

inline constexpr int TOOL_SPEC_LEVER_SENS_LO = 55;
inline constexpr int TOOL_SPEC_LEVER_SENS_MI = 45;
inline constexpr int TOOL_SPEC_LEVER_SENS_HI = 15;

// The number replaces the braces.
inline constexpr const char* DEF_JOB_NAME_PATN = "JOB-{}";
inline constexpr const char* DEF_SEQ_NAME_PATN = "SEQ-{}";
inline constexpr const char* DEF_STEP_NAME_PATN = "STEP-{}";

}  // namespace specs
