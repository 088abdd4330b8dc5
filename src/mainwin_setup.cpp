// Start-up pieces of the window: the dialogs it keeps for the whole run and
// the wiring of the form's widgets to the workflows.

#include "mainwin.h"

#include "catalogue/speccfg.h"
#include "catalogue/speclist.h"
#include "env.h"
#include "qtx/xlineedit.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "views/pwdbox.h"

#include <exception>
#include <functional>

// Runs after setupUi, since tbSpec is handed on, and after useracc is filled, since PwdBox gets
// its raw pointer: putting another object into useracc later would leave the dialog with the old
// one.
void MainWin::setup_dialogs() {
  speclist = new SpecList(this, tbSpec);
  calibox = new CaliBox(this);
  connect(calibox, &CaliBox::signal_stop, this, &MainWin::on_caliproc_stop);
  connect(calibox, &CaliBox::signal_meas_changed, this, &MainWin::on_caliproc_meas_changed);
  pwdbox = new PwdBox(this, useracc.get());
  connect(pwdbox, &PwdBox::signal_confirmed, this, &MainWin::on_pwdbox_confirmed);
  // The points come back through this callback rather than a signal. It holds the window's
  // pointer, so it must not be called once the window is gone.
  meastorser = new MeasTors(this, MAX_RNG_CAL_NUM, QString::fromLatin1(std_tor_patn),
                            [this](const MeasTors::Recs& recs) { update_meas_tors(recs); });
}

namespace {

// A handler never lets an error out into Qt's event handling: it is logged
// and the window goes on.
template <typename... Args>
auto guard(MainWin* w, const char* what, std::function<void(Args...)> fn) {
  // The closure owns fn but keeps w and what as bare pointers, so what has to be a string literal
  // or live as long as the connection. Args is deduced from the std::function type, which a bare
  // lambda does not have; callers therefore wrap theirs in Void, Index or Text.
  return [w, what, fn = std::move(fn)](Args... args) {
    try {
      fn(args...);
    } catch (const std::exception& e) {
      // The logger may be unset, in which case the error is dropped without a line.
      if (w->logr)
        w->logr->error(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(e.what())));
    } catch (...) {
      if (w->logr) w->logr->error(QStringLiteral("%1 failed").arg(QLatin1String(what)));
    }
  };
}

}  // namespace

// The widget rows of the connected tools, spec, counters and access Parts;
// the calibration rows are wired with their workflows.
void MainWin::wire_signals() {
  using Void = std::function<void()>;
  using Index = std::function<void(int)>;
  using Text = std::function<void(const QString&)>;
  // clicked carries a bool, but the guarded closure takes no arguments, so Qt leaves the flag out.
  auto click = [this](QAbstractButton* btn, const char* what, Void fn) {
    connect(btn, &QAbstractButton::clicked, this, guard(this, what, std::move(fn)));
  };

  connect(cbxConnSel, &QComboBox::currentIndexChanged, this,
          guard(this, "on_connsel_changed", Index([this](int i) { on_connsel_changed(i); })));
  // Fires for changes made by code as well as by the user, which is why setup_series_specs blocks
  // the list's signals while filling it.
  connect(cbxSeries, &QComboBox::currentIndexChanged, this,
          guard(this, "on_series_changed", Index([this](int i) { on_series_changed(i); })));
  // textChanged, unlike textEdited, also fires on setText: when on_series_changed fills in the
  // model and serial number, these handlers run and refresh the Write button.
  connect(leModel, &QLineEdit::textChanged, this,
          guard(this, "on_model_changed", Text([this](const QString& t) { on_model_changed(t); })));
  connect(leSn, &QLineEdit::textChanged, this,
          guard(this, "on_sn_changed", Text([this](const QString& t) { on_sn_changed(t); })));
  click(btnSpecOpen, "on_specopen_clicked", [this] { on_specopen_clicked(); });
  click(btnSpecReload, "setup_series_specs", [this] { setup_series_specs(); });

  // clicked is a signal of XLineEdit, not of QLineEdit, so the form has to keep that class for
  // both counter entries.
  connect(leCumCnt, &XLineEdit::clicked, this, guard(this, "on_cumcnt_clicked", Void([this] { on_cumcnt_clicked(); })));
  connect(leCumCnt, &QLineEdit::textChanged, this,
          guard(this, "on_cumcnt_changed", Text([this](const QString& t) { on_cumcnt_changed(t); })));
  connect(leTotCnt, &XLineEdit::clicked, this, guard(this, "on_totcnt_clicked", Void([this] { on_totcnt_clicked(); })));
  connect(leTotCnt, &QLineEdit::textChanged, this,
          guard(this, "on_totcnt_changed", Text([this](const QString& t) { on_totcnt_changed(t); })));
  click(btnFasnCntRead, "on_fasncnt_read_clicked", [this] { on_fasncnt_read_clicked(); });
  click(btnFasnCntWrite, "on_fasncnt_write_clicked", [this] { on_fasncnt_write_clicked(); });

  click(btnVerRead, "on_ver_read_clicked", [this] { on_ver_read_clicked(); });
  click(btnSpecRead, "on_spec_read_clicked", [this] { on_spec_read_clicked(); });
  click(btnSpecWrite, "on_spec_write_clicked", [this] { on_spec_write_clicked(); });
  click(btnSpecCopy, "on_spec_copy_clicked", [this] { on_spec_copy_clicked(); });

  // With its warning: the click's own "checked" flag must not reach `warn`.
  click(btnToolReset, "on_factory_reset_clicked", [this] { on_factory_reset_clicked(true); });
}

void MainWin::on_caliproc_stop(int mode) { log_debug(QStringLiteral("calibration run stop asked, mode %1").arg(mode)); }

void MainWin::on_caliproc_meas_changed(int no, const QString& text) {
  // The text goes in last, so a "%1" typed in it is not taken for a place to fill.
  log_debug(QStringLiteral("calibration run measurement %1: %2").arg(no).arg(text));
}

void MainWin::update_meas_tors(const QList<QStringList>& recs) {
  log_debug(QStringLiteral("measured torques handed back: %1 points").arg(recs.size()));
}

// A path given in the options wins. env() is evaluated in either case, so it has to be ready even
// then.
QString MainWin::env_speccfg_path() const { return opts.speccfg_path.value_or(env().PATH_SPECCFG); }
