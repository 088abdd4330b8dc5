/*
 * Checks the Deployment store, which keeps hashed secrets and quality limits in a JSON file, and
 * run_set_secret(), which fills that file from an input stream. initTestCase() builds one
 * deployment, saves it and loads it back as dep, which the later tests read and do not change.
 * Tests that need other contents write files of their own name into the shared folder. Where cost
 * matters, the difference between two readings of argon2_derivations() tells how many password
 * computations a call made.
 */
#include "base/secrets.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>
#include <sys/stat.h>

#include <cstring>

using ojson = nlohmann::ordered_json;

namespace {

// The encoded length from the macro includes the closing zero, which is cut off at the end: 16
// bytes give 23 and leave 22 characters. The variant without padding is needed because the fields
// of an Argon2 hash string carry no '='.
QByteArray base64(const QByteArray& raw) {
  QByteArray out(qsizetype(sodium_base64_ENCODED_LEN(size_t(raw.size()), sodium_base64_VARIANT_ORIGINAL_NO_PADDING)),
                 '\0');
  sodium_bin2base64(out.data(), size_t(out.size()), reinterpret_cast<const unsigned char*>(raw.constData()),
                    size_t(raw.size()), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.truncate(qsizetype(std::strlen(out.constData())));
  return out;
}

// A hash string of `pwd` with the given salt and the interactive limits, as
// a tool other than --set-secret may write them: one salt for every account.
QByteArray hash_with_salt(const QByteArray& pwd, const QByteArray& salt) {
  // crypto_pwhash() reads crypto_pwhash_SALTBYTES, that is 16, bytes from the salt pointer, so the
  // caller must pass at least as many. When it fails, for instance for lack of memory, the result
  // is an empty array.
  QByteArray out(32, '\0');
  if (crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), 32, pwd.constData(), quint64(pwd.size()),
                    reinterpret_cast<const unsigned char*>(salt.constData()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                    crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  // The text must name the parameters used above, or a check would compute another value: the
  // interactive limits are 64 MiB, written as 65536 KiB, and 2 passes, and libsodium works with
  // one lane.
  return QByteArrayLiteral("$argon2id$v=19$m=65536,t=2,p=1$") + base64(salt) + '$' + base64(out);
}

// The mixed case matters: one row lower-cases the super password and another turns the last letter
// of the code into a capital, and both must then be refused.
const QString CODE = QStringLiteral("tm-7Q!x");
const QString SUPER_PWD = QStringLiteral("S3cret!");
const QString MAINT_PWD = QStringLiteral("Mx-4412");

// Feeds `text` to run_set_secret as its standard input.
int set_secret(const QString& name, const QByteArray& text, const QString& path) {
  FILE* in = std::tmpfile();
  std::fwrite(text.constData(), 1, size_t(text.size()), in);
  std::rewind(in);
  StdCapture err(stderr);
  const int rc = run_set_secret(name, in, path);
  std::fclose(in);
  return rc;
}
}  // namespace

class TestSecrets : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;
  QString deploy_path;
  // Holds what was read back from the file, so each check through it covers save() and load() too.
  Deployment dep;

 private Q_SLOTS:
  void initTestCase() {
    // Comes before the first hash, as libsodium has to be set up before use. If a check in this
    // function fails, Qt Test runs none of the tests.
    QVERIFY(sodium_ready());
    Deployment d;
    QVERIFY(d.set_hash(QStringLiteral("testmode"), hash_secret(CODE)));
    QVERIFY(d.set_hash(QStringLiteral("super"), hash_secret(SUPER_PWD)));
    QVERIFY(d.set_hash(QStringLiteral("maintain"), hash_secret(MAINT_PWD)));
    // set_hash() refuses text that is not a hash. The config account thus stays without a
    // password, which the rows and counts further down build on.
    QVERIFY(!d.set_hash(QStringLiteral("config"), "plain text"));
    deploy_path = tmp.filePath(QStringLiteral("deploy.json"));
    QString err;
    QVERIFY2(d.save(deploy_path, &err), qPrintable(err));
    dep = Deployment::load(deploy_path, &err);
    QVERIFY2(err.isEmpty(), qPrintable(err));
  }

  void stored_as_hashes_only() {
    const QByteArray text = read_all(deploy_path);
    QVERIFY(!text.contains(CODE.toUtf8()) && !text.contains(SUPER_PWD.toUtf8()) && !text.contains(MAINT_PWD.toUtf8()));
    QCOMPARE(text.count("$argon2id$"), 3);
    QCOMPARE(dep.names(),
             (QStringList{QStringLiteral("maintain"), QStringLiteral("super"), QStringLiteral("testmode")}));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(deploy_path).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
  }

  void account_names() {
    QCOMPARE(account_secret_name(10), QStringLiteral("super"));
    QCOMPARE(account_secret_name(8), QStringLiteral("config"));
    QCOMPARE(account_secret_name(5), QStringLiteral("factory"));
    QCOMPARE(account_secret_name(3), QStringLiteral("maintain"));
    // 4 lies between two known numbers and gives an empty name instead of the nearest account.
    QCOMPARE(account_secret_name(4), QString());
  }

  void verify_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("ok");
    QTest::newRow("super") << "super" << SUPER_PWD << true;
    QTest::newRow("super, other case") << "super" << SUPER_PWD.toLower() << false;
    QTest::newRow("super, prefix") << "super" << SUPER_PWD.chopped(1) << false;
    QTest::newRow("super, empty") << "super" << QString() << false;
    QTest::newRow("maintain") << "maintain" << MAINT_PWD << true;
    QTest::newRow("maintain with super's") << "maintain" << SUPER_PWD << false;
    QTest::newRow("config not configured") << "config" << SUPER_PWD << false;
    QTest::newRow("testmode code") << "testmode" << CODE << true;
  }
  void verify() {
    QFETCH(QString, name);
    QFETCH(QString, secret);
    QFETCH(bool, ok);
    QCOMPARE(dep.verify(name, secret), ok);
  }

