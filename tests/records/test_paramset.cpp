// Parameter-set files: what a file holds and reads back as, the checks that
// refuse a bad file with its first problem, the file names, the listing of
// a tool's folder past a corrupt file, the pruning to the newest 50, a
// folder that cannot be made, and the differences between two blocks.

#include "link/tool_mdata.h"
#include "records/paramset.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/resource.h>

#include <csignal>
#endif

using paramset::json;
using paramset::ParamSet;

namespace {

const QString OURS = QStringLiteral("1.0.1.0");

// Only seven fields are set; the others keep what MemData starts with. to_map() still returns
// every field of the block, which make_paramset() needs, as it throws for a block with one
// missing. The negative values lie inside their ranges: -13000 passes where -13201 is refused.
MdMap sample_block() {
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.update({{"Tool_SN", "SN-0042"},
              {"Type_Name", "BSD-25"},
              {"Type_Num", 1},
              {"Max_Torque", 1100},
              {"Min_Batt_Temp", -20},
              {"s32TrqAry0", -13000},
              {"s32TrqADCAry2", 1849}});
  return sys.to_map();
}

// The fields come in the order serial, model, MAC, firmware, display, series name. The serial
// SIM00001 and the model VT-110 differ on purpose from the block's SN-0042 and BSD-25, so that a
// test can tell which source was used.
paramset::ToolIdent sample_ident() {
  return {QStringLiteral("SIM00001"), QStringLiteral("VT-110"), QStringLiteral("02:a0:b0:c0:d0:01"),
          QStringLiteral("1.023"),    QStringLiteral("2.005"),  QStringLiteral("BSD")};
}

// A path that cannot be read gives 07777. A mode that was read is masked with 0777 and can never
// equal that, so a missing file fails the comparison instead of passing by chance.
mode_t mode_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : mode_t(07777);
}

// The moment is fixed in UTC but returned in local time, so code that writes a time in UTC has to
// convert it; on a PC in another zone a missed conversion changes the text.
QDateTime at(int secs) { return QDateTime(QDate(2026, 12, 18), QTime(22, 0), Qt::UTC).addSecs(secs).toLocalTime(); }

// Two sets with the same secs have the same time to the millisecond and so ask for the same file
// name. Tests that want separate, ordered files pass different values.
ParamSet sample_set(int secs = 0) {
  return paramset::make_paramset(sample_block(), MdMap{{"Total_Cnt", 1503}, {"Total_Trq_Cnt", 3}}, sample_ident(),
                                 QStringLiteral("Maintainer"), QString::fromLatin1(paramset::PSET_CAUSE_SPEC_WRITE),
                                 at(secs), OURS);
}

// Takes a document as it is, even a bad one, whereas paramset::to_text() starts from a ParamSet.
QByteArray text_of(const json& j) {
  const std::string s = j.dump(2);
  return QByteArray(s.data(), qsizetype(s.size()));
}

}  // namespace

