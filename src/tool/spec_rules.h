#pragma once
// The rules of a spec before it is written to a tool (every value must fit
// its field of the tool's block, or the write would be cut or refused), of
// the model and serial number entries, and the stored form of the
// measurement record.

#include "base/jsonconf.h"
#include "link/mdata.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct SpecFault {
  QString field;
  QString value;      // the value as text
  bool text = false;  // a text field too long: `hi` is its byte length
  qint64 lo = 0;
  qint64 hi = 0;
};

// The first field of the spec part of the block, in block order, whose value
// in `spec` does not fit: a number outside the field's binary type or its
// range, a missing or non-numeric value, a text of more UTF-8 bytes than the
// field holds.
std::optional<SpecFault> find_spec_fault(const MdMap& spec);

// The measurement record as the settings file keeps it: a list of lists of texts.
JsonConf::json meas_rec_json(const QList<QStringList>& rec);

// A model name or serial number the spec write takes: 1 to 20 ASCII
// letters, digits, "_", "." or "-".
bool is_spec_name(const QString& text);
