/*
 * Defines the byte layouts of the tool's parameter blocks as ordered field tables and builds one
 * record object on each of them. The spec table is cut from the front of the system table, so a
 * change to a field up to the cut key alters both layouts. Tables and records are function-local
 * statics: the first call builds them, a record's first call also pulls in its table, and later
 * calls return the same object. What one caller stores in a record is therefore what the next
 * caller finds there.
 */
#include "link/tool_mdata.h"

#include "link/specs.h"
#include "utils/utils.h"

namespace tool_mdata {

// Block 2, packed little-endian; torques in cN.m, speeds in rpm.
const FieldTable& ID2_Sys_fldd() {
  // Order and type codes fix the byte offsets, because the fields are packed without gaps: the two
  // 20-byte texts and the u8 take 41 bytes, so Max_Batt_Temp sits at offset 41. Inserting,
  // removing or retyping an entry shifts everything after it and must keep the total at
  // BLK_SYS_SIZE, 220 bytes.
  static const FieldTable table{
      // identity
      {"Tool_SN", "", "zstr", 20, "", vrng20},
      {"Type_Name", "", "zstr", 20, "", vrng20},
      {"Type_Num", "", "u8", 0, 0},
      // limits
      {"Max_Batt_Temp", "", "i8", 0, 60, vrng_n128_127},
      {"Min_Batt_Temp", "", "i8", 0, 0, vrng_n128_127},
      {"Max_Motor_Temp", "", "i8", 0, 80, vrng_n128_127},
      {"Min_Motor_Temp", "", "i8", 0, 0, vrng_n128_127},
      {"Max_Mos_Temp", "", "i8", 0, 80, vrng_n128_127},
      {"Min_Mos_Temp", "", "i8", 0, 0, vrng_n128_127},
      {"Max_Vin", "", "u16", 0, 350},
      {"Min_Vin", "", "u16", 0, 280},
      {"Max_Vin2", "Max_Vin2", "u16", 0, 175},
      {"Min_Vin2", "Min_Vin2", "u16", 0, 145},
      {"Max_Current", "", "u16", 0, 2000},
      {"Max_Rev_Current", "", "u16", 0, 2000},
      {"Max_Motor_RPM", "", "u8", 0, 25},
      {"Motor_Gearbox", "", "u16", 0, 2652},
      {"Max_RPM_Slope", "", "u16", 0, 2000},
      {"Max_HQ_Torque", "", "u16", 0, 1320},
      {"Max_Torque", "", "u16", 0, specs::TOOL_SPEC_MAX_TOR_CNM},
      {"Max_RPM", "", "u16", 0, specs::TOOL_SPEC_MAX_RPM},
      {"Min_Torque", "", "u16", 0, specs::TOOL_SPEC_MIN_TOR_CNM},
      {"Min_RPM", "", "u16", 0, specs::TOOL_SPEC_MIN_RPM},
      // control gains
      {"Pgain", "", "u16", 0, 2000},
      {"Igain", "", "u16", 0, 200},
      {"Pgain2", "", "u16", 0, 2000},
      {"Igain2", "", "u16", 0, 200},
      {"Pgain3", "", "u16", 0, 2000},
      {"Igain3", "", "u16", 0, 200},
      // lever and push sensor thresholds, torque ADC zero
      {"AD_TrqADC_Zero", "", "u16", 0, 0, vrng4095},
      {"AD_Trigger_Press", "", "u16", 0, 1770, vrng4095},
      {"AD_Trigger_Release", "", "u16", 0, 1520, vrng4095},
      {"AD_Trigger_PushDw", "", "u16", 0, 1770},
      {"AD_Trigger_PushUp", "", "u16", 0, 1520},
      // torque calibration table: torques ...
      {"s32TrqAry0", "", "i32", 0, -13200, vrng_n13200_13200},
      {"s32TrqAry1", "", "i32", 0, -10327, vrng_n13200_13200},
      {"s32TrqAry2", "", "i32", 0, 0, vrng_n13200_13200},
      {"s32TrqAry3", "", "i32", 0, 10327, vrng_n13200_13200},
      {"s32TrqAry4", "", "i32", 0, 13200, vrng_n13200_13200},
      {"s32TrqAry5", "s32TrqAry5", "i32", 0, 0},
      {"s32TrqAry6", "s32TrqAry6", "i32", 0, 0},
      {"s32TrqAry7", "s32TrqAry7", "i32", 0, 0},
      {"s32TrqAry8", "s32TrqAry8", "i32", 0, 0},
      {"s32TrqAry9", "s32TrqAry9", "i32", 0, 0},
      {"s32TrqAry10", "s32TrqAry10", "i32", 0, 0},
      // ... and their ADC readings
      {"s32TrqADCAry0", "", "i32", 0, 558, vrng4095},
      {"s32TrqADCAry1", "", "i32", 0, 839, vrng4095},
      {"s32TrqADCAry2", "", "i32", 0, 1850, vrng4095},
      {"s32TrqADCAry3", "", "i32", 0, 2861, vrng4095},
      {"s32TrqADCAry4", "", "i32", 0, 3142, vrng4095},
      {"s32TrqADCAry5", "s32TrqADCAry5", "i32", 0, 0},
      {"s32TrqADCAry6", "s32TrqADCAry6", "i32", 0, 0},
      {"s32TrqADCAry7", "s32TrqADCAry7", "i32", 0, 0},
      {"s32TrqADCAry8", "s32TrqADCAry8", "i32", 0, 0},
      {"s32TrqADCAry9", "s32TrqADCAry9", "i32", 0, 0},
      {"s32TrqADCAry10", "s32TrqADCAry10", "i32", 0, 0},
      // motor speed table
      {"s32M120MotRPM0", "s32M120MotRPM0", "i32", 0, 0},
      {"s32M120MotRPM1", "s32M120MotRPM1", "i32", 0, 0},
      {"s32M120MotRPM2", "s32M120MotRPM2", "i32", 0, 0},
      {"s32M120MotRPM3", "s32M120MotRPM3", "i32", 0, 0},
      {"s32M120MotRPM4", "s32M120MotRPM4", "i32", 0, 0},
      {"s32M120MotRPM5", "s32M120MotRPM5", "i32", 0, 0},
      {"u16M120PwmCnt0", "u16M120PwmCnt0", "u16", 0, 0},
      {"u16M120PwmCnt1", "u16M120PwmCnt1", "u16", 0, 0},
      {"u16M120PwmCnt2", "u16M120PwmCnt2", "u16", 0, 0},
      {"u16M120PwmCnt3", "u16M120PwmCnt3", "u16", 0, 0},
      {"u16M120PwmCnt4", "u16M120PwmCnt4", "u16", 0, 0},
      {"u16M120PwmCnt5", "u16M120PwmCnt5", "u16", 0, 0},
  };
  return table;
}

const FieldTable& Spec_fldd() {
  // The copy runs through Igain3 inclusive: 41 bytes of identity, 33 of limits and 12 of gains
  // give the 86 of BLK_SPEC_SIZE. A field added before that key would lengthen the spec as well as
  // block 2.
  static const FieldTable table = utils::copy_until_key(ID2_Sys_fldd(), QString(SPEC_LAST_KEY));
  return table;
}

// Block 6: the fastening counters.
const FieldTable& ID6_Mt_fldd() {
  // Two u32 counters of 4 bytes each make up the 8 bytes of BLK_MT_SIZE.
  static const FieldTable table{
      {"Total_Cnt", "", "u32", 0, 0},
      {"Total_Trq_Cnt", "", "u32", 0, 0},
  };
  return table;
}

MemData& id2_sys_md() {
  // One instance serves all connections, so take the values out before another connection's data
  // is decoded into it.
  static MemData md(ID2_Sys_fldd());
  return md;
}

MemData& spec_md() {
  // A separate object from the block 2 record, although its fields are the same as the first 29
  // there.
  static MemData md(Spec_fldd());
  return md;
}

MemData& id6_mt_md() {
  static MemData md(ID6_Mt_fldd());
  return md;
}

const FieldDesc* find_fld(const FieldTable& table, const QString& key) {
  // Linear scan with an exact, case-sensitive match; the first hit wins. The pointer refers into
  // the caller's table, so that table must outlive it, as the static ones here do.
  for (const auto& e : table)
    if (e.key == key) return &e;
  // Reached for a key outside the given table: AD_TrqADC_Zero is found in ID2_Sys_fldd but not in
  // Spec_fldd, which ends just before it.
  return nullptr;
}

}  // namespace tool_mdata