// Each test builds its sets with sample_set() and saves them below a temporary folder of its own.
// The checks are tried first on text in memory and then on files, and the folder tests look at the
// disk itself as well as at what save() reports.
class TestParamSetFile : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The document holds the tool, who saved it and when, all 68 fields in
  // block order and the counters, and reads back as the same set.
  void file_holds_the_tool_and_its_block() {
    const ParamSet s = sample_set();
    const json doc = json::parse(paramset::to_text(s).toStdString());
    QCOMPARE(doc["format"].get<int>(), paramset::PSET_FORMAT);
    QCOMPARE(doc["program"].get<std::string>(), std::string("1.0.1.0"));
    QCOMPARE(doc["role"].get<std::string>(), std::string("Maintainer"));
    QCOMPARE(doc["cause"].get<std::string>(), std::string("spec_write"));
    QCOMPARE(doc["tool"]["serial"].get<std::string>(), std::string("SIM00001"));
    QCOMPARE(doc["tool"]["model"].get<std::string>(), std::string("VT-110"));
    // Type_Num comes from the block, as the identity answer carries only the series name; the tool
    // entry joins the two.
    QCOMPARE(doc["tool"]["Type_Num"].get<int>(), 1);
    QCOMPARE(doc["tool"]["series_name"].get<std::string>(), std::string("BSD"));
    QCOMPARE(doc["tool"]["mac"].get<std::string>(), std::string("02:a0:b0:c0:d0:01"));
    QCOMPARE(doc["tool"]["firmware"].get<std::string>(), std::string("1.023"));
    QCOMPARE(doc["tool"]["display"].get<std::string>(), std::string("2.005"));
    QCOMPARE(doc["block"]["size"].get<int>(), tool_mdata::BLK_SYS_SIZE);
    const json& fields = doc["block"]["fields"];
    QCOMPARE(fields.size(), size_t(68));
    // The JSON type used here must keep the order in which entries were added. With one that sorts
    // its keys, this comparison with block_keys() would fail even for a right file.
    QStringList order;
    for (const auto& [k, v] : fields.items()) order.append(QString::fromStdString(k));
    QCOMPARE(order, paramset::block_keys());
    QCOMPARE(fields["Tool_SN"].get<std::string>(), std::string("SN-0042"));
    QCOMPARE(fields["Min_Batt_Temp"].get<int>(), -20);
    QCOMPARE(doc["counters"]["Total_Cnt"].get<int>(), 1503);
    // Two QDateTime values are equal when they are the same moment, so the zone in which saved_at
    // is written does not matter here.
    QVERIFY(QDateTime::fromString(QString::fromStdString(doc["saved_at"].get<std::string>()), Qt::ISODateWithMs) ==
            at(0));

    // The second half goes the other way: the text is read and checked, then compared with the set
    // it came from.
    const paramset::Checked back = paramset::from_text(paramset::to_text(s), OURS);
    // A check yields either a set or a problem. Both are tested before the set is used, since
    // reading an empty optional is undefined.
    QVERIFY(!back.problem);
    QVERIFY(back.set);
    QVERIFY(back.set->block == s.block);
    // The order of the keys is compared on its own, apart from the values.
    QCOMPARE(back.set->block.keys(), paramset::block_keys());
    QVERIFY(back.set->counters && *back.set->counters == *s.counters);
    QCOMPARE(back.set->serial, s.serial);
    QCOMPARE(back.set->series_name, s.series_name);
    QCOMPARE(back.set->saved_at, s.saved_at);
    QVERIFY(paramset::diff_fields(s.block, back.set->block, paramset::block_keys()).empty());
  }

  // Without an identity answer the block's own serial number and model
  // stand; counters not read are null.
  void set_without_identity_or_counters() {
    // The empty identity leaves serial and model to be filled from Tool_SN and Type_Name. In
    // sample_set() the identity is present and wins over the block.
    const ParamSet s = paramset::make_paramset(sample_block(), std::nullopt, {}, QString(), "manual", at(0), OURS);
    QCOMPARE(s.serial, QStringLiteral("SN-0042"));
    QCOMPARE(s.model, QStringLiteral("BSD-25"));
    const json doc = paramset::to_json(s);
    QVERIFY(doc["counters"].is_null());
    const paramset::Checked back = paramset::from_json(doc, OURS);
    QVERIFY(back.set);
    // Counters that were not read must come back as absent; zeros would look like values read from
    // the tool.
    QVERIFY(!back.set->counters);
    MdMap short_block = sample_block();
    // A block short of one field is refused when the set is made, so the gap shows at the save and
    // not later, when the file is needed.
    short_block.remove("Igain3");
    QVERIFY_THROWS_EXCEPTION(MdError, paramset::make_paramset(short_block, std::nullopt, {}, {}, {}, at(0), OURS));
  }

  // One bad file per row: a JSON pointer into a good document with what
  // is done there, and the first problem expected with one of its values.
  void bad_file_is_refused_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("edit");  // "remove", "raw" (the whole text), or the new value as JSON
    QTest::addColumn<QString>("ent");
    QTest::addColumn<QString>("name");
    // Compared as text, so a problem that carries the number 2 is checked as "2".
    QTest::addColumn<QString>("value");
    QTest::newRow("not JSON") << ""
                              << "raw:{\"format\": 1,"
                              << "PSET_ERR_JSON"
                              << ""
                              << "";
    QTest::newRow("empty") << ""
                           << "raw:"
                           << "PSET_ERR_JSON"
                           << ""
                           << "";
    // A hundred opening brackets and no closing one: the answer must be an ordinary problem,
    // however deep the nesting.
    QTest::newRow("too deep") << "" << QStringLiteral("raw:") + QString(100, '[') << "PSET_ERR_JSON"
                              << ""
                              << "";
    // Valid JSON that is not an object. It gets another answer than broken text: the file can be
    // read but is not a parameter set.
    QTest::newRow("a list") << ""
                            << "raw:[1, 2]"
                            << "PSET_ERR_NOT_SET"
                            << ""
                            << "";
    QTest::newRow("no format") << "/format"
                               << "remove"
                               << "PSET_ERR_NOT_SET"
                               << ""
                               << "";
    // Only a whole number counts as a format. The text "1" makes the file something else, while a
    // number other than the known one, as in the next rows, is a set of an unknown format.
    QTest::newRow("format as text") << "/format"
                                    << "\"1\""
                                    << "PSET_ERR_NOT_SET"
                                    << ""
                                    << "";
    QTest::newRow("other format") << "/format"
                                  << "2"
                                  << "PSET_ERR_FORMAT"
                                  << "ver"
                                  << "2";
    QTest::newRow("format 0") << "/format"
                              << "0"
                              << "PSET_ERR_FORMAT"
                              << "ver"
                              << "0";
    QTest::newRow("newer program") << "/program"
                                   << "\"1.0.2.0\""
                                   << "PSET_ERR_NEWER"
                                   << "ver"
                                   << "1.0.2.0";
    QTest::newRow("newer major") << "/program"
                                 << "\"2\""
                                 << "PSET_ERR_NEWER"
                                 << "ours"
                                 << "1.0.1.0";
    // A text that is no version cannot be compared, so it is a bad entry and neither newer nor
    // older.
    QTest::newRow("program no version") << "/program"
                                        << "\"dev\""
                                        << "PSET_ERR_ENTRY"
                                        << "entry"
                                        << "program";
    QTest::newRow("no time") << "/saved_at"
                             << "\"yesterday\""
                             << "PSET_ERR_ENTRY"
                             << "entry"
                             << "saved_at";
    // An entry inside another is named by its path with a dot, here tool.serial.
    QTest::newRow("serial as number") << "/tool/serial"
                                      << "7"
                                      << "PSET_ERR_ENTRY"
                                      << "entry"
                                      << "tool.serial";
    // The tool entry repeats the block's Type_Num, which is 1. The 2 is a possible number by
    // itself and is refused only because the two disagree.
    QTest::newRow("series disagrees") << "/tool/Type_Num"
                                      << "2"
                                      << "PSET_ERR_ENTRY"
                                      << "entry"
                                      << "tool.Type_Num";
    QTest::newRow("no block") << "/block"
                              << "remove"
                              << "PSET_ERR_ENTRY"
                              << "entry"
                              << "block";
    QTest::newRow("other block size") << "/block/size"
                                      << "200"
                                      << "PSET_ERR_SIZE"
                                      << "size"
                                      << "200";
    QTest::newRow("missing field") << "/block/fields/Max_Torque"
                                   << "remove"
                                   << "PSET_ERR_MISSING"
                                   << "field"
                                   << "Max_Torque";
    // The pointer names a field the good document does not have, so the assignment adds it.
    QTest::newRow("unknown field") << "/block/fields/Max_Speed"
                                   << "5"
                                   << "PSET_ERR_UNKNOWN"
                                   << "field"
                                   << "Max_Speed";
    QTest::newRow("number as text") << "/block/fields/Max_RPM"
                                    << "\"1200\""
                                    << "PSET_ERR_TYPE_INT"
                                    << "field"
                                    << "Max_RPM";
    // Asking the JSON library for an int would quietly turn 12.5 into 12, so the kind of the value
    // has to be checked before it is converted.
    QTest::newRow("fraction") << "/block/fields/Max_RPM"
                              << "12.5"
                              << "PSET_ERR_TYPE_INT"
                              << "value"
                              << "12.5";
    QTest::newRow("true") << "/block/fields/Pgain"
                          << "true"
                          << "PSET_ERR_TYPE_INT"
                          << "field"
                          << "Pgain";
    QTest::newRow("null") << "/block/fields/Igain"
                          << "null"
                          << "PSET_ERR_TYPE_INT"
                          << "field"
                          << "Igain";
    QTest::newRow("text as number") << "/block/fields/Tool_SN"
                                    << "5"
                                    << "PSET_ERR_TYPE_TEXT"
                                    << "field"
                                    << "Tool_SN";
    // One above the largest value of an unsigned byte. It also disagrees with the 1 in the tool
    // entry, yet the range is the problem reported, so that check comes first.
    QTest::newRow("8-bit") << "/block/fields/Type_Num"
                           << "256"
                           << "PSET_ERR_RANGE"
                           << "hi"
                           << "255";
    QTest::newRow("unsigned below 0") << "/block/fields/Max_Vin"
                                      << "-1"
                                      << "PSET_ERR_RANGE"
                                      << "lo"
                                      << "0";
    // A signed byte ends at -128, so -129 is the first value below it.
    QTest::newRow("signed 8-bit") << "/block/fields/Max_Batt_Temp"
                                  << "-129"
                                  << "PSET_ERR_RANGE"
                                  << "lo"
                                  << "-128";
    // 4095 is no limit of a whole number of bytes: the field has a range of its own, narrower than
    // its storage.
    QTest::newRow("field range") << "/block/fields/AD_Trigger_Press"
                                 << "4096"
                                 << "PSET_ERR_RANGE"
                                 << "hi"
                                 << "4095";
    QTest::newRow("torque table") << "/block/fields/s32TrqAry0"
                                  << "-13201"
                                  << "PSET_ERR_RANGE"
                                  << "lo"
                                  << "-13200";
    // This is the largest unsigned 64-bit number. Forced into a signed one it would become -1,
    // which could pass a range check, so it must be refused before any such conversion.
    QTest::newRow("beyond 64 bits") << "/block/fields/s32TrqADCAry5"
                                    << "18446744073709551615"
                                    << "PSET_ERR_RANGE"
                                    << "field"
                                    << "s32TrqADCAry5";
    // 21 characters, one more than the field takes. The text is refused and not cut.
    QTest::newRow("text too long") << "/block/fields/Type_Name"
                                   << "\"123456789012345678901\""
                                   << "PSET_ERR_TEXT_LONG"
                                   << "max"
                                   << "20";
    QTest::newRow("counter below 0") << "/counters/Total_Cnt"
                                     << "-5"
                                     << "PSET_ERR_RANGE"
                                     << "field"
                                     << "Total_Cnt";
    // Counters may be null as a whole, but once they are given both have to be there.
    QTest::newRow("counter missing") << "/counters/Total_Trq_Cnt"
                                     << "remove"
                                     << "PSET_ERR_MISSING"
                                     << "field"
                                     << "Total_Trq_Cnt";
    QTest::newRow("counters a list") << "/counters"
                                     << "[]"
                                     << "PSET_ERR_ENTRY"
                                     << "entry"
                                     << "counters";
  }
  void bad_file_is_refused() {
    QFETCH(QString, pointer);
    QFETCH(QString, edit);
    QFETCH(QString, ent);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QByteArray text;
    // The four characters of "raw:" are cut off and the rest is the whole file, so the pointer is
    // not used.
    if (edit.startsWith("raw:")) {
      text = edit.mid(4).toUtf8();
    } else {
      // Every row starts from a fresh good document, so the refusal can come only from the one
      // edit.
      json doc = paramset::to_json(sample_set());
      const json::json_pointer ptr(pointer.toStdString());
      // The library erases by key and not by pointer, so the parent is looked up first and the
      // last part is erased there. For "/format" the parent is the document itself.
      if (edit == "remove") doc[ptr.parent_pointer()].erase(ptr.back());
      else doc[ptr] = json::parse(edit.toStdString());
      text = text_of(doc);
    }
    const paramset::Checked c = paramset::from_text(text, OURS);
    QVERIFY(!c.set);
    QVERIFY(c.problem);
    QCOMPARE(c.problem->ent, ent);
    // Rows for text that is not a set name no value, so only the kind of problem is compared.
    if (!name.isEmpty()) QCOMPARE(c.problem->values.value(name).toString(), value);
  }

  // The same checks on files, and what cannot be read as a file at all.
  void unreadable_file_is_refused() {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.json");
    QFile f(good);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(paramset::to_text(sample_set()));
    f.close();
    // The good file has to pass first; otherwise the refusals below would prove nothing.
    QVERIFY(paramset::read_file(good, OURS).set);
    // A program older than the one that wrote it refuses it.
    QCOMPARE(paramset::read_file(good, "1.0.0.9").problem->ent, QStringLiteral("PSET_ERR_NEWER"));

    // A folder whose name ends like a set's cannot be read as a file and gets the same answer as a
    // missing one.
    QVERIFY(QDir(dir.path()).mkdir("folder.json"));
    QCOMPARE(paramset::read_file(dir.filePath("folder.json"), OURS).problem->ent, QStringLiteral("PSET_ERR_READ"));
    QCOMPARE(paramset::read_file(dir.filePath("none.json"), OURS).problem->ent, QStringLiteral("PSET_ERR_READ"));
    QFile big(dir.filePath("big.json"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte over the limit, and all blanks. Parsed, it would be broken JSON, so the read
    // problem expected below shows that the size is checked before the text.
    big.write(QByteArray(paramset::SZB_PSET_MAX + 1, ' '));
    big.close();
    QCOMPARE(paramset::read_file(big.fileName(), OURS).problem->ent, QStringLiteral("PSET_ERR_READ"));
  }

  // The result is -1, 0 or 1 for the first version against the second, and no value when one of
  // them is not a version.
  void versions_compare_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");  // 9: not versions
    QTest::newRow("same") << "1.0.1.0"
                          << "1.0.1.0" << 0;
    QTest::newRow("shorter is zeros") << "1.0.1"
                                      << "1.0.1.0" << 0;
    QTest::newRow("older") << "1.0.0.9"
                           << "1.0.1.0" << -1;
    QTest::newRow("numbers, not text") << "1.0.10.0"
                                       << "1.0.9.0" << 1;
    QTest::newRow("words") << "one"
                           << "1.0" << 9;
    QTest::newRow("empty") << ""
                           << "1.0" << 9;
  }
  void versions_compare() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const auto got = paramset::compare_versions(a, b);
    if (order == 9) QVERIFY(!got);
    else QCOMPARE(got, std::optional<int>(order));
  }

  // Names begin with the time in UTC, so that they sort by time whatever
  // the tool's series or firmware; wire texts cannot leave the folder.
  void file_names_sort_by_time() {
    ParamSet a = sample_set(0);
    ParamSet b = sample_set(3600 * 3);  // across midnight in many zones
    // Series and firmware are set to sort before those of the first set, so only the time at the
    // front can put this name after the other: 22:00 on the 18th against 01:00 UTC on the 19th.
    b.series_name = QStringLiteral("AAA");
    b.fw_ver = QStringLiteral("0.001");
    const QString na = paramset::file_name(a);
    const QString nb = paramset::file_name(b);
    // The parts are the time in UTC to the millisecond, the serial number, Type_Num with the
    // series name, and the firmware.
    QCOMPARE(na, QStringLiteral("20261218T220000.000Z_SIM00001_1-BSD_1.023.json"));
    QVERIFY(na < nb);
    QVERIFY(paramset::is_set_file_name(na));
    QVERIFY(!paramset::is_set_file_name("notes.json"));
    // The slash and the space are escaped while the dots stay, since two dots inside a longer name
    // lead nowhere.
    QCOMPARE(paramset::name_part("../x y"), QStringLiteral("..%2Fx%20y"));
    // Alone, "." and ".." mean the folder itself and its parent, so here the dots are escaped too.
    QCOMPARE(paramset::name_part(".."), QStringLiteral("%2E%2E"));
    QCOMPARE(paramset::name_part("."), QStringLiteral("%2E"));
    // An empty part would drop out of the path and put the files in the folder above, so it gets a
    // mark of its own.
    QCOMPARE(paramset::name_part(""), QStringLiteral("_"));
    QCOMPARE(paramset::name_part(QString(40, 'a')).size(), 32);
    // Escaped, the text is "abc%2F", six characters. Cut at 5 it would end in "%2", so the whole
    // escape goes and "abc" is left.
    QCOMPARE(paramset::name_part(QStringLiteral("abc/"), 5), QStringLiteral("abc"));  // no half escape
    QCOMPARE(paramset::tool_dir("/u", "a/b"), QStringLiteral("/u/backups/a%2Fb"));
    // Serials that differ only in a separator keep folders of their own.
    const QStringList serials{"SN/1", "SN 1", "SN-1", "SN_1", "序號1"};
    // The set keeps equal paths once, so five serials must leave five entries; were two of them
    // mapped to one folder, the sets of two tools would mix there.
    QSet<QString> dirs;
    for (const QString& sn : serials) dirs.insert(paramset::tool_dir("/u", sn));
    QCOMPARE(dirs.size(), serials.size());
  }

  // A save lands in the tool's folder, whole; the same millisecond twice
  // gives two files.
  void save_writes_into_the_tools_folder() {
    QTemporaryDir dir;
    const paramset::Saved s1 = paramset::save(dir.path(), sample_set());
    QVERIFY2(s1.ok(), qPrintable(s1.error));
    // The folder takes the serial from the identity, SIM00001, and not the block's Tool_SN.
    QCOMPARE(QFileInfo(s1.path).absolutePath(), QDir(dir.filePath("backups/SIM00001")).absolutePath());
    // The same time gives the same name, so the second save has to find another one and must not
    // write over the first.
    const paramset::Saved s2 = paramset::save(dir.path(), sample_set());
    QVERIFY(s2.ok());
    QVERIFY(s1.path != s2.path);
    const auto listed = paramset::list_dir(dir.filePath("backups/SIM00001"), OURS);
    QCOMPARE(listed.size(), size_t(2));
    QCOMPARE(listed[0].path, s2.path);  // newest first
    // The listing hides whatever it does not take for a set, so the folder is read again below,
    // hidden files included.
    QVERIFY(listed[0].set && listed[1].set);
    // Nothing but the two sets is left behind (no temporary file).
    QCOMPARE(QDir(dir.filePath("backups/SIM00001")).entryList(QDir::Files | QDir::Hidden).size(), 2);
  }

  // A file where the tool's folder should be: the save fails with a
  // message and writes nothing.
  void save_into_a_folder_that_cannot_be_made() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("backups"));
    // An ordinary file holds the name the folder needs, so the folder cannot be made, whoever runs
    // the test.
    QFile block(dir.filePath("backups/SIM00001"));
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    const paramset::Saved s = paramset::save(dir.path(), sample_set());
    QVERIFY(!s.ok());
    QVERIFY(!s.error.isEmpty());
    // The file in the way is still there and still empty.
    QCOMPARE(QFileInfo(block.fileName()).size(), 0);
    QVERIFY(!paramset::save(QString(), sample_set()).ok());
  }

  // The folders of a save and the set are the user's own, owner-only.
  void save_is_owner_only() {
    QTemporaryDir dir;
    const paramset::Saved s = paramset::save(dir.path(), sample_set());
    QVERIFY2(s.ok(), qPrintable(s.error));
    // Folders and files made with the usual umask of 022 would be 0755 and 0644, so these modes
    // come only from a save that sets them.
    QCOMPARE(mode_of(dir.filePath("backups")), mode_t(0700));
    QCOMPARE(mode_of(dir.filePath("backups/SIM00001")), mode_t(0700));
    QCOMPARE(mode_of(s.path), mode_t(0600));
  }

  // A link or another user's folder on the way to the tool's folder: the
  // save is refused and nothing lands where the link points.
  void save_refused_through_an_unsafe_folder_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("backups is a link") << "link-backups"
                                       << "symbolic link";
    QTest::newRow("tool folder is a link") << "link-tool"
                                           << "symbolic link";
    QTest::newRow("tool folder of another user") << "foreign-tool"
                                                 << "another user";
  }
  void save_refused_through_an_unsafe_folder() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir, elsewhere;
    if (kind == QLatin1String("link-backups")) {
      // The link points to a folder that exists and can be written, so a save that followed it
      // would succeed; only a check of the link itself can stop it.
      QVERIFY(QFile::link(elsewhere.path(), dir.filePath("backups")));
    } else if (kind == QLatin1String("link-tool")) {
      QVERIFY(QDir(dir.path()).mkpath("backups"));
      QVERIFY(QFile::link(elsewhere.path(), dir.filePath("backups/SIM00001")));
    } else {
      // Giving a folder to another user takes root, so without it this row is skipped and not
      // failed.
      if (::geteuid() != 0) QSKIP("needs root to hand a folder to another user");
      QVERIFY(QDir(dir.path()).mkpath("backups/SIM00001"));
      // With mode 0777 anyone may write here, so permissions do not stand in the way; the error
      // has to name the owner.
      QVERIFY(::chmod(QFile::encodeName(dir.filePath("backups/SIM00001")).constData(), 0777) == 0);
      QVERIFY(::chown(QFile::encodeName(dir.filePath("backups/SIM00001")).constData(), 65534, 65534) == 0);
    }
    const paramset::Saved s = paramset::save(dir.path(), sample_set());
    QVERIFY(!s.ok());
    QVERIFY2(s.error.contains(why), qPrintable(s.error));
    // The error alone is not enough: a save could have written through the link before it failed,
    // so the target must be empty too.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (kind == QLatin1String("foreign-tool"))
      QCOMPARE(QDir(dir.filePath("backups/SIM00001")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
               QStringList());
  }

  // Control bytes of a serial number never reach the folder's name.
  void control_bytes_escaped_in_the_folder_name() {
    // The length is given because the text has a zero byte after SIM, where a plain C string would
    // end. Ten bytes: S, I, M, zero, escape, [, 2, J, line feed and delete.
    const QString sn = QString::fromUtf8("SIM\0\x1b[2J\n\x7f", 10);
    const QString dir = paramset::tool_dir(QStringLiteral("/u"), sn);
    QCOMPARE(dir, QStringLiteral("/u/backups/SIM%00%1B%5B2J%0A%7F"));
    ParamSet set = sample_set();
    set.serial = sn;
    // The file name also carries the serial number, so it is checked character by character:
    // nothing below 0x20 and no 0x7f.
    for (const QChar c : paramset::file_name(set)) QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f);
  }

