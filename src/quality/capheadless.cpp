/*
 * Turns the latest kept study of one tool into a PDF certificate through a chain of steps, each
 * needing the one before: check the arguments, open the records, find the study, rebuild its
 * record, fill in the header, take a report number, write the file. The first step that fails ends
 * the run with its exit code.
 */
#include "quality/capheadless.h"

#include "quality/capreport.h"
#include "quality/capstore.h"
#include "records/certsigner.h"
#include "records/headless.h"

#include <QFileInfo>

namespace quality {

using records::say;

int run_export_capability(const QStringList& args, const records::StoreConfig& cfg, FILE* out, FILE* err) {
  if (!records::serial_and_pdf(args, QStringLiteral("--export-capability"), err)) return 2;
  const QString sn = args[0];
  const QString path = args[1];
  auto store = records::open_for_reading(cfg, err);
  if (!store) return 1;
  QString error;
  records::Source source = records::Source::Local;
  const auto kept = store->latest_study(sn, &source, &error);
  // An empty `error` tells a tool without a study apart from records that could not be read.
  if (!kept) {
    say(err, error.isEmpty() ? QStringLiteral("vantor: no capability study of %1 in the records").arg(sn)
                             : QStringLiteral("vantor: the records cannot be read: %1").arg(error));
    return 1;
  }
  auto rec = study_record(*kept, &error);
  if (!rec) {
    say(err, QStringLiteral("vantor: the capability study of %1 in the records is damaged: %2").arg(sn, error));
    return 1;
  }
  if (rec->end == CapEnd::Running)
    say(err, QStringLiteral("vantor: the latest study of %1 had not ended when it was last kept; "
                            "it is printed as it stands")
                 .arg(sn));
  rec->header = records::header_for_printing(cfg.bench);
  // Taken once the study has been rebuilt, so a missing or damaged study uses up no number; a
  // write that fails below does not hand it back.
  const auto no = store->take_report_no(&error);
  if (!no) {
    say(err, QStringLiteral("vantor: no report number could be taken from the records: %1").arg(error));
    return 1;
  }
  // Has to follow the header assignment above, which replaces the whole header.
  rec->header.report_no = *no;
  bool ok = false;
  try {
    ok = write_cap_report_pdf(*rec, path, &error);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!ok) {
    say(err, QStringLiteral("vantor: %1 not written: %2").arg(path, error));
    return 1;
  }
  say(out, QStringLiteral("capability study of %1 (bench %2, %3) written to %4 (report %5, %6)")
               .arg(sn, kept->bench, kept->started.toString(Qt::ISODate), QFileInfo(path).absoluteFilePath(), *no,
                    source == records::Source::Server ? QStringLiteral("all benches") : QStringLiteral("this bench")));
  return 0;
}

}  // namespace quality