  void testmode_token() {
    // 64 hex digits, that is 32 bytes. Loading the file again yields the same token, so it follows
    // from what is stored and not from the running process.
    const QString token = dep.testmode_token();
    QCOMPARE(token.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    QVERIFY(!token.contains(CODE));
    QCOMPARE(Deployment::load(deploy_path).testmode_token(), token);  // stable across loads
    QCOMPARE(QString::fromStdString(dep.testmode_setting(true).get<std::string>()), token);
    QVERIFY(dep.testmode_setting(false) == ojson(false));
  }

  void testmode_value_data() {
    QTest::addColumn<QString>("value");  // JSON text; "<token>" stands for the token
    QTest::addColumn<bool>("on");
    QTest::newRow("token") << "\"<token>\"" << true;
    QTest::newRow("code itself") << "\"" + CODE + "\"" << true;
    QTest::newRow("wrong code") << "\"tm-7Q!X\"" << false;
    QTest::newRow("token upper case") << "\"<TOKEN>\"" << false;
    QTest::newRow("empty") << "\"\"" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("null") << "null" << false;
    // A bare true or 1 does not count: it takes a string that holds the token or the code.
    QTest::newRow("true") << "true" << false;
    QTest::newRow("number") << "1" << false;
  }
  void testmode_value() {
    QFETCH(QString, value);
    QFETCH(bool, on);
    // QString::replace() is case-sensitive by default, so this leaves "<TOKEN>" for the next line.
    // Token and code hold no quote or backslash, so they can go into the JSON text as they are.
    value.replace(QStringLiteral("<token>"), dep.testmode_token());
    value.replace(QStringLiteral("<TOKEN>"), dep.testmode_token().toUpper());
    QCOMPARE(dep.is_testmode_value(ojson::parse(value.toStdString())), on);
  }

  void token_of_another_deployment_refused() {
    Deployment other;
    QVERIFY(other.set_hash(QStringLiteral("testmode"), hash_secret(CODE)));  // same code, new salt
    // The token changes with the salt of the stored hash, so one copied from another deployment is
    // refused here, while the code itself, checked against each hash, works in both.
    QVERIFY(other.testmode_token() != dep.testmode_token());
    QVERIFY(!dep.is_testmode_value(ojson(other.testmode_token().toStdString())));
    QVERIFY(other.is_testmode_value(ojson(CODE.toStdString())));
  }

  void missing_file_has_nothing() {
    // Filled beforehand to show that load() clears it: a missing file counts as a deployment
    // without entries, not as an error.
    QString err = QStringLiteral("untouched");
    const Deployment none = Deployment::load(tmp.filePath(QStringLiteral("absent.json")), &err);
    QCOMPARE(err, QString());
    QVERIFY(none.names().isEmpty());
    QVERIFY(!none.verify(QStringLiteral("super"), SUPER_PWD));
    QCOMPARE(none.testmode_token(), QString());
    QVERIFY(!none.is_testmode_value(ojson(CODE.toStdString())));
    // Without a code there is no token to write, so even a request to switch on gives false.
    QVERIFY(none.testmode_setting(true) == ojson(false));
  }

  // The first two rows cannot be used as a whole; in the last two the JSON is sound and the single
  // entry is dropped because its value is no hash. A clear text entry must not work as a password
  // either, which the closing verify() checks.
  void bad_files_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("entries");
    QTest::newRow("bad json") << QByteArray("{bad") << 0;
    QTest::newRow("list") << QByteArray("[]") << 0;
    QTest::newRow("clear text entry") << QByteArray("{\"super\": \"hunter2\"}") << 0;
    QTest::newRow("number entry") << QByteArray("{\"super\": 5}") << 0;
  }
  void bad_files() {
    QFETCH(QByteArray, content);
    QFETCH(int, entries);
    const QString path = tmp.filePath(QStringLiteral("bad.json"));
    QVERIFY(write_file(path, content));
    QString err;
    const Deployment d = Deployment::load(path, &err);
    QVERIFY(!err.isEmpty());
    QVERIFY2(!err.contains(QStringLiteral("hunter2")), qPrintable(err));  // a secret never appears in a message
    QCOMPARE(d.names().size(), entries);
    QVERIFY(!d.verify(QStringLiteral("super"), QStringLiteral("hunter2")));
  }

