#pragma once
// What the program knows of one admitted tool, apart from any window: its
// identity, its blocks as last read and how fresh they are, its counters,
// the operations sent to it and not yet answered, the calibration it runs
// and the results it is due to send, and the operator's entries that belong
// to this tool (model and serial being typed, the readings of each
// calibration point, the run entries). The window shows the selected tool's
// model; nothing of one tool ever shows or goes out for another.

#include "link/mdata.h"
#include "link/tool_conn_fwd.h"
#include "records/history.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tool {

// How far a block of the model can be trusted.
enum class Fresh {
  None,     // never read
  Reading,  // a read waits for its answer
  Fresh,    // as the tool answered the last read
  Stale,    // the tool confirmed a change since (write, reset, calibration)
};
QString fresh_name(Fresh f);

// What the window shows of a tool: serial number and model of its identity
// answer (the block's Tool_SN and Type_Name when it has none), the MAC (the
// look-up's, else the identity answer's six bytes) and the versions. Empty
// texts for what is not known.
struct ToolIdent {
  QString serial;
  QString model;
  QString mac;
  QString fw_ver;
  QString lcd_ver;
};

// "1.023" from 1023 and 0, "2.005_SA3" from 2005 and 3.
QString version_text(qint64 ver, qint64 sa);
ToolIdent tool_ident(const ToolConn& conn);

// One operation sent to the tool whose answer is awaited.
struct SentOp {
  quint64 id = 0;
  QString op;  // records::HIST_OP_*
  records::HistoryEntry entry;
  std::optional<qint64> row;  // its row in the records' journal
};

// The six texts of one calibration point: three measured torques, then
// three ADC readings.
using PointTexts = QStringList;
inline constexpr int POINT_TEXTS = 6;

// The entries of the calibration run, by their settings key
// ("caliproc_tor", ...).
using RunEntries = QMap<QString, QString>;

class ToolModel;

// A change held until the tool's block is read (a backup needs it first):
// what goes on once it is in.
struct HeldChange {
  QString cause;
  std::function<void(ToolModel& model, const QString& saved)> send;
  QElapsedTimer since;
};

class ToolModel final : public QObject {
  Q_OBJECT
 public:
  explicit ToolModel(const ToolConnPtr& conn, QObject* parent = nullptr);

  ToolConnPtr conn() const { return conn_.lock(); }
  bool is_of(const ToolConnPtr& c) const { return c && conn_.lock() == c; }
  QString cid;
  ToolIdent ident() const;
  // The tool's serial and connection as boxes and the status bar name it:
  // "SIM00001 (127.0.0.1:41626)", the connection alone before the serial is known.
  QString display_name() const;

  // ---- blocks ----
  Fresh spec_state = Fresh::None;
  // The system block as the last read answered it (never a merge of what
  // was written: that is what the tool was asked to hold, not what it holds).
  std::optional<MdMap> spec;
  Fresh cnt_state = Fresh::None;
  std::optional<MdMap> counters;
  // Spec writes the tool confirmed on this connection.
  int confirmed_spec_writes = 0;
  void spec_read_sent();
  void spec_read_answered(const MdMap& block);
  void counters_read_sent();
  void counters_read_answered(const MdMap& block);
  // A change the tool confirmed: what was read before no longer holds.
  void spec_changed();
  void counters_changed();
  bool spec_fresh() const { return spec_state == Fresh::Fresh && spec.has_value(); }
  bool counters_fresh() const { return cnt_state == Fresh::Fresh && counters.has_value(); }
  std::optional<qint64> counter(const char* key) const;
  std::optional<qint64> series() const;

  // The change waiting for a read of the block; at most one (a newer one
  // replaces it, so nothing goes out twice).
  std::optional<HeldChange> held;

  // The maintainer's count since maintenance, written once the tool's own
  // total is read again.
  std::optional<qint64> cum_to_write;

  // ---- operations sent and not yet answered ----
  std::vector<SentOp> sent;
  quint64 add_sent(const QString& op, records::HistoryEntry entry, std::optional<qint64> row = std::nullopt);
  // The oldest sent operation `op`, taken out; none when nothing waits.
  std::optional<SentOp> take_sent(const QString& op);
  SentOp* find_sent(const QString& op);
  std::vector<SentOp> take_all_sent();

  // ---- calibration ----
  // The task or point (calibration id) whose result is due.
  std::optional<int> awaited_task;
  // A calibration run is going on: its intermediate results and its end are due.
  bool run_active = false;
  // The last calibration run on record, completed, whose torques the
  // operator types now (its readings fill the current point); none once a
  // point is sent or another run starts.
  struct RunOnRecord {
    qint64 row = 0;
    int runs = 0;  // runs it made
  };
  std::optional<RunOnRecord> last_run;
  // Whether a result of `calid` was asked for; a result nobody asked for
  // changes nothing.
  bool expects_result(int calid) const;
  // Logs a result nobody asked for at most once a second; true when this
  // one may be logged.
  bool may_log_unexpected();
  int unexpected_results = 0;
  // The last result of an operation on the tool ("Lever Cal. OK"), with its time.
  QString last_result;
  QDateTime last_result_at;

  // ---- the operator's entries ----
  // Model and serial number as the operator types them for this tool; none
  // until typed (the window shows the tool's own then).
  std::optional<QString> model_entry;
  std::optional<QString> serial_entry;
  // The counters as typed for this tool; none: the read values show.
  std::optional<QString> cum_entry;
  std::optional<QString> tot_entry;
  // The readings of each calibration point of `meas_series`, row 0 for the
  // highest point number; the point selected.
  qint64 meas_series = -1;
  QList<PointTexts> meas_rec;
  int meas_index = 0;
  // Shapes the record for `series` with `points` rows (new readings when
  // the series changes: readings of another series are no readings of this one).
  void shape_meas_rec(qint64 series, int points);
  PointTexts* current_point();
  // The run entries of `run_series`.
  qint64 run_series = -1;
  RunEntries run_entries;

 Q_SIGNALS:
  // Something the window shows of this tool changed.
  void signal_changed();

 private:
  std::weak_ptr<ToolConn> conn_;
  quint64 next_op_id = 1;
  QElapsedTimer unexpected_logged;
};

// The models of the admitted tools, by connection.
class ToolModels final {
 public:
  ToolModel* add(const ToolConnPtr& conn);
  // The model goes with its tool.
  void remove(const ToolConnPtr& conn);
  ToolModel* find(const ToolConnPtr& conn) const;
  ToolModel* find(const ToolConn* conn) const;
  const std::vector<std::unique_ptr<ToolModel>>& all() const { return models; }

 private:
  std::vector<std::unique_ptr<ToolModel>> models;
};

}  // namespace tool
