#pragma once
// The spec catalogue "spec.cfg": one comma-separated line per tool series with
// the series' number, name, count of torque calibration points and the values
// of the spec part of the tool's system parameter block.

inline constexpr int MIN_RNG_CAL_NUM = 1;  // least calibration points of a series
inline constexpr int MAX_RNG_CAL_NUM = 4;  // most points; also the first (highest) point number
inline constexpr int LEN_SERIAL_NAME = 20;  // column width of Series_Name