  // Parameters that would make every login slow and hungry are refused at
  // load, with the entry and the limit named; the others stay usable.
  void argon2_ceiling_data() {
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QString>("why");
    // 1048576 KiB is 1 GiB. This row is over both the memory and the pass limit, and the message
    // has to name the memory.
    QTest::newRow("1 GiB, 20 passes") << QByteArray("m=1048576,t=20,p=1")
                                      << "entry config refused: its Argon2id memory 1048576 KiB is above the "
                                         "limit of 262144 KiB (256 MiB)";
    // One KiB over the limit is refused, while the row with exactly 262144 KiB, 10 passes and 4
    // lanes is accepted; its empty text marks it as such.
    QTest::newRow("just above 256 MiB") << QByteArray("m=262145,t=2,p=1") << "above the limit of 262144 KiB";
    QTest::newRow("11 passes") << QByteArray("m=65536,t=11,p=1")
                               << "entry config refused: its Argon2id 11 passes are above the limit of 10";
    QTest::newRow("5 lanes") << QByteArray("m=65536,t=2,p=5")
                             << "entry config refused: its Argon2id 5 lanes are above the limit of 4";
    QTest::newRow("at the limits") << QByteArray("m=262144,t=10,p=4") << QString();
  }
  void argon2_ceiling() {
    QFETCH(QByteArray, params);
    QFETCH(QString, why);
    // Salt and hash are filler of the usual length, 16 and 32 bytes, since only the parameters are
    // on trial. No password is verified against the row at the limits, which would take 256 MiB
    // and ten passes.
    const QByteArray hash = QByteArrayLiteral("$argon2id$v=19$") + params + '$' + base64(QByteArray(16, 's')) + '$' +
                            base64(QByteArray(32, 'h'));
    const QString path = tmp.filePath(QStringLiteral("costly.json"));
    ojson doc{{"super", hash_secret(SUPER_PWD).toStdString()}, {"config", hash.toStdString()}};
    QVERIFY(write_file(path, QByteArray::fromStdString(doc.dump())));
    QString err;
    const Deployment d = Deployment::load(path, &err);
    if (why.isEmpty()) {
      QVERIFY2(err.isEmpty(), qPrintable(err));
      QVERIFY(d.has(QStringLiteral("config")));
      return;
    }
    QVERIFY2(err.contains(why), qPrintable(err));
    QVERIFY(!d.has(QStringLiteral("config")));
    const quint64 before = argon2_derivations();
    QVERIFY(!d.verify(QStringLiteral("config"), QStringLiteral("anything")));  // costs nothing
    QCOMPARE(argon2_derivations(), before);
    QVERIFY(d.verify(QStringLiteral("super"), SUPER_PWD));  // the rest of the file still serves
    Deployment edit;
    // The same ceiling holds when an entry is set, not only when it is loaded.
    QVERIFY(!edit.set_hash(QStringLiteral("config"), hash));
  }

