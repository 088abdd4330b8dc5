#pragma once
// What the tool link tells its owner (the main window). The connection
// manager finds this interface behind the server's `ext` and makes every
// call on the GUI thread, inside one server cycle.

#include "link/servext.h"
#include "link/tool_conn_fwd.h"

#include <QString>

#include <optional>

class ToolWorker : public ServExt {
 public:
  // The tool answered the opening of calibration mode and is admitted.
  virtual void add_tool_conn(const ToolConnPtr& conn) = 0;
  // The server closed the connection, for whatever reason; also made for a
  // connection that was never admitted.
  virtual void remove_tool_conn(const ToolConnPtr& conn) = 0;
  // An identity answer was stored in `auth`.
  virtual void update_tool_conn_vers(const ToolConnPtr& conn) = 0;
  // A counters read was stored in `mtcnt`; the flag given to request_tool_mtinfo.
  virtual void update_tool_conn_mtcnt(const ToolConnPtr& conn, bool after_to_write) = 0;
  // A block-2 read was stored in `spec`; the flag given to request_tool_specinfo.
  virtual void update_tool_conn_spec(const ToolConnPtr& conn, bool readback) = 0;
  // The tool confirmed a counters write (and `mtcnt` holds the written values).
  virtual void on_tool_conn_mtcnt_update(const ToolConnPtr& conn) = 0;
  // The tool confirmed a spec write; `spec_update_cnt` was already increased.
  virtual void on_tool_conn_spec_update(const ToolConnPtr& conn) = 0;
  // The measurement configuration was answered.
  virtual void on_tool_conn_meas_conf(const ToolConnPtr& conn) = 0;
  // An intermediate result of the calibration run.
  virtual void count_cali_proc(const ToolConnPtr& conn, int calid, int err, int adc) = 0;
  // The result of a task or measurement (no adc), the last result of a run
  // (adc given), or a time-out of the link (err 255 or 254, no adc).
  virtual void finish_cali_task(const ToolConnPtr& conn, int calid, int err, std::optional<int> adc) = 0;
  // The tool answered the closing of calibration mode.
  virtual void close_cali_mode(const ToolConnPtr& conn) = 0;
  // The tool answered the factory reset.
  virtual void on_tool_conn_factory_reset(const ToolConnPtr& conn) = 0;
  // A new connection was refused because `limit` connections are registered.
  virtual void post_serv_conn_limit_reached(const QString& cid, int limit) = 0;
  // A request ended without completion: the tool rejected a write (`err` its
  // error byte) or answered with another message id (`err` -1). `reqid` is
  // the request kind ("MtUpdate", "SpecUpdate", ...).
  virtual void on_tool_conn_comm_failed(const ToolConnPtr& conn, const QString& reqid, int err) = 0;
};
