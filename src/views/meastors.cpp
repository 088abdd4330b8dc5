/*
 * Holds the exact arithmetic for means of typed numbers and the dialog that uses it. Torque texts
 * are summed as digit strings and turned into a double only at the end, so binary rounding cannot
 * build up; ADC texts are averaged as 64-bit integers. The dialog finds its widgets by name, then
 * init_self connects them and applies the stored setup. From then on each changed entry recomputes
 * its group's mean through textChanged, whether typed, filled by expose_self or emptied by clear.
 * update collects the texts in the order expose_self reads them.
 */
#include "views/meastors.h"

#include "base/dumper.h"
#include "i18n/lang.h"
#include "qtx/utils.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <string>

namespace {

// Either side of the point may be missing, so "5." and ".5" match. So do "" and "-", which
// parse_decimal turns away.
const QRegularExpression& decimal_re() {
  static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
  return re;
}

// Eighteen digits at most keep each value inside a qint64, and leave room to add up to nine of
// them without overflow.
const QRegularExpression& whole_re() {
  static const QRegularExpression re(QStringLiteral("^[+-]?\\d{1,18}$"));
  return re;
}

// A decimal text with the default locale's separator taken as "." too.
QString normalised(QString text) {
  const QString dp = QLocale().decimalPoint();
  if (dp != QLatin1String(".")) text.replace(dp, QStringLiteral("."));
  return text.trimmed();
}

struct Decimal {
  bool neg = false;
  QString digits;  // integer and fraction digits, without the point
  int scale = 0;   // number of fractional digits in `digits`
};

// "-1.25" gives neg, digits "125" and scale 2; ".5" gives digits "5" and scale 1.
std::optional<Decimal> parse_decimal(const QString& text) {
  const auto m = decimal_re().match(normalised(text));
  if (!m.hasMatch()) return std::nullopt;
  const QString ip = m.captured(2);
  const QString fp = m.captured(3);
  if (ip.isEmpty() && fp.isEmpty()) return std::nullopt;
  return Decimal{m.captured(1) == QLatin1String("-"), ip + fp, int(fp.size())};
}

// Unsigned digit strings: sum and difference.
QString add_digits(const QString& a, const QString& b) {
  QString out;
  int carry = 0;
  // Runs from the last digit to the first; the shorter number counts as zero-padded on the left,
  // and a carry left at the end adds one more digit.
  for (qsizetype i = a.size() - 1, j = b.size() - 1; i >= 0 || j >= 0 || carry; --i, --j) {
    const int d = (i >= 0 ? a[i].digitValue() : 0) + (j >= 0 ? b[j].digitValue() : 0) + carry;
    out.prepend(QChar(u'0' + d % 10));
    carry = d / 10;
  }
  return out;
}

// Leading zeros go first, as in "007" against "12", because the lengths decide before the digits
// do. The parameters are copies, so the callers' strings stay whole.
int cmp_digits(QString a, QString b) {
  while (a.size() > 1 && a[0] == u'0') a.remove(0, 1);
  while (b.size() > 1 && b[0] == u'0') b.remove(0, 1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return QString::compare(a, b);
}

// The result is as long as a and may start with zeros: 100 - 99 gives "001". The loop ends with a,
// so a borrow past its first digit would be lost; decimal_mean therefore compares before it
// subtracts.
QString sub_digits(const QString& a, const QString& b) {  // a >= b
  QString out;
  int borrow = 0;
  for (qsizetype i = a.size() - 1, j = b.size() - 1; i >= 0; --i, --j) {
    int d = a[i].digitValue() - (j >= 0 ? b[j].digitValue() : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    out.prepend(QChar(u'0' + (d + 10) % 10));
  }
  return out;
}

}  // namespace

std::optional<double> decimal_mean(const QStringList& texts) {
  if (texts.isEmpty()) return std::nullopt;
  std::vector<Decimal> vals;
  int scale = 0;
  for (const QString& t : texts) {
    auto d = parse_decimal(t);
    if (!d) return std::nullopt;
    scale = std::max(scale, d->scale);
    vals.push_back(*d);
  }
  // Signed sum of the values at the common scale.
  bool neg = false;
  QString sum = QStringLiteral("0");
  for (Decimal& d : vals) {
    // Pads the fraction so that all values share one scale: with "1.5" and "2.25", 15 becomes 150
    // and the sum is 375 at scale 2.
    d.digits += QString(scale - d.scale, u'0');
    // Equal signs add; otherwise the smaller magnitude is taken from the larger, and the sum takes
    // the sign of the larger.
    if (d.neg == neg) {
      sum = add_digits(sum, d.digits);
    } else if (cmp_digits(sum, d.digits) >= 0) {
      sum = sub_digits(sum, d.digits);
    } else {
      sum = sub_digits(d.digits, sum);
      neg = d.neg;
    }
  }
  // Long division by the count, carried 40 digits past the values' own
  // decimals: far more than a double can hold.
  const int count = int(vals.size());
  constexpr int EXTRA = 40;
  const QString num = sum + QString(EXTRA, u'0');
  const int frac = scale + EXTRA;
  std::string quot;
  int rem = 0;
  for (qsizetype i = 0; i < num.size(); ++i) {
    // The point goes in before the last `frac` digits. For 375 at scale 2 and a count of 2 that is
    // after the first digit: 1.875 followed by zeros. When no integer digit precedes it, a 0 is
    // written first.
    if (i == num.size() - frac) quot += quot.empty() ? "0." : ".";
    rem = rem * 10 + num[i].digitValue();
    quot += char('0' + rem / count);
    rem %= count;
  }
  double out = 0;
  // from_chars reads "." whatever the locale, matching the text built above; a value outside a
  // double's range ends as nullopt.
  const auto res = std::from_chars(quot.data(), quot.data() + quot.size(), out);
  if (res.ec != std::errc()) return std::nullopt;
  return neg ? -out : out;
}

std::optional<qint64> whole_mean(const QStringList& texts) {
  if (texts.isEmpty()) return std::nullopt;
  qint64 sum = 0;
  for (const QString& t : texts) {
    const QString s = t.trimmed();
    if (!whole_re().match(s).hasMatch()) return std::nullopt;
    sum += s.toLongLong();
  }
  const qint64 n = texts.size();
  // Integer division cuts towards zero: -7 / 3 gives -2 with remainder -1, and the step below
  // makes it -3.
  qint64 q = sum / n;
  if ((sum % n != 0) && (sum < 0)) --q;  // rounded down, also below zero
  return q;
}

int pattern_decimals(const QString& patn) {
  static const QRegularExpression re(QStringLiteral("^%\\.(\\d{1,2})f$"));
  const auto m = re.match(patn);
  return m.hasMatch() ? m.captured(1).toInt() : 3;
}

MeasTors::MeasTors(QWidget* parent, int start_no_, const QString& tor_patn_, UpdateBack update_back_)
    : BaseDialog(parent), start_no(start_no_), tor_patn(tor_patn_), update_back(std::move(update_back_)) {}

// Names end in the group number, then the entry number: leMeas21 is the first torque of group 2.
// It has to run after setupUi, and the form needs these names for all MAX_GRPS groups, since the
// pointers are used unchecked later.
void MeasTors::bind_groups() {
  for (int n = 1; n <= MAX_GRPS; ++n) {
    Group& g = groups_[n - 1];
    const QString s = QString::number(n);
    g.gb = findChild<QGroupBox*>(QStringLiteral("gb") + s);
    for (int i = 0; i < 3; ++i) {
      const QString si = s + QString::number(i + 1);
      g.lb[i] = findChild<QLabel*>(QStringLiteral("lbMeas") + si);
      g.tor[i] = findChild<QLineEdit*>(QStringLiteral("leMeas") + si);
      g.adc[i] = findChild<QLineEdit*>(QStringLiteral("leAdc") + si);
    }
    g.lbavg = findChild<QLabel*>(QStringLiteral("lbAvg") + s);
    g.avg = findChild<QLineEdit*>(QStringLiteral("leAvg") + s);
    g.avgadc = findChild<QLineEdit*>(QStringLiteral("leAvgAdc") + s);
  }
}

void MeasTors::retranslate_self() {
  setWindowTitle(fent(QStringLiteral("CALI_NO_TORS")));
  for (int n = 1; n <= MAX_GRPS; ++n) {
    Group& g = groups_[n - 1];
    // A group below point 1 stands for no calibration point: no number to show.
    const int no = start_no + 1 - n;
    g.gb->setTitle(no >= 1 ? fent(QStringLiteral("CALI_NO")) + QLatin1Char(' ') + QString::number(no) : QString());
    for (int i = 0; i < 3; ++i) g.lb[i]->setText(fent(QStringLiteral("MEAS_TOR_NO"), {{QStringLiteral("no"), i + 1}}));
    g.lbavg->setText(fent(QStringLiteral("AVG")));
    g.avg->setPlaceholderText(fent(QStringLiteral("TOR")));
  }
  btnClear->setText(fent(QStringLiteral("CLEAR")));
  btnUpdate->setText(fent(QStringLiteral("UPDATE")));
}

void MeasTors::init_self() {
  for (int n = 1; n <= MAX_GRPS; ++n) {
    Group& g = groups_[n - 1];
    for (int i = 0; i < 3; ++i) {
      connect(g.tor[i], &QLineEdit::textChanged, this, [this, n] { on_tor_changed(n); });
      connect(g.adc[i], &QLineEdit::textChanged, this, [this, n] { on_adc_changed(n); });
      for (QLineEdit* le : {g.tor[i], g.adc[i]}) {
        connect(le, &QLineEdit::returnPressed, this, [this, le] { focus_next_entry(le); });
      }
    }
  }
  connect(btnClear, &QPushButton::clicked, this, &MeasTors::clear);
  connect(btnUpdate, &QPushButton::clicked, this, &MeasTors::update);
  apply_setup();
}

// May be called before the dialog is initialised: the values are then only stored, and init_self
// applies them.
void MeasTors::setup(int grps_, QValidator* validr_, const QString& plh_, const QString& tip_) {
  grps = grps_;
  validr = validr_;
  plh = plh_;
  tip = tip_;
  if (_inited) apply_setup();
}

void MeasTors::apply_setup() {
  for (int n = 1; n <= MAX_GRPS; ++n) {
    Group& g = groups_[n - 1];
    const bool on = n <= grps;
    g.gb->setEnabled(on);
    for (int i = 0; i < 3; ++i) {
      // The line edit does not own the validator. validr is a QPointer, so it turns null when the
      // validator is destroyed, and tor_acceptable then falls back to the plain decimal test.
      g.tor[i]->setValidator(on ? validr.data() : nullptr);
      g.tor[i]->setPlaceholderText(on ? plh : QString());
      g.tor[i]->setToolTip(on ? tip : QString());
      g.adc[i]->setPlaceholderText(on ? QStringLiteral("Adc%1").arg(i + 1) : QString());
    }
    g.avgadc->setPlaceholderText(on ? QStringLiteral("Adc") : QString());
    // A new validator may change what is acceptable.
    on_tor_changed(n);
    on_adc_changed(n);
  }
}

void MeasTors::open(const Recs& recs_) {
  recs = recs_;
  BaseDialog::open();
}

void MeasTors::expose_self() {
  for (int n = 1; n <= enabled_grps(); ++n) {
    Group& g = groups_[n - 1];
    const QStringList rec = n <= recs.size() ? recs[n - 1] : QStringList();
    // A missing or short record shows as empty entries, which also clears what an earlier record
    // left there.
    auto text_at = [&rec](int k) { return k < rec.size() ? rec[k] : QString(); };
    for (int i = 0; i < 3; ++i) {
      g.tor[i]->setText(text_at(i));
      g.adc[i]->setText(text_at(3 + i));
      g.adc[i]->setReadOnly(!adc_editable);
    }
  }
}

// validate may change the text and position it is given, hence the copies. A text that is only
// Intermediate counts as not acceptable.
bool MeasTors::tor_acceptable(const QString& text) const {
  if (!validr) return parse_decimal(text).has_value();
  QString t = text;
  int pos = 0;
  return validr->validate(t, pos) == QValidator::Acceptable;
}

void MeasTors::on_tor_changed(int n) {
  Group& g = groups_[n - 1];
  QStringList vals;
  bool bad = false;
  for (QLineEdit* le : g.tor) {
    const QString t = le->text();
    const bool ok = t.isEmpty() || tor_acceptable(t);
    qtx::refresh_style_prop(le, "valid", ok);
    if (!ok) bad = true;
    if (!t.isEmpty()) vals.append(t);
  }
  const auto mean = bad ? std::nullopt : decimal_mean(vals);
  // A validator may accept a text that decimal_mean cannot parse, so a missing mean is caught here
  // before it is dereferenced below.
  if (bad || (!vals.isEmpty() && !mean)) g.avg->setText(QStringLiteral("Error"));
  else if (vals.isEmpty()) g.avg->setText(QString());
  else g.avg->setText(QString::number(*mean, 'f', pattern_decimals(tor_patn)));
}

void MeasTors::on_adc_changed(int n) {
  Group& g = groups_[n - 1];
  QStringList vals;
  bool bad = false;
  for (QLineEdit* le : g.adc) {
    const QString t = le->text();
    const bool ok = t.isEmpty() || whole_re().match(t.trimmed()).hasMatch();
    qtx::refresh_style_prop(le, "valid", ok);
    if (!ok) bad = true;
    if (!t.isEmpty()) vals.append(t);
  }
  // The entries were tested with the same expression whole_mean uses, so past this test its result
  // has a value.
  if (bad) g.avgadc->setText(QStringLiteral("Error"));
  else if (vals.isEmpty()) g.avgadc->setText(QString());
  else g.avgadc->setText(QString::number(*whole_mean(vals)));
}

// Return goes from a torque to the ADC reading of the same measurement, then to the next torque,
// and from the last enabled entry back to the first.
void MeasTors::focus_next_entry(QLineEdit* from) {
  QList<QLineEdit*> order;
  for (int n = 1; n <= enabled_grps(); ++n) {
    for (int i = 0; i < 3; ++i) order << groups_[n - 1].tor[i] << groups_[n - 1].adc[i];
  }
  const qsizetype at = order.indexOf(from);
  if (at < 0 || order.isEmpty()) return;
  order[(at + 1) % order.size()]->setFocus(Qt::TabFocusReason);
}

void MeasTors::update() {
  if (update_back) {
    Recs out;
    // Empty groups are handed over too, so a record's position still tells its group.
    for (int n = 1; n <= enabled_grps(); ++n) {
      const Group& g = groups_[n - 1];
      QStringList rec;
      for (QLineEdit* le : g.tor) rec << le->text();
      for (QLineEdit* le : g.adc) rec << le->text();
      out << rec;
    }
    try {
      update_back(out);
    } catch (...) {
      // Nothing escapes into the button's slot; the failure is logged.
      if (Dumper::default_logr) Dumper::default_logr->trace(QStringLiteral("MeasTors update_back failed"));
    }
  }
  // Reached without a callback and after a failed one as well: the dialog closes either way.
  accept();
}

// Read-only ADC entries are emptied too, as read-only stops typing but not clear(). recs keeps its
// content, so expose_self can fill the entries from it again.
void MeasTors::clear() {
  for (int n = 1; n <= enabled_grps(); ++n) {
    for (QLineEdit* le : groups_[n - 1].tor) le->clear();
    for (QLineEdit* le : groups_[n - 1].adc) le->clear();
  }
}