  // Accounts whose hashes share parameters and salt cost one computation
  // per attempt; the earliest matching account wins; accounts without a
  // password cost nothing.
  void one_computation_per_attempt() {
    const QByteArray salt(16, '\x5a');
    Deployment d;
    const QStringList names{"super", "config", "factory", "maintain"};
    // factory and maintain share a password, so positions 2 and 3 both match "same" and the answer
    // must be 2.
    const QList<QByteArray> pwds{"su-1", "cf-2", "same", "same"};
    for (qsizetype i = 0; i < names.size(); ++i) QVERIFY(d.set_hash(names[i], hash_with_salt(pwds[i], salt)));
    quint64 before = argon2_derivations();
    // All four hashes carry the same salt and parameters, so one derived value serves to compare
    // with each of them. A wrong password is the full case, as no match can end the search early.
    QCOMPARE(d.first_match(names, QStringLiteral("wrong")), std::nullopt);
    QCOMPARE(argon2_derivations() - before, quint64(1));
    before = argon2_derivations();
    QCOMPARE(d.first_match(names, QStringLiteral("same")), std::optional<qsizetype>(2));
    QCOMPARE(argon2_derivations() - before, quint64(1));
    QCOMPARE(d.first_match(names, QStringLiteral("su-1")), std::optional<qsizetype>(0));
    QVERIFY(d.verify(QStringLiteral("maintain"), QStringLiteral("same")));

    // Each with its own salt (as --set-secret writes them): one computation
    // per configured account, none for the account that has no password.
    before = argon2_derivations();
    QCOMPARE(dep.first_match(names, QStringLiteral("wrong")), std::nullopt);
    QCOMPARE(argon2_derivations() - before, quint64(2));  // super and maintain only
    // The position is the one in names, 3 for maintain, even though config and factory have no
    // hash in dep.
    QCOMPARE(dep.first_match(names, MAINT_PWD), std::optional<qsizetype>(3));
    QCOMPARE(dep.first_match(names, QString()), std::nullopt);
  }

