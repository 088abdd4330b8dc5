#pragma once
// The measured torques of every calibration point of the selected series:
// three torques and three ADC readings per point, with their means.

#include "views/basedialog.h"

#include "ui_meastors.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QValidator>

#include <array>
#include <functional>
#include <optional>

// Exact decimal mean of decimal texts (optional sign, digits, optional
// fraction), as the nearest double; nullopt when a text is not such a number.
std::optional<double> decimal_mean(const QStringList& texts);
// Mean of whole-number texts rounded down; nullopt when a text is not whole.
std::optional<qint64> whole_mean(const QStringList& texts);
// Decimals of a fixed-point print pattern such as "%.03f"; 3 for any other.
int pattern_decimals(const QString& patn);

class MeasTors final : public BaseDialog, public Ui_MeasTors {
  Q_OBJECT
 public:
  static constexpr int MAX_GRPS = 8;
  // One entry per calibration point: torques 1 to 3, then ADC readings 1 to 3.
  using Recs = QList<QStringList>;
  using UpdateBack = std::function<void(const Recs&)>;

  MeasTors(QWidget* parent, int start_no, const QString& tor_patn, UpdateBack update_back = {});

  int start_no;
  QString tor_patn;
  UpdateBack update_back;
  int grps = 0;
  QPointer<QValidator> validr;
  QString plh;
  QString tip;
  Recs recs;
  // Whether the ADC readings may be typed here: only where the window's own
  // ADC entries may be (test mode, or after a configuration login).
  bool adc_editable = false;

  void setup(int grps, QValidator* validr, const QString& plh, const QString& tip);
  void open(const Recs& recs);
  void open() override { open(recs); }
  // Hands the enabled groups' texts back and closes.
  void update();
  // Empties every entry of the enabled groups.
  void clear();

 protected:
  void setup_form() override {
    setupUi(this);
    bind_groups();
  }
  void retranslate_self() override;
  void init_self() override;
  void expose_self() override;

 private:
  struct Group {
    QGroupBox* gb = nullptr;
    std::array<QLabel*, 3> lb{};
    std::array<QLineEdit*, 3> tor{};
    std::array<QLineEdit*, 3> adc{};
    QLabel* lbavg = nullptr;
    QLineEdit* avg = nullptr;
    QLineEdit* avgadc = nullptr;
  };
  void bind_groups();
  void apply_setup();
  void on_tor_changed(int n);
  void on_adc_changed(int n);
  bool tor_acceptable(const QString& text) const;
  void focus_next_entry(QLineEdit* from);
  int enabled_grps() const { return std::min(grps, MAX_GRPS); }

  std::array<Group, MAX_GRPS> groups_{};
};
