/*
 * Holds the application's texts as one static table and turns it into other shapes. Data runs in
 * two stages: glos_src() copies the table into an ordered JSON object of key to array of texts,
 * and flatten_glos_src() walks such an object, which may also hold nested groups, and collects it
 * in a FlatGlos whose keys are joined paths. The table itself is flat, so groups only come from a
 * source built elsewhere. Order is kept through both stages, and a key met twice keeps its first
 * place but takes its last texts. A source of the wrong shape ends in a GlosSrcError, not in a
 * partial result.
 */
#include "i18n/glossrc.h"

#include "base/debug.h"

#include <iterator>

namespace {

// Column 0 English, 1 Traditional Chinese, 2 Simplified Chinese. "\n" is a
// real line break inside a text; rich texts use Qt's HTML subset. One row a
// line, however long, so that a row reads as the table it is.
// clang-format off
const GlosRow GLOS_ROWS[] = {
    {"MB_NORM", {"Notification", "通知", "通知"}},
    {"MB_INFO", {"Information", "訊息", "讯息"}},
    {"MB_WARN", {"Warning", "警告", "警告"}},
    {"MB_ALERT", {"Alert", "注意", "注意"}},
    {"MB_QUES", {"Question", "詢問", "询问"}},
    {"OK", {"OK"}},
    {"FACTORY_RESET", {"Factory Reset", "恢復出廠設定", "恢复出厂设置"}},
    {"CANCEL", {"Cancel", "取消", "取消"}},
    {"CONFIRM", {"Confirm", "確認", "确认"}},
    {"CLEAR", {"Clear", "清除", "清除"}},
    {"UPDATE", {"Update", "更新", "更新"}},
    {"ERROR", {"ERROR", "發生錯誤", "发生错误"}},
    {"DELETE", {"Delete", "刪除", "删除"}},
    {"SAVE", {"Save", "儲存", "保存"}},
    {"QUIT", {"Quit", "離開", "离开"}},
    {"STOP", {"Stop", "停止", "停止"}},
    {"STOPPING", {"Stopping...", "停止中...", "停止中..."}},
    {"CLOSE", {"Close", "關閉", "关闭"}},
    {"COPY_SPEC", {"Copy Spec", "複製規格", "复制规格"}},
    {"CONN_SEL", {"Tool Conn", "工具連線", "工具连线"}},
    {"BAUDRATE", {"Baud Rate", "鮑率", "波特率"}},
    {"CONNECT", {"Connect", "連線", "连接"}},
    {"DISCONNECT", {"Disconnect", "中斷連線", "断开连接"}},
    {"CONN_FAIL", {"Connection failed", "連線失敗", "连线失败"}},
    {"FINISH", {"Finish", "完成", "完成"}},
    {"COM_UNCONNECTED", {"Serial port not connected", "未連接序列埠", "未连接串口"}},
    {"UNSET", {"Unset", "未設定", "未设置"}},
    {"OUT_RNG", {"Out of range", "超出範圍", "超出范围"}},
    {"READ_ERR", {"Read failed", "讀取失敗", "读取失败"}},
    {"WRITE_ERR", {"Write failed", "寫入失敗", "写入失败"}},
    {"PLS_PSWD", {"Password", "密碼", "密码"}},
    {"OPEN_SPEC", {"Edit Config", "編輯設定檔", "编辑设定档"}},
    {"RELOAD_SPEC", {"Reload Config", "重新載入設定檔", "重新载入设定档"}},
    {"READ", {"Read", "讀取", "读取"}},
    {"READING", {"Reading", "讀取中", "读取中"}},
    {"WRITE", {"Write", "寫入", "写入"}},
    {"WRITING", {"Writing", "寫入中", "写入中"}},
    {"START", {"Start", "開始", "开始"}},
    {"STOP", {"Stop", "停止", "停止"}},
    {"IMMED_STOP", {"Immediately Stop", "立即停止", "立即停止"}},
    {"NORM_STOP", {"Normal Stop", "正常停止", "正常停止"}},
    {"STOP_MOTOR", {"Stop Motor", "停止馬達", "停止马达"}},
    {"SET", {"Set", "設定", "设置"}},
    {"TOOL", {"Tool", "工具", "工具"}},
    {"SERIES", {"Series", "系列", "系列"}},
    {"MODEL", {"Model", "型號", "型号"}},
    {"SN", {"Serial No", "序號", "序列号"}},
    {"FASN_CNT", {"Fastening Count", "鎖附次數", "锁附次数"}},
    {"CUM_CNT", {"Cumulative Count", "累計次數", "累计次数"}},
    {"TOT_CNT", {"Total Count", "總次數", "总次数"}},
    {"SP", {"Speed (rpm)", "轉速 (rpm)", "转速 (rpm)"}},
    {"TOR", {"Torque", "扭力", "扭力"}},
    {"MOT_POLE", {"Motor Pole", "馬達極數", "马达极数"}},
    {"MOT_INV", {"Motor Inverse", "馬達反向", "马达反向"}},
    {"VER", {"Version", "版本", "版本"}},
    {"FW_VER", {"Firmware Version", "韌體版本", "固件版本"}},
    {"PCB_VER", {"MCB Version", "主控板版本", "主控板版本"}},
    {"LCD_VER", {"LCD Version", "螢幕版本", "屏幕版本"}},
    {"SPEC", {"Spec", "規格", "规格"}},
    {"COL_MARK", {"", "", ""}},
    {"COL_NAME", {"Name", "名稱", "名称"}},
    {"COL_DEF", {"Setting", "設定值", "设定值"}},
    {"COL_VAL", {"Read", "讀取值", "读取值"}},
    {"CALI_TASK", {"Cal. Tasks", "校正任務", "校准任务"}},
    {"LEVER_FULL", {"Lever Cal.", "壓板校正", "压板校准"}},
    {"PUSH_FULL", {"Push Cal.", "下壓校正", "下压校准"}},
    {"LEVER_LOOSEN", {"Lever Loosen", "壓板放開", "压板放开"}},
    {"PUSH_LOOSEN", {"Push Loosen", "下壓放開", "下压放开"}},
    {"SP_PWM", {"Speed PWM", "轉速PWM", "转速PWM"}},
    {"CALI_MEAS", {"Cal. Intercept", "校正截距", "校准截距"}},
    {"TAR_TOR", {"Target Trq.", "目標扭力", "目标扭力"}},
    {"CALI_NO", {"Cal. No.", "校正點", "校准点"}},
    {"MEAS_TOR", {"Meas.", "量測", "量测"}},
    {"MEAS_TOR_NO", {"Meas. {no}", "量測 {no}", "量测 {no}"}},
    {"AVG_TOR", {"Avg. Trq.", "平均扭力", "平均扭力"}},
    {"AVG", {"Avg.", "平均", "平均"}},
    {"CALI_NO_TORS", {"Calibration Measured Torques", "校正點量測扭力", "校准点量测扭力"}},
    {"CALI_PROC", {"Cal. Process", "校正行程", "校准行程"}},
    {"REV_ANG", {"Rev. Angle", "反轉角度", "反转角度"}},
    {"FASN_TOR", {"Fasten Trq.", "鎖附扭力", "锁附扭力"}},
    {"DELAY", {"Delay (sec)", "延遲 (秒)", "延迟 (秒)"}},
    {"TOR_OFS", {"Joint Offset", "接合補償", "接合补偿"}},
    {"AUTO_REV_ANG", {"Auto Rev. Ang. ", "自動反轉角度 ", "自动反转角度 "}},
    {"PROC_CNT", {"Run Count", "執行次數", "执行次数"}},
    {"CURR_RUN_CNT", {"Current Running Proc", "目前執行次數", "当前执行次数"}},
    {"NOLIM", {"No limit", "無限制", "无限制"}},
    {"CALI_FIG_TITLE", {"Curve Calibration Points Distribution Diagram", "曲線校正點分佈圖", "曲线校准点分布图"}},
    // Parameter sets of the tools.
    {"PSET_SAVE", {"Save parameter set…", "儲存參數組…", "保存参数组…"}},
    {"PSET_COMPARE", {"Compare with parameter set…", "與參數組比對…", "与参数组比对…"}},
    {"PSET_RESTORE", {"Restore parameter set…", "還原參數組…", "还原参数组…"}},
    {"PSET_COMPARE_TITLE", {"Compare with parameter set", "與參數組比對", "与参数组比对"}},
    {"PSET_RESTORE_TITLE", {"Restore parameter set", "還原參數組", "还原参数组"}},
    {"PSET_FILES", {"Parameter sets", "參數組", "参数组"}},
    {"PSET_COL_TOOL", {"Tool value", "工具數值", "工具数值"}},
    {"PSET_COL_FILE", {"File value", "檔案數值", "文件数值"}},
    {"PSET_FILE", {"File: {file}", "檔案：{file}", "文件：{file}"}},
    {"PSET_DIFF_ONE", {"1 field differs", "1 個欄位不同", "1 个字段不同"}},
    {"PSET_DIFF_COUNT", {"{count} fields differ", "{count} 個欄位不同", "{count} 个字段不同"}},
    {"PSET_NO_DIFF", {"No differences: the tool holds this parameter set", "無差異：工具數值與參數組相同", "无差异：工具数值与参数组相同"}},
    {"PSET_RESTORE_NOTE", {"Confirm writes the spec fields of the set to the tool; calibration values are not written", "確認後將參數組的規格欄位寫入工具，校正數值不會寫入", "确认后将参数组的规格字段写入工具，校准数值不会写入"}},
    {"PSET_SAVED", {"Parameter set saved:\n{file}", "參數組已儲存：\n{file}", "参数组已保存：\n{file}"}},
    {"PSET_SAVE_FAILED", {"Saving the parameter set failed:\n{file}\n{why}", "儲存參數組失敗：\n{file}\n{why}", "保存参数组失败：\n{file}\n{why}"}},
    {"PSET_BACKUP_FAILED", {"Backup of the tool failed, nothing was sent to the tool:\n{file}\n{why}", "工具備份失敗，未傳送至工具：\n{file}\n{why}", "工具备份失败，未发送至工具：\n{file}\n{why}"}},
    {"PSET_FILE_REFUSED", {"Parameter set {file} refused: {problem}. Nothing was sent to the tool", "參數組 {file} 無法使用：{problem}。未傳送至工具", "参数组 {file} 无法使用：{problem}。未发送至工具"}},
    {"PSET_SERIES_OTHER", {"The parameter set is for series {file}, the tool is of series {tool}. Restore it anyway?", "參數組屬於系列 {file}，工具為系列 {tool}。仍要還原嗎？", "参数组属于系列 {file}，工具为系列 {tool}。仍要还原吗？"}},
    {"PSET_HELD_DROPPED", {"The spec of tool {tool} came too late to be backed up: nothing was sent to the tool", "工具 {tool} 的規格讀取太慢，無法備份：未傳送至工具", "工具 {tool} 的规格读取太慢，无法备份：未发送至工具"}},
    {"PSET_NOT_READ", {"The tool's spec has not been read yet", "尚未讀取工具規格", "尚未读取工具规格"}},
    {"PSET_ERR_READ", {"the file cannot be read ({why})", "無法讀取檔案 ({why})", "无法读取文件 ({why})"}},
    {"PSET_ERR_JSON", {"not valid JSON ({why})", "不是有效的 JSON ({why})", "不是有效的 JSON ({why})"}},
    {"PSET_ERR_NOT_SET", {"not a parameter set", "不是參數組檔案", "不是参数组文件"}},
    {"PSET_ERR_NEWER", {"written by a newer program {ver} (this is {ours})", "由較新版程式 {ver} 寫入 (本程式為 {ours})", "由较新版程序 {ver} 写入 (本程序为 {ours})"}},
    {"PSET_ERR_FORMAT", {"format version {ver}, this program reads version {ours}", "格式版本 {ver}，本程式讀取版本 {ours}", "格式版本 {ver}，本程序读取版本 {ours}"}},
    {"PSET_ERR_ENTRY", {"entry {entry} is missing or of the wrong type", "項目 {entry} 缺少或類型錯誤", "项目 {entry} 缺少或类型错误"}},
    {"PSET_ERR_SIZE", {"a block of {size} bytes, the tool's block has {ours}", "區塊為 {size} 個位元組，工具區塊為 {ours}", "区块为 {size} 个字节，工具区块为 {ours}"}},
    {"PSET_ERR_MISSING", {"field {field} is missing", "缺少欄位 {field}", "缺少字段 {field}"}},
    {"PSET_ERR_UNKNOWN", {"field {field} is not in the tool's block", "欄位 {field} 不在工具區塊中", "字段 {field} 不在工具区块中"}},
    {"PSET_ERR_TYPE_INT", {"{field} = {value} is not a whole number", "{field} = {value} 不是整數", "{field} = {value} 不是整数"}},
    {"PSET_ERR_TYPE_TEXT", {"{field} = {value} is not a text", "{field} = {value} 不是文字", "{field} = {value} 不是文字"}},
    {"PSET_ERR_RANGE", {"{field} = {value} is out of range {lo} ~ {hi}", "{field} = {value} 超出範圍 {lo} ~ {hi}", "{field} = {value} 超出范围 {lo} ~ {hi}"}},
    {"PSET_ERR_TEXT_LONG", {"{field} = {value} is longer than {max} bytes", "{field} = {value} 超過 {max} 個位元組", "{field} = {value} 超过 {max} 个字节"}},
    {"PSET_ERR_SERIES", {"series {series} is not in the spec catalogue", "系列 {series} 不在參數設定檔中", "系列 {series} 不在参数设定档中"}},
    {"PSET_ERR_NAME", {"{field} = {value} is not 1 to 20 letters, digits, \"_\", \".\" or \"-\"", "{field} = {value} 不是 1 到 20 個英文字母、數字、\"_\"、\".\" 或 \"-\"", "{field} = {value} 不是 1 到 20 个英文字母、数字、\"_\"、\".\" 或 \"-\""}},
    {"PSET_WHY_NO_DATA_DIR", {"there is no user data folder", "沒有使用者資料夾", "没有用户数据文件夹"}},
    {"PSET_WHY_NO_FOLDER", {"the folder cannot be created", "無法建立資料夾", "无法创建文件夹"}},
    {"PSET_WHY_NO_FILE", {"no such file", "檔案不存在", "文件不存在"}},
    {"PSET_WHY_NO_NAME", {"no free file name", "沒有可用的檔名", "没有可用的文件名"}},
    {"PSET_WHY_PRUNED", {"the file is gone after pruning", "整理後檔案已不存在", "整理后文件已不存在"}},
    {"PSET_WHY_NOT_READ", {"the tool's block has not been read", "尚未讀取工具參數區塊", "尚未读取工具参数区块"}},
    {"LOAD_SPECCFG_ERROR", {"Failed to load spec config", "載入參數設定檔發生錯誤", "载入参数设定档发生错误"}},
    {"CONN_DISCONNECTED", {"Tool {conn} is disconnected", "工具連線 {conn} 已斷線", "工具连线 {conn} 已断线"}},
    {"DATA_UPDATE_OK", {"{data} update successful", "{data}更新成功", "{data}更新成功"}},
    {"DATA_SET_OK", {"{data} set successful", "{data}設定成功", "{data}设置成功"}},
    {"FACTORY_RESET_OK", {"Factory reset done", "已恢復出廠設定", "已恢复出厂设置"}},
    {"CALIBRATING", {"Calibrating", "校正中", "校准中"}},
    {"CALI_DONE", {"<h3>SUCCESS</h3>Tool {tool}\n[{task}] calibration finished.", "<h3>完成</h3>工具 {tool}\n[{task}] 校正完成。", "<h3>完成</h3>工具 {tool}\n[{task}] 校准完成。"}},
    {"CALI_FAIL", {"<h3>ERRL：{err}</h3>{msg}\nTool {tool}\n[{task}] calibration failed.", "<h3>錯誤碼：{err}</h3>{msg}\n工具 {tool}\n[{task}] 校正回應錯誤。", "<h3>错误码：{err}</h3>{msg}\n工具 {tool}\n[{task}] 校正回应错误。"}},
    {"DESC", {"<h4>Note:</h4><ul style=\"font-size:11pt;margin-left:-26px\"><li>All torque units are in <span style=\"font-weight:bold;color:green\">N.m</span>.</li><li>All torque setting parameters are specified as actual <span style=\"font-weight:bold;color:green\">torque × 100</span>.</li></ul>", "<h4>注意：</h4><ul style=\"font-size:11pt;margin-left:-26px\"><li>所有扭力單位皆為 <span style=\"font-weight:bold;color:green\">牛頓.公尺</span>。</li><li>規格參數中的扭力皆為 <span style=\"font-weight:bold;color:green\">實際扭力值 x 100</span>。</li></ul>", "<h4>注意：</h4><ul style=\"font-size:11pt;margin-left:-26px\"><li>所有扭力单位皆为 <span style=\"font-weight:bold;color:green\">牛顿.米</span>。</li><li>规格参数中的扭力皆为 <span style=\"font-weight:bold;color:green\">实际扭力值 x 100</span>。</li></ul>"}},
    {"ERR_CALI_MEAS_ADC4080", {"CalPntErr_ADC4080", "正轉扭力ADC超過4080", "正转扭力ADC超过4080"}},
    {"ERR_CALI_MEAS_ADC15", {"CalPntErr_ADC15", "反轉扭力ADC低於15", "反转扭力ADC低于15"}},
    {"ERR_CALI_MEAS_MORE_THAN_PREV", {"CalPntErr_MoreThanPre", "扭力ADC超過上個校正點", "扭力ADC超过上个校正点"}},
    {"ERR_CALI_MEAS_CAL_NUM_OVERRNG", {"CalPntErr_Cal_Num_Not1_4", "Cal_Num校正點不是1~4", "Cal_Num校正点不是1~4"}},
    {"ERR_CALI_TASK_PRESS_500_3500", {"CalPntErr_PRESS_500_3500", "壓板全壓ADC超出500~3500", "压板全压ADC超出500~3500"}},
    {"ERR_CALI_TASK_RELEASE_500_3500", {"CalPntErr_RELEASE_500_3500", "壓板全放ADC超出500~3500", "压板全放ADC超出500~3500"}},
    {"ERR_CALI_TASK_PRESS_RELEASE_DELTA_100", {"CalPntErr_PRE_REL_Delta100", "壓板壓放ADC差值小於100", "压板压放ADC差值小于100"}},
    {"ERR_CALI_TASK_PWM_HWERR", {"CalPntErr_PWM_HWErr", "PWM空轉觸發硬體保護", "PWM空转触发硬体保护"}},
    {"ERR_CALI_HW_BAT_TEMP", {"CalPntErr_BattTemp", "電池溫度異常E39-BATT-TEMP", "电池温度异常E39-BATT-TEMP"}},
    {"ERR_CALI_HW_MOT_TEMP", {"CalPntErr_MotorTemp", "馬達溫度異常E02-MOT-TEMP", "马达温度异常E02-MOT-TEMP"}},
    {"ERR_CALI_HW_MOS_TEMP", {"CalPntErr_MosTemp", "MOS溫度異常E38-MOS-TEMP", "MOS温度异常E38-MOS-TEMP"}},
    {"ERR_CALI_HW_CUR_HIGH", {"CalPntErr_CurrHigh", "電流過高E01-CURR-HI", "电流过高E01-CURR-HI"}},
    {"ERR_CALI_HW_CUR_HW_PROTECT", {"CalPntErr_CurrHW_PROTECT", "硬體電流保護E04-PEAK_CURR", "硬体电流保护E04-PEAK_CURR"}},
    {"ERR_CALI_HW_DEAD_LOCK", {"CalPntErr_DeadLock", "堵轉錯誤E06-DEADLOCK", "堵转错误E06-DEADLOCK"}},
    {"ERR_CALI_HW_VBUS_HIGH", {"CalPntErr_VBUS_HIGH", "電壓過高E11-VBUS-HI", "电压过高E11-VBUS-HI"}},
    {"ERR_CALI_HW_VBUS_LOW", {"CalPntErr_VBUS_LOW", "電壓過低E12-VBUS-LO", "电压过低E12-VBUS-LO"}},
    {"ERR_CALI_PROC_ERR", {"CalPntErr_RUN_CAL_Err", "校正行程觸發錯誤", "校正行程触发错误"}},
    {"LEVER_FULL_WARN", {"Ensure the bit is <span style=\"color:#f00\">free from external force</span> to \nmaintain torque zero-point calibration.", "請確認起子頭<span style=\"color:#f00\">無外部施加壓力</span>，\n以免影響扭力零點同步校正。", "请确认起子头<span style=\"color:#f00\">无外部施加压力</span>，\n以免影响扭力零点同步校正。"}},
    {"LEVER_FULL_GOON", {"Loosen the lever before continuing.", "請放開壓板再繼續。", "请放开压板再继续。"}},
    {"FACTORY_RESET_WARN", {"CAUTION:\nThe factory settings will reset the\ntorque calibration value, and\nthe torque must be <span style=\"color:#f00\">recalibrated</span>.", "注意：\n出廠設定會重置扭力校正值，\n需 <span style=\"color:#f00\">重新校正扭力</span>。", "注意：\n出厂设置会重置扭力校正值，\n需 <span style=\"color:#f00\">重新校正扭力</span>。"}},
    {"DO_LEVER_FULL", {"Do Lever-Full", "執行壓板全壓", "执行压板全压"}},
    {"DO_LEVER_LOOSEN", {"Do Lever-Loosen", "執行壓板放開", "执行压板放开"}},
    {"SPEC_NUM_MISMATCH", {"Tool series mismatch", "工具系列不匹配", "工具系列不匹配"}},
    {"CALI_WAIT", {"{task} {secs} s / {max} s", "{task} {secs} 秒 / {max} 秒", "{task} {secs} 秒 / {max} 秒"}},
    {"LAST_RESULT_OK", {"{tool} · {what} OK · {time}", "{tool} · {what} 完成 · {time}", "{tool} · {what} 完成 · {time}"}},
    {"LAST_RESULT_ERR", {"{tool} · {what} error {err} · {time}", "{tool} · {what} 錯誤 {err} · {time}", "{tool} · {what} 错误 {err} · {time}"}},
    {"SPEC_SN_CHANGE_ASK", {"Change the serial number of {old} to {new}?", "要將工具序號 {old} 改為 {new} 嗎？", "要将工具序号 {old} 改为 {new} 吗？"}},
    {"CNT_WRITE_REFUSED", {"Counter write refused: the count since maintenance ({cum}) is above the tool's total ({tot})", "拒絕寫入計數：保養後計數 ({cum}) 大於工具總計數 ({tot})", "拒绝写入计数：保养后计数 ({cum}) 大于工具总计数 ({tot})"}},
    {"CONN_LIMIT", {"Connection limit ({limit}) reached, tool {conn} refused", "已達連線上限 ({limit})，拒絕工具連線 {conn}", "已达连线上限 ({limit})，拒绝工具连线 {conn}"}},
    {"SPEC_VAL_OUT_RNG", {"Spec value {field} = {value} is out of range {lo} ~ {hi}, nothing was written", "規格參數 {field} = {value} 超出範圍 {lo} ~ {hi}，未寫入", "规格参数 {field} = {value} 超出范围 {lo} ~ {hi}，未写入"}},
    {"SPEC_TEXT_TOO_LONG", {"Spec value {field} = {value} is longer than {max} bytes, nothing was written", "規格參數 {field} = {value} 超過 {max} 個位元組，未寫入", "规格参数 {field} = {value} 超过 {max} 个字节，未写入"}},
    // Service history and calibration report.
    {"ACT_HISTORY", {"Service History...", "服務紀錄...", "服务记录..."}},
    {"ACT_CALI_REPORT", {"Calibration Report...", "校正報告...", "校准报告..."}},
    {"HISTORY", {"Service History", "服務紀錄", "服务记录"}},
    {"HIST_TIME", {"Time", "時間", "时间"}},
    {"HIST_CID", {"Connection", "連線", "连线"}},
    {"HIST_OP", {"Operation", "操作", "操作"}},
    {"HIST_PARAMS", {"Parameters", "參數", "参数"}},
    {"HIST_FROM", {"From", "從", "从"}},
    {"HIST_TO", {"To", "至", "至"}},
    {"HIST_COUNT_ONE", {"1 entry", "1 筆紀錄", "1 条记录"}},
    {"HIST_COUNT", {"{n} entries", "{n} 筆紀錄", "{n} 条记录"}},
    {"HIST_SKIPPED", {"{n} damaged lines skipped", "已略過 {n} 行損壞的紀錄", "已跳过 {n} 行损坏的记录"}},
    {"HIST_EXPORT", {"Export CSV", "匯出 CSV", "导出 CSV"}},
    {"HIST_EXPORT_OK", {"{n} entries exported to\n{path}", "已匯出 {n} 筆紀錄至\n{path}", "已导出 {n} 条记录至\n{path}"}},
    {"HIST_EXPORT_ERR", {"Export failed: {err}", "匯出失敗：{err}", "导出失败：{err}"}},
    {"HIST_READ_ERR", {"The service history cannot be read: {err}", "無法讀取服務紀錄：{err}", "无法读取服务记录：{err}"}},
    {"HIST_NOT_KEPT", {"The service history is not being kept: {err}", "服務紀錄未能保存：{err}", "服务记录未能保存：{err}"}},
    {"HIST_OP_SPEC_WRITE", {"Spec write", "寫入規格", "写入规格"}},
    {"HIST_OP_COUNTER_WRITE", {"Counter write", "寫入鎖附次數", "写入锁附次数"}},
    {"HIST_OP_FACTORY_RESET", {"Factory reset", "恢復出廠設定", "恢复出厂设置"}},
    {"HIST_OP_CALI_TASK", {"Calibration task", "校正任務", "校准任务"}},
    {"HIST_OP_POINT_SET", {"Calibration point set", "設定校正點", "设置校准点"}},
    {"HIST_OP_CALI_RUN", {"Calibration run", "校正行程", "校准行程"}},
    {"HIST_RES_CONFIRMED", {"Confirmed", "已確認", "已确认"}},
    {"HIST_RES_ERROR", {"Error {err}: {msg}", "錯誤碼 {err}：{msg}", "错误码 {err}：{msg}"}},
    {"HIST_RES_TIMEOUT", {"Timeout", "逾時", "超时"}},
    {"HIST_RES_STOPPED", {"Stopped", "已停止", "已停止"}},
    {"HIST_RES_UNKNOWN", {"Unknown: the program ended before the tool answered", "未知：工具回應前程式已結束", "未知：工具响应前程序已结束"}},
    {"HIST_RES_SENT", {"Sent, waiting for the answer", "已送出，等待回應", "已发送，等待响应"}},
    {"HIST_BENCH", {"Bench", "工作站", "工作站"}},
    {"HIST_SRC_SERVER", {"Records of all benches, from the records server", "所有工作站的紀錄（來自紀錄伺服器）", "所有工作站的记录（来自记录服务器）"}},
    {"HIST_SRC_LOCAL", {"Records of this bench only", "僅本工作站的紀錄", "仅本工作站的记录"}},
    {"HIST_LOADING", {"Reading...", "讀取中...", "读取中..."}},
    {"HIST_MORE", {"{n} shown, more as you scroll", "已顯示 {n} 筆，捲動以載入更多", "已显示 {n} 条，滚动以加载更多"}},
    {"HIST_OVERWRITE", {"{path} exists. Replace it?", "{path} 已存在，要取代嗎？", "{path} 已存在，要替换吗？"}},
    {"REC_NOT_WRITTEN", {"The operation was not sent: its record could not be written ({err}).", "操作未送出：無法寫入其紀錄（{err}）。", "操作未发送：无法写入其记录（{err}）。"}},
    {"REC_MOVED_ASIDE", {"The records database was damaged. It was kept as\n{path}\nand a new one was started.", "紀錄資料庫已損壞，已保留為\n{path}\n並建立新的資料庫。", "记录数据库已损坏，已保留为\n{path}\n并建立新的数据库。"}},
    {"REC_SERVER_UP", {"Records server: connected", "紀錄伺服器：已連線", "记录服务器：已连接"}},
    {"REC_SERVER_AWAY", {"Records server away: {n} waiting", "紀錄伺服器離線：{n} 筆待傳", "记录服务器离线：{n} 条待传"}},
    {"REC_SERVER_REFUSED", {"Records server refused: {err}", "紀錄伺服器拒絕：{err}", "记录服务器拒绝：{err}"}},
    {"REC_SERVER_WAITING", {"Records server: {n} waiting", "紀錄伺服器：{n} 筆待傳", "记录服务器：{n} 条待传"}},
    {"CALI_REPORT", {"Calibration Report", "校正報告", "校准报告"}},
    {"REPORT_TOR_RNG", {"Torque Range", "扭力範圍", "扭力范围"}},
    {"REPORT_MAC", {"MAC Address", "MAC 位址", "MAC 地址"}},
    {"REPORT_DATE", {"Date", "日期", "日期"}},
    {"REPORT_ROLE", {"Role", "角色", "角色"}},
    {"REPORT_TOL", {"Tolerance", "容許誤差", "容许误差"}},
    {"REPORT_MEAN", {"Mean", "平均值", "平均值"}},
    {"REPORT_RANGE", {"Range", "全距", "极差"}},
    {"REPORT_DEV", {"Deviation", "偏差", "偏差"}},
    {"REPORT_RESULT", {"Result", "結果", "结果"}},
    {"REPORT_ADC", {"ADC", "ADC 讀值", "ADC 读值"}},
    {"REPORT_AVG_ADC", {"Avg. ADC", "平均 ADC", "平均 ADC"}},
    {"REPORT_PASS", {"Pass", "合格", "合格"}},
    {"REPORT_FAIL", {"Fail", "不合格", "不合格"}},
    {"REPORT_POINTS", {"Torque Calibration Points", "扭力校正點", "扭力校准点"}},
    {"REPORT_PLOT", {"Measured Mean against Target Torque", "量測平均值對目標扭力", "量测平均值对目标扭力"}},
    {"REPORT_LAST_RUN", {"Last Calibration Run", "最近一次校正行程", "最近一次校准行程"}},
    {"REPORT_NO_RUN", {"No calibration run recorded.", "沒有校正行程紀錄。", "没有校准行程记录。"}},
    {"REPORT_RUN_NO", {"Run", "次序", "次序"}},
    {"REPORT_NO_MEAS", {"The service history holds no torque calibration point of tool {sn}: no report was written.", "服務紀錄中沒有工具 {sn} 的扭力校正點，未產生報告。", "服务记录中没有工具 {sn} 的扭力校准点，未生成报告。"}},
    {"REPORT_SAVED", {"Calibration report saved:\n{path}", "校正報告已儲存：\n{path}", "校准报告已保存：\n{path}"}},
    {"REPORT_ERR", {"The calibration report could not be written: {err}", "無法寫入校正報告：{err}", "无法写入校准报告：{err}"}},
    {"REPORT_PLOT_X", {"Target torque (N·m)", "目標扭力 (N·m)", "目标扭力 (N·m)"}},
    {"REPORT_PLOT_Y", {"Measured mean (N·m)", "量測平均值 (N·m)", "量测平均值 (N·m)"}},
    {"LEVEL_SUPER", {"Development", "開發", "开发"}},
    {"LEVEL_CONFIG", {"Configuration", "設定", "设置"}},
    {"LEVEL_FACTORY", {"Production", "生產", "生产"}},
    {"LEVEL_MAINTAIN", {"Maintenance", "維護", "维护"}},
    {"CERT_REPORT_NO", {"Report No.", "報告編號", "报告编号"}},
    {"CERT_PAGE", {"Page {no} of {n}", "第 {no} 頁，共 {n} 頁", "第 {no} 页，共 {n} 页"}},
    {"CERT_PRINTED", {"Printed", "列印時間", "打印时间"}},
    {"CERT_BENCH", {"Bench", "工作站", "工作站"}},
    {"CERT_PROGRAM", {"Program version", "程式版本", "程序版本"}},
    {"CERT_OPERATOR", {"Operator", "操作人員", "操作人员"}},
    {"CERT_METER", {"Reference torque meter", "標準扭力計", "标准扭力计"}},
    {"CERT_METER_DUE", {"Meter calibration due", "扭力計校正到期日", "扭力计校准到期日"}},
    {"CERT_METER_OVERDUE", {"WARNING: the calibration of the reference torque meter expired on {value}.", "警告：標準扭力計的校正已於 {value} 到期。", "警告：标准扭力计的校准已于 {value} 到期。"}},
    {"CERT_TOOL", {"Tool", "工具", "工具"}},
    {"CERT_CALIBRATED_BY", {"Calibrated by", "校正人員", "校准人员"}},
    {"CERT_CHECKED_BY", {"Checked by", "覆核人員", "复核人员"}},
    {"CERT_SIGN_DATE", {"Date", "日期", "日期"}},
    {"REPORT_H_TIME", {"Time set", "設定時間", "设置时间"}},
    {"REPORT_H_SPEED", {"Speed (rpm)", "轉速 (rpm)", "转速 (rpm)"}},
    {"REPORT_H_TARGET", {"Target (N·m)", "目標扭力 (N·m)", "目标扭力 (N·m)"}},
    {"REPORT_H_MEAS", {"Measured {no} (N·m)", "量測扭力 {no} (N·m)", "量测扭力 {no} (N·m)"}},
    {"REPORT_H_MEAN", {"Mean (N·m)", "平均值 (N·m)", "平均值 (N·m)"}},
    {"REPORT_H_RANGE", {"Range (N·m)", "全距 (N·m)", "极差 (N·m)"}},
    {"REPORT_H_DEV", {"Deviation (%)", "偏差 (%)", "偏差 (%)"}},
    {"REPORT_VERDICT", {"Overall result", "總結果", "总结果"}},
    {"REPORT_VERDICT_PASS", {"PASS", "合格", "合格"}},
    {"REPORT_VERDICT_FAIL", {"FAIL", "不合格", "不合格"}},
    {"REPORT_VERDICT_INCOMPLETE", {"INCOMPLETE", "未完成", "未完成"}},
    {"REPORT_WHY_PASS", {"Every point of the series has been set since the tool's last factory reset and is within the tolerance.", "系列的每個校正點自工具上次恢復出廠設定後皆已設定，且在容許誤差內。", "系列的每个校准点自工具上次恢复出厂设置后均已设置，且在容许误差内。"}},
    {"REPORT_WHY_FAIL", {"Out of tolerance: {value}", "超出容許誤差：{value}", "超出容许误差：{value}"}},
    {"REPORT_WHY_MISSING", {"Not set since the tool's last factory reset: {value}", "自工具上次恢復出廠設定後未設定：{value}", "自工具上次恢复出厂设置后未设置：{value}"}},
    {"REPORT_WHY_NO_SERIES", {"The calibration points of the tool's series are not known.", "無法得知工具系列的校正點。", "无法得知工具系列的校准点。"}},
    {"ACT_CAP_STUDY", {"Capability Study...", "能力研究...", "能力研究..."}},
    {"CAP_REPORT", {"Machine Capability Study", "設備能力研究", "设备能力研究"}},
    {"CAP_STUDY", {"Study", "研究條件", "研究条件"}},
    {"CAP_TARGET", {"Target torque (N·m)", "目標扭力 (N·m)", "目标扭力 (N·m)"}},
    {"CAP_TOL", {"Tolerance (± % of target)", "容許誤差 (目標的 ± %)", "容许误差 (目标的 ± %)"}},
    {"CAP_RUNS", {"Runs", "執行次數", "执行次数"}},
    {"CAP_SPEED", {"Speed (rpm)", "轉速 (rpm)", "转速 (rpm)"}},
    {"CAP_REV_ANG", {"Reverse angle", "反轉角度", "反转角度"}},
    {"CAP_DELAY", {"Delay (s)", "延遲 (s)", "延迟 (s)"}},
    {"CAP_OFFSET", {"Torque offset (N·m)", "扭力偏移 (N·m)", "扭力偏移 (N·m)"}},
    {"CAP_AUTO_REV", {"Auto reverse angle", "自動反轉角度", "自动反转角度"}},
    {"CAP_BUSY", {"A study is running, or no tool is selected.", "研究進行中，或未選擇工具。", "研究进行中，或未选择工具。"}},
    {"CAP_BAD_ENTRY", {"The study cannot start: check \"{field}\".", "無法開始研究：請檢查「{field}」。", "无法开始研究：请检查“{field}”。"}},
    {"CAP_STARTED", {"Started", "開始時間", "开始时间"}},
    {"CAP_ENDED", {"Ended", "結束時間", "结束时间"}},
    {"CAP_LIMITS", {"Minimums", "最低要求", "最低要求"}},
    {"CAP_END", {"State", "狀態", "状态"}},
    {"CAP_END_RUNNING", {"Running", "進行中", "进行中"}},
    {"CAP_END_COMPLETE", {"Complete: every run made", "完成：全部執行完畢", "完成：全部执行完毕"}},
    {"CAP_END_STOPPED", {"Stopped by the operator: incomplete", "操作人員停止：未完成", "操作人员停止：未完成"}},
    {"CAP_END_FAULT", {"Ended by a hardware fault of the tool (code {err}): incomplete", "工具硬體故障 (錯誤碼 {err}) 而結束：未完成", "工具硬件故障 (错误码 {err}) 而结束：未完成"}},
    {"CAP_END_TIMEOUT", {"Ended: the tool stopped reporting (code {err}): incomplete", "結束：工具不再回報 (錯誤碼 {err})：未完成", "结束：工具不再回报 (错误码 {err})：未完成"}},
    {"CAP_END_LOST", {"Ended: the tool's connection was lost: incomplete", "結束：工具連線中斷：未完成", "结束：工具连线中断：未完成"}},
    {"CAP_RESULTS", {"Results", "結果", "结果"}},
    {"CAP_N", {"Readings", "讀值數", "读值数"}},
    {"CAP_MEAN", {"Mean (N·m)", "平均值 (N·m)", "平均值 (N·m)"}},
    {"CAP_S", {"Std. deviation s (N·m)", "標準差 s (N·m)", "标准差 s (N·m)"}},
    {"CAP_MIN_MAX", {"Min / max (N·m)", "最小值 / 最大值 (N·m)", "最小值 / 最大值 (N·m)"}},
    {"CAP_VERDICT_PASS", {"PASS", "合格", "合格"}},
    {"CAP_VERDICT_FAIL", {"FAIL", "不合格", "不合格"}},
    {"CAP_VERDICT_INCOMPLETE", {"INCOMPLETE", "未完成", "未完成"}},
    {"CAP_VERDICT_UNDETERMINED", {"UNDETERMINED", "無法判定", "无法判定"}},
    {"CAP_WHY_MISSING", {"{n} readings missing", "缺少 {n} 個讀值", "缺少 {n} 个读值"}},
    {"CAP_WHY_LIMITS", {"Judged against Cm ≥ {lo} and Cmk ≥ {hi}.", "依 Cm ≥ {lo} 及 Cmk ≥ {hi} 判定。", "依 Cm ≥ {lo} 及 Cmk ≥ {hi} 判定。"}},
    {"CAP_WHY_NO_SPREAD", {"The readings do not spread: the meter's resolution is too coarse to judge.", "讀值沒有變異：扭力計解析度不足以判定。", "读值没有变异：扭力计分辨率不足以判定。"}},
    {"CAP_HISTOGRAM", {"Histogram", "直方圖", "直方图"}},
    {"CAP_RUN_CHART", {"Run chart", "推移圖", "推移图"}},
    {"CAP_AXIS_TOR", {"Meter reading (N·m)", "扭力計讀值 (N·m)", "扭力计读值 (N·m)"}},
    {"CAP_AXIS_RUN", {"Run", "次序", "次序"}},
    {"CAP_READINGS", {"Readings of the runs", "各次讀值", "各次读值"}},
    {"CAP_H_TIME", {"Time", "時間", "时间"}},
    {"CAP_H_READING", {"Reading (N·m)", "讀值 (N·m)", "读值 (N·m)"}},
    {"CAP_MISSING", {"missing", "缺少", "缺少"}},
    {"CAP_START", {"Start", "開始", "开始"}},
    {"CAP_PRINT", {"Certificate...", "列印證書...", "打印证书..."}},
    {"CAP_PDF_SAVED", {"Capability certificate saved:\n{path}", "能力研究證書已儲存：\n{path}", "能力研究证书已保存：\n{path}"}},
    {"CAP_PDF_ERR", {"The capability certificate could not be written: {err}", "無法寫入能力研究證書：{err}", "无法写入能力研究证书：{err}"}},
    {"CERT_INFO", {"Certificate Details", "證書資料", "证书资料"}},
    {"CERT_DUE_BAD", {"Type the due date as year-month-day, such as 2027-06-30, or leave it empty.", "請以年-月-日輸入到期日，例如 2027-06-30，或留空。", "请以年-月-日输入到期日，例如 2027-06-30，或留空。"}},
    {"RECORDS", {"Records", "紀錄", "记录"}},
    {"WHY_NO_TOOL", {"No tool selected", "未選擇工具", "未选择工具"}},
    {"WHY_LEVEL", {"Needs the {level} level", "需要{level}等級", "需要{level}等级"}},
    {"WHY_CNT_NOT_READ", {"Read this tool's counters first", "請先讀取此工具的鎖附次數", "请先读取此工具的锁附次数"}},
    {"WHY_CNT_INVALID", {"Both counts must be whole numbers", "兩個次數都必須是整數", "两个次数都必须是整数"}},
    {"WHY_CUM_ABOVE_TOT", {"The cumulative count is above the total count", "累計次數大於總次數", "累计次数大于总次数"}},
    {"WHY_NO_SERIES", {"Select the tool's series", "請選擇工具的系列", "请选择工具的系列"}},
    {"WHY_MODEL_NAME", {"Model: 1 to 20 letters, digits, _ . or -", "型號：1 至 20 個英文字母、數字、_ . 或 -", "型号：1 至 20 个英文字母、数字、_ . 或 -"}},
    {"WHY_SN_NAME", {"Serial No: 1 to 20 letters, digits, _ . or -", "序號：1 至 20 個英文字母、數字、_ . 或 -", "序列号：1 至 20 个英文字母、数字、_ . 或 -"}},
    {"WHY_SPEC_NOT_READ", {"Read this tool's spec first", "請先讀取此工具的規格", "请先读取此工具的规格"}},
    {"WHY_SERIES_MISMATCH", {"The selected series is not the tool's", "所選系列與工具的系列不符", "所选系列与工具的系列不符"}},
    {"WHY_NO_SPEC_WRITE", {"Needs a spec write the tool confirmed", "需要工具已確認的規格寫入", "需要工具已确认的规格写入"}},
    {"WHY_LEVER_FIRST", {"Run the lever calibration (press, then release) first", "請先完成壓板校正（全壓後放開）", "请先完成压板校准（全压后放开）"}},
    {"WHY_RUN_ENTRIES", {"Fill in the reverse angle, speed and torque within their ranges (the others empty or within theirs)", "請在範圍內填寫反轉角度、轉速與扭力（其餘欄位留空或在範圍內）", "请在范围内填写反转角度、转速与扭力（其余栏位留空或在范围内）"}},
    {"WHY_POINT_ENTRIES", {"Fill in the speed, the target torque and at least one torque and one ADC reading within their ranges", "請在範圍內填寫轉速、目標扭力及至少一筆扭力與 ADC 讀值", "请在范围内填写转速、目标扭力及至少一笔扭力与 ADC 读值"}},
    {"PWD_NEEDS", {"{what} needs the {level} level", "{what}需要{level}等級", "{what}需要{level}等级"}},
    {"PWD_FOR_CNT_WRITE", {"Counter write", "寫入鎖附次數", "写入锁附次数"}},
    {"PWD_FOR_TOT_WRITE", {"Total count write", "寫入總次數", "写入总次数"}},
    {"HIST_OP_POINT_NO", {"Calibration point No. {no}", "第 {no} 號校正點", "第 {no} 号校准点"}},
    {"HIST_OP_RUN_N", {"Calibration run × {n}", "校正行程 × {n}", "校准行程 × {n}"}},
    {"HIST_N_VALUES", {"{n} values", "{n} 項數值", "{n} 项数值"}},
    {"HIST_RUNS", {"Runs:", "各次結果：", "各次结果："}},
    {"HIST_RUN_ERR", {"error {err}", "錯誤 {err}", "错误 {err}"}},
    {"HIST_ADCS", {"ADC", "ADC 讀值", "ADC 读值"}},
    {"HIST_AVG_ADC", {"Avg. ADC", "平均 ADC", "平均 ADC"}},
    {"PWD_FOR_SPEC_EDIT", {"Editing the spec catalogue", "編輯規格設定檔", "编辑规格设定档"}},
    {"HIST_FROM_ANY", {"the first", "最早", "最早"}},
    {"CAP_WHY_MISSING_ONE", {"1 reading missing", "缺少 1 個讀值", "缺少 1 个读值"}},
};
// clang-format on

QStringList row_texts(const GlosRow& row) {
  // The list index is the column number, so texts are appended strictly in column order. The list
  // can be shorter than the number of columns, and a caller has to check its size before it asks
  // for a column.
  QStringList texts;
  for (const char* t : row.texts) {
    // Columns left out of a row's braces are null pointers, and the first null ends the row. "OK"
    // gives only its English text, so its list has one entry where "CANCEL" has three. Columns can
    // therefore be left out only from the right: a null between two texts would drop the later one
    // as well. An empty literal is not null; it is kept and holds its column's place.
    if (!t) break;
    // The literals are plain char strings, so they must be UTF-8 in the built program. With a
    // compiler set to another execution character set the Chinese columns would be garbled here,
    // and fromUtf8() would not report it, since it puts replacement characters where bytes do not
    // decode.
    texts.append(QString::fromUtf8(t));
  }
  return texts;
}

// The JSON library keeps its strings as UTF-8 in std::string, and toStdString() delivers just
// that. Lengths differ between the two sides: "確認" is two QChars but six bytes, so no count taken
// on one side may be used on the other.
std::string to_utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// A view on static storage: nothing is copied, and it stays valid as long as the program runs. The
// length comes from the array itself, so a new row needs no count changed. Rows appear exactly as
// the table has them, repeated keys included: "STOP" is met twice here, but only once in what
// glos_src() returns.
std::span<const GlosRow> glos_rows() { return {std::begin(GLOS_ROWS), std::end(GLOS_ROWS)}; }

// Builds a fresh object on each call, so a caller may change or extend its copy without touching
// the table. The work grows faster than the table, because the ordered object finds a key by going
// through its members; callers that need the texts often should keep the result.
GlosSrc glos_src() {
  // Starts as an object and not as the null a plain GlosSrc would be. flatten_glos_src() refuses a
  // null root, so even a table without rows has to give an object.
  GlosSrc src = GlosSrc::object();
  for (const GlosRow& row : glos_rows()) {
    // The explicit array matters for a row without texts. push_back() would turn a null into an
    // array, but with nothing to push the value would stay null, and walk() would later refuse it.
    // An empty array passes as a row.
    GlosSrc texts = GlosSrc::array();
    // The texts go through QString and back to UTF-8, so that the rule about null columns stands
    // only in row_texts(). The bytes of a valid UTF-8 literal come out unchanged. The list
    // returned by row_texts() is a temporary that the range-for keeps alive until the loop ends.
    for (const QString& t : row_texts(row)) texts.push_back(to_utf8(t));
    // The assignment replaces the whole array, so the last row of a key decides its texts and
    // nothing is merged: a first row with three texts and a second with one leave one. For "STOP"
    // both rows hold the same texts, and the result is the same either way. The array is moved
    // because it is built anew for the next row.
    src[row.key] = std::move(texts);  // ordered_json keeps a repeated key's first place
  }
  return src;
}

// Keeps two containers in step: rows finds the texts by key, and keys remembers the order of first
// arrival, which a lookup by key does not give. After each call a key stands once in keys and has
// one entry in rows. This holds only while both are changed together, so entries should be added
// through here and not to one container alone.
void FlatGlos::put(const QString& key, const QStringList& texts) {
  // The test has to come before the insert below. The other way round contains() would be true for
  // every key, and keys would stay empty while rows filled up. It also asks rows and not keys,
  // which would mean a search through the whole list for each put.
  if (!rows.contains(key)) keys.append(key);
  // Replaces the texts of a key already present. Putting "A" with "x", "B" with "y" and "A" with
  // "z" leaves the keys A, B, and "z" as the text of A.
  rows.insert(key, texts);
}

namespace {

// Decides what counts as a leaf of the source. An empty array passes, as the loop finds nothing
// against it, and becomes a key with no texts. The number of texts is not checked here, so a row
// may be shorter or longer than the table's columns.
bool is_row(const GlosSrc& v) {
  // This test cannot be left to the loop. Iterating a JSON object visits its values, so the group
  // {"A": "x"} would pass as a row and lose its key; a bare text visits itself and would pass too,
  // and null visits nothing and would pass as an empty row.
  if (!v.is_array()) return false;
  // A single entry of another type disqualifies the whole row: ["Stop", 3] is no row. Because of
  // this walk() can read each entry as a string without a check of its own.
  for (const auto& t : v)
    if (!t.is_string()) return false;
  return true;
}

// The common exit for a value of the wrong shape, used by walk() for a member and by
// flatten_glos_src() for the root. It must leave by an exception on every path: returning from a
// [[noreturn]] function is undefined behaviour, and the callers have no code for the case that it
// comes back.
[[noreturn]] void unwalkable(const QString& key, const GlosSrc& value) {
  const std::string msg = "glossary value is neither a row of texts nor a group";
  // Called before the throw because the value itself does not go into the exception; whoever
  // catches that learns only the key. dump() without arguments writes the value on one line,
  // however deeply it is nested.
  peekerr(QString::fromStdString(msg), key, QString::fromStdString(value.dump()));
  // The key is the joined path and not just the last name, so the spot can be found in a nested
  // source. A number under "MAX" in the group "PSET", with "_" as separator, gives "glossary value
  // is neither a row of texts nor a group: PSET_MAX". For a bad root the part after the colon is
  // empty.
  throw GlosSrcError(msg + ": " + key.toStdString());
}

// Goes depth first through one group and calls itself for each group inside, so the call depth
// equals the nesting of the source. prefix already ends with the separator, or is empty at the
// top. Rows are added to out as they are met, which means that out is half filled when a later
// member throws; the caller must not use it then.
void walk(const GlosSrc& group, const QString& prefix, const QString& sep, FlatGlos& out) {
  // items() follows the order in which the members were added, and a nested group is finished
  // before the next member starts. {"A": row, "B": {"C": row, "D": row}, "E": row} therefore gives
  // the keys A, B_C, B_D, E with "_" as separator.
  for (const auto& [k, v] : group.items()) {
    // No separator is added here. It comes with the prefix, so a member at the top keeps its bare
    // name and a row never ends up with a trailing separator.
    const QString key = prefix + QString::fromStdString(k);
    // A row ends the descent. Rows and groups exclude each other, since is_row() accepts only
    // arrays, so an array of arrays is not searched for rows further down but refused as a whole.
    if (is_row(v)) {
      QStringList texts;
      // get<std::string>() throws a type error of the JSON library on anything but a string. The
      // is_row() test above rules that out, so a badly shaped source is reported as GlosSrcError
      // alone; loosening that test would let the other exception through.
      for (const auto& t : v) texts.append(QString::fromStdString(t.get<std::string>()));
      // Two paths can join to the same key, and put() settles that without an error. With "_" as
      // separator, {"A_B": ["x"], "A": {"B": ["y"]}} yields A_B twice: it stays one key, in the
      // first place, with the text "y". A separator that does not occur in the names avoids such
      // meetings.
      out.put(key, texts);
    } else if (v.is_object()) {
      // The separator is added only when going down a level. From the member "PSET" with "_" the
      // next prefix is "PSET_", and its member "SAVED" becomes "PSET_SAVED". A group without
      // members adds nothing, not even its own name. sep is passed on unchanged, so all levels are
      // joined alike.
      walk(v, key + sep, sep, out);
    } else {
      // Reached by numbers, booleans, null, arrays with anything but texts in them, and also by a
      // bare text: a single text must still be written as ["OK"], not as "OK".
      unwalkable(key, v);
    }
  }
}

}  // namespace

// Gives either the complete result or an exception, since the half-filled object is local and is
// lost with the throw. For what glos_src() returns, the keys come out unchanged and sep has no
// effect, as there are no groups to join. The source is only read, and its texts are copied, so
// the result does not depend on src staying alive.
FlatGlos flatten_glos_src(const GlosSrc& src, const QString& sep) {
  FlatGlos out;
  // The root has to be a group, even though walk() could start on other values. A null has no
  // items and would pass as an empty glossary, and an array of rows would be taken with the
  // indexes "0", "1" and so on as keys. A lone row is refused too, because it has no key to be
  // stored under. The empty key passed here stands for the root.
  if (!src.is_object()) unwalkable(QString(), src);
  // The empty prefix is what leaves names at the top without a leading separator; passing sep here
  // would turn "SAVE" into "_SAVE".
  walk(src, QString(), sep, out);
  return out;
}