  // The quality limits: the file's numbers (or texts of numbers) as they
  // are written, the defaults for what it lacks or cannot be read, and a
  // save that keeps them beside the hashes.
  void quality_limits_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("tol");
    QTest::addColumn<QString>("cm");
    QTest::addColumn<QString>("cmk");
    QTest::addColumn<bool>("clean");
    // No limits in the file: 5, 1.67 and 1.33 are the defaults, and clean says that load() reports
    // no error.
    QTest::newRow("none") << QByteArray("{}") << "5"
                          << "1.67"
                          << "1.33" << true;
    QTest::newRow("numbers") << QByteArray(R"({"calreport_tol_pct": 2.5, "cm_min": 2, "cmk_min": 1.67})") << "2.5"
                             << "2"
                             << "1.67" << true;
    QTest::newRow("texts") << QByteArray(R"({"calreport_tol_pct": "0.125"})") << "0.125"
                           << "1.67"
                           << "1.33" << true;
    // Each limit is judged alone: the zero falls back to 5 and is reported, while cm_min keeps its
    // 1.5.
    QTest::newRow("zero") << QByteArray(R"({"calreport_tol_pct": 0, "cm_min": 1.5})") << "5"
                          << "1.5"
                          << "1.33" << false;
    QTest::newRow("negative") << QByteArray(R"({"cmk_min": -1})") << "5"
                              << "1.67"
                              << "1.33" << false;
    // Rounding 1.6667 would also give 1.67, the default, so the reported error is what shows the
    // refusal.
    QTest::newRow("4 decimals") << QByteArray(R"({"cm_min": 1.6667})") << "5"
                                << "1.67"
                                << "1.33" << false;
    QTest::newRow("not a number") << QByteArray(R"({"calreport_tol_pct": [5]})") << "5"
                                  << "1.67"
                                  << "1.33" << false;
  }
  void quality_limits() {
    QFETCH(QByteArray, content);
    QFETCH(QString, tol);
    QFETCH(QString, cm);
    QFETCH(QString, cmk);
    QFETCH(bool, clean);
    const QString path = tmp.filePath(QStringLiteral("limits.json"));
    QVERIFY(write_file(path, content));
    QString err;
    Deployment d = Deployment::load(path, &err);
    QCOMPARE(err.isEmpty(), clean);
    QCOMPARE(d.limits().tol_pct, tol);
    QCOMPARE(d.limits().cm_min, cm);
    QCOMPARE(d.limits().cmk_min, cmk);
    QVERIFY(d.names().isEmpty());  // a limit is no secret
    QVERIFY(d.set_hash(QStringLiteral("super"), hash_secret(SUPER_PWD)));
    QVERIFY(d.save(path, &err));
    // The reload is without error even in the rows that had a bad value, so save() does not carry
    // the refused value on.
    const Deployment again = Deployment::load(path, &err);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(again.limits().tol_pct, tol);
    QCOMPARE(again.limits().cm_min, cm);
    QCOMPARE(again.limits().cmk_min, cmk);
    QVERIFY(again.verify(QStringLiteral("super"), SUPER_PWD));
  }

  void set_secret_command() {
    // A folder that does not exist is an error, not created on a guess.
    QCOMPARE(set_secret(QStringLiteral("maintain"), "pa55word\n", tmp.filePath(QStringLiteral("sub/cli.json"))), 1);
    const QString flat = tmp.filePath(QStringLiteral("cli.json"));
    QCOMPARE(set_secret(QStringLiteral("maintain"), "pa55word\n", flat), 0);
    // The input ends in CR LF; both characters have to go, or the code would not match further
    // down.
    QCOMPARE(set_secret(QStringLiteral("testmode"), QString(CODE + QStringLiteral("\r\n")).toUtf8(), flat), 0);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(flat).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(!read_all(flat).contains("pa55word"));
    Deployment d = Deployment::load(flat);
    QVERIFY(d.verify(QStringLiteral("maintain"), QStringLiteral("pa55word")));
    QVERIFY(d.is_testmode_value(ojson(CODE.toStdString())));  // the line end is not part of the code

    // Replacing one entry keeps the other.
    QCOMPARE(set_secret(QStringLiteral("maintain"), "n3w", flat), 0);
    d = Deployment::load(flat);
    QVERIFY(!d.verify(QStringLiteral("maintain"), QStringLiteral("pa55word")));
    QVERIFY(d.verify(QStringLiteral("maintain"), QStringLiteral("n3w")));
    QVERIFY(d.has(QStringLiteral("testmode")));
  }

  void set_secret_refusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("rc");
    // Code 2 is for a name that is not known, 1 for a secret that cannot be taken.
    QTest::newRow("unknown name") << "admin" << QByteArray("x\n") << 2;
    QTest::newRow("empty line") << "super" << QByteArray("\n") << 1;
    QTest::newRow("no input") << "super" << QByteArray() << 1;
    QTest::newRow("13 characters") << "super" << QByteArray("1234567890123\n") << 1;
    QTest::newRow("not ascii") << "super" << QString::fromUtf8("pässword\n").toUtf8() << 1;
    QTest::newRow("control character") << "testmode" << QByteArray("a\tb\n") << 1;
  }
  void set_secret_refusals() {
    QFETCH(QString, name);
    QFETCH(QByteArray, input);
    QFETCH(int, rc);
    const QString path = tmp.filePath(QStringLiteral("refused.json"));
    // A valid file without entries; a refused call that wrote anything else would change its text.
    QVERIFY(write_file(path, "{}"));
    QCOMPARE(set_secret(name, input, path), rc);
    QCOMPARE(read_all(path), QByteArray("{}"));
  }

  void set_secret_keeps_unreadable_file() {
    const QString path = tmp.filePath(QStringLiteral("broken.json"));
    QVERIFY(write_file(path, "{\"super\": \"$argon2id$trunc"));
    // The file breaks off inside a string, so its entries cannot be read. Writing a new file would
    // lose them, hence the error and the file left byte for byte.
    QCOMPARE(set_secret(QStringLiteral("maintain"), "abcd\n", path), 1);
    QCOMPARE(read_all(path), QByteArray("{\"super\": \"$argon2id$trunc"));
  }

  // An entry refused for its cost neither stops --set-secret nor is lost by
  // it; setting that entry replaces it.
  void set_secret_past_a_costly_entry() {
    const QString path = tmp.filePath(QStringLiteral("costly-edit.json"));
    const QByteArray costly = QByteArrayLiteral("$argon2id$v=19$m=1048576,t=20,p=1$") + base64(QByteArray(16, 's')) +
                              '$' + base64(QByteArray(32, 'h'));
    QVERIFY(write_file(path, QByteArray::fromStdString(ojson{{"config", costly.toStdString()}}.dump())));
    QCOMPARE(set_secret(QStringLiteral("maintain"), "mt-1\n", path), 0);
    QString err;
    Deployment d = Deployment::load(path, &err);
    QVERIFY(err.contains(QStringLiteral("entry config refused")));
    QVERIFY(d.verify(QStringLiteral("maintain"), QStringLiteral("mt-1")));
    // The refused hash cannot be used after load() but still stands in the file, character for
    // character, after another entry was saved.
    QVERIFY(read_all(path).contains(costly));
    QCOMPARE(set_secret(QStringLiteral("config"), "cf-2\n", path), 0);
    d = Deployment::load(path, &err);
    QCOMPARE(err, QString());
    QVERIFY(d.verify(QStringLiteral("config"), QStringLiteral("cf-2")));
    QVERIFY(!read_all(path).contains(costly));
  }
};
VANTOR_TEST(TestSecrets)
#include "test_secrets.moc"