#ifdef Q_OS_LINUX
  // The disk takes no more than a few bytes (a file size limit stands in
  // for a full disk): the save fails with the system's reason, and neither
  // the set nor a temporary file is left.
  void save_onto_a_full_disk() {
    QTemporaryDir dir;
    // The folder is made beforehand, so that the write of the file is the step that fails.
    QVERIFY(QDir().mkpath(dir.filePath("backups/SIM00001")));
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // Going over the limit raises SIGXFSZ, which ends the program by default. Ignored, it lets the
    // write return an error that save() can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit goes down. The hard one stays, so the old value can be put back without
    // special rights. A set with its 68 fields is far longer than 512 bytes.
    small.rlim_cur = 512;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const paramset::Saved s = paramset::save(dir.path(), sample_set());
    // Limit and handler are put back before the first check, because a failing check returns at
    // once and would leave the rest of the run unable to write files of normal size.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    QVERIFY(!s.ok());
    QVERIFY2(s.error.startsWith("cannot write the temporary file"), qPrintable(s.error));
    QCOMPARE(QDir(dir.filePath("backups/SIM00001")).entryList(QDir::Files | QDir::Hidden).size(), 0);
  }
#endif

  // A corrupt file, a file of another program and a folder among the sets:
  // each is listed with its problem and the sets are all there.
  void listing_goes_past_a_corrupt_file() {
    QTemporaryDir dir;
    // Three good sets at 22:00:00, 22:00:01 and 22:00:02; the two files added below have times
    // between them.
    for (int i = 0; i < 3; ++i) QVERIFY(paramset::save(dir.path(), sample_set(i)).ok());
    const QString folder = dir.filePath("backups/SIM00001");
    QFile bad(QDir(folder).filePath("20261218T220001.500Z_SIM00001_1-BSD_1.023.json"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("{\"format\": 1, \"program\": ");
    bad.close();
    QFile other(QDir(folder).filePath("20261218T220000.500Z_other.json"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    // Good JSON with a known format and version but no more, so it passes the first checks and
    // fails at a missing entry.
    other.write("{\"format\": 1, \"program\": \"1.0.1.0\"}");
    other.close();
    const auto listed = paramset::list_dir(folder, OURS);
    QStringList names;
    for (const auto& l : listed) names.append(l.name);
    QCOMPARE(names.size(), 5);
    // Newest first, the times are 02.000, 01.500 (corrupt), 01.000, 00.500 (other) and 00.000. The
    // good sets are therefore at 0, 2 and 4, the problems at 1 and 3.
    QCOMPARE(names[0], QStringLiteral("20261218T220002.000Z_SIM00001_1-BSD_1.023.json"));
    QCOMPARE(listed[1].name, bad.fileName().section('/', -1));
    QCOMPARE(listed[1].problem->ent, QStringLiteral("PSET_ERR_JSON"));
    QVERIFY(!listed[1].set);
    QCOMPARE(listed[3].problem->ent, QStringLiteral("PSET_ERR_ENTRY"));
    for (int i : {0, 2, 4}) QVERIFY(listed[size_t(i)].set && !listed[size_t(i)].problem);
    // A tool with no saves yet has no folder, which gives an empty list and no error.
    QVERIFY(paramset::list_dir(dir.filePath("none"), OURS).empty());
  }

  // The 51st save deletes the oldest set; a file of another name stays.
  void pruning_keeps_the_newest_fifty() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("backups/SIM00001");
    QVERIFY(QDir().mkpath(folder));
    QFile notes(QDir(folder).filePath("notes.json"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QStringList paths;
    // The sets are one second apart, so paths[0] is the oldest and the index follows the age.
    for (int i = 0; i < paramset::PSET_KEEP_MAX; ++i) paths.append(paramset::save(dir.path(), sample_set(i)).path);
    // Reads the folder again at each call. Sorted by name is sorted by time, so the first entry is
    // the oldest set.
    auto sets = [&] {
      QStringList n = QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
      n.removeAll("notes.json");
      return n;
    };
    QCOMPARE(sets().size(), 50);
    QVERIFY(QFile::exists(paths.first()));
    const paramset::Saved last = paramset::save(dir.path(), sample_set(50));
    QVERIFY(last.ok());
    QCOMPARE(sets().size(), 50);
    QVERIFY(!QFile::exists(paths.first()));
    QVERIFY(QFile::exists(paths[1]));
    QVERIFY(QFile::exists(last.path));
    QVERIFY(notes.exists());
    // After set 50 the folder holds sets 1 to 50. Keeping 48 removes 1 and 2, so the oldest one
    // left is paths[3].
    QCOMPARE(paramset::prune_dir(folder, 48).size(), 2);
    QCOMPARE(sets().first(), paths[3].section('/', -1));
  }

  // A set saved with the PC's clock behind the newest fifty sorts as the
  // oldest; it is kept all the same and an older one goes.
  void a_set_saved_with_the_clock_set_back_is_kept() {
    QTemporaryDir dir;
    // These sets are 1000 to 1049 seconds after the base time, so the one saved next, at 0, has
    // the lowest name of all.
    for (int i = 0; i < paramset::PSET_KEEP_MAX; ++i) QVERIFY(paramset::save(dir.path(), sample_set(1000 + i)).ok());
    const paramset::Saved behind = paramset::save(dir.path(), sample_set(0));
    QVERIFY2(behind.ok(), qPrintable(behind.error));
    // Pruning by name order alone would delete the file just written and still report a good save,
    // so the new file has to be left out of the choice.
    QVERIFY(QFile::exists(behind.path));
    const QString folder = paramset::tool_dir(dir.path(), sample_set(0).serial);
    QCOMPARE(QDir(folder).entryList({"*.json"}, QDir::Files).size(), paramset::PSET_KEEP_MAX);
  }

  // Exactly the fields that differ, in the order asked, with both values.
  void diff_lists_exactly_the_changed_fields() {
    const MdMap tool = sample_block();
    MdMap file = tool;
    // Max_Torque is changed before Type_Name but comes after it in the result: the order is that
    // of the key list, not of the changes.
    file.insert("Max_Torque", 1200);
    file.insert("Type_Name", "BSD-30");
    file.insert("s32TrqADCAry2", 1850);
    const auto d = paramset::diff_fields(tool, file, paramset::block_keys());
    QCOMPARE(d.size(), size_t(3));
    QCOMPARE(d[0].key, QStringLiteral("Type_Name"));
    QCOMPARE(d[0].tool.toText(), QStringLiteral("BSD-25"));
    QCOMPARE(d[0].file.toText(), QStringLiteral("BSD-30"));
    QCOMPARE(d[1].key, QStringLiteral("Max_Torque"));
    QCOMPARE(d[1].tool.toInt(), 1100);
    QCOMPARE(d[2].key, QStringLiteral("s32TrqADCAry2"));
    // Only the keys asked for are compared. The list of spec_keys() covers two of the three
    // changed fields, so the third is not reported.
    QCOMPARE(paramset::diff_fields(tool, file, paramset::spec_keys()).size(), size_t(2));
    MdMap missing = tool;
    missing.remove("Pgain");
    // A field missing on one side counts as a difference, with a null value for that side, so it
    // cannot pass as unchanged.
    const auto m = paramset::diff_fields(tool, missing, paramset::block_keys());
    QCOMPARE(m.size(), size_t(1));
    QVERIFY(m[0].file.isNull());
    QVERIFY(paramset::diff_fields(tool, tool, paramset::block_keys()).empty());
  }
};
VANTOR_TEST(TestParamSetFile)
#include "test_paramset.moc"
