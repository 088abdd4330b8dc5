#pragma once
// Torque and time conversions in exact decimal arithmetic: a text typed by the
// operator becomes an integer in units of 10^-dp, truncated toward zero.

#include <QString>

#include <optional>

inline constexpr int CFG_TOR_UNIT_DP = 2;
inline constexpr int CFG_TOR_UNIT_BASE = 100;
inline constexpr int APP_TOR_UNIT_DP = 3;
inline constexpr int APP_TOR_UNIT_BASE = 1000;

// Empty when the text is not a decimal number or the result does not fit.
std::optional<qint64> trans_float_to_int(const QString& text, int dp);
// N.m text to the wire integer, N.m x 1000.
std::optional<qint64> trans_to_comm_tor(const QString& text);
// As trans_float_to_int, but empty also when the truncation would drop a
// digit other than 0: what a button sends is exactly what the operator sees.
std::optional<qint64> exact_float_to_int(const QString& text, int dp);
