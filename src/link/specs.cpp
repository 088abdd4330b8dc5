#include "link/specs.h"

// Everything of this unit is a compile-time constant.
static_assert(specs::TOR_UNIT_DPS[specs::TOOL_SPEC_SYS_TOR_UNIT] == specs::TOR_UNIT_DP_CNM);
