// The connected tools panel against emulated tools: admission and
// selection, versions, the MAC look-up and its duplicate rule, removal, the
// connection limit, and the MAC parsers on their own.

#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "mainwin/mainwin_tools.h"
#include "support/testmain.h"
#include "winrig.h"

#include <QStatusBar>
#include <QThreadPool>

using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

QString neigh_table(const QString& rows) {
  return QStringLiteral("IP address       HW type     Flags       HW address            Mask     Device\n") + rows;
}

}  // namespace

class TestTools : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // The first tool is selected by itself and shown; a second is appended
  // and not selected.
  void admission_lists_and_selects_the_first() {
    WinRig rig;
    QVERIFY(!rig.win->ui->wxSpecBtns->isEnabled());
    SimTool& a = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca);
    QCOMPARE(rig.win->ui->cbxConnSel->count(), 1);
    // The item names the tool by its serial number too.
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(0), rig.cid_of(a) + QStringLiteral(" · SIM00001"));
    QCOMPARE(rig.win->selected_conn(), ca);
    for (QWidget* w :
         {static_cast<QWidget*>(rig.win->ui->wxFasnCntBtns), static_cast<QWidget*>(rig.win->ui->btnVerRead),
          static_cast<QWidget*>(rig.win->ui->wxSpecBtns), static_cast<QWidget*>(rig.win->ui->gbCaliTask),
          static_cast<QWidget*>(rig.win->ui->btnMotorStop)})
      QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    // Its reads came in while it was selected: versions, counters and spec show.
    QCOMPARE(rig.win->ui->lePcbVer->text(), QStringLiteral("1.001"));
    QCOMPARE(rig.win->ui->leLcdVer->text(), QStringLiteral("2.001"));
    QCOMPARE(rig.win->ui->leTotCnt->text(), QStringLiteral("0"));
    QCOMPARE(rig.win->ui->lbConnInfo->text(), QStringLiteral("SIM00001 (VT-110)"));
    QVERIFY(!rig.win->ui->btnToolReset->isHidden());
    QVERIFY(!rig.win->ui->btnPushFull->isEnabled());  // the task buttons of the selected tool

    SimTool& b = rig.tool();
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    QCOMPARE(rig.win->ui->cbxConnSel->count(), 2);
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(1), rig.cid_of(b) + QStringLiteral(" · SIM00002"));
    QCOMPARE(rig.win->selected_conn(), ca);
    QCOMPARE(rig.win->ui->lePcbVer->text(), QStringLiteral("1.001"));  // still the first tool's
    rig.win->ui->cbxConnSel->setCurrentIndex(1);
    QCOMPARE(rig.win->ui->lePcbVer->text(), QStringLiteral("1.002"));
    QCOMPARE(rig.win->ui->lbConnInfo->text(), QStringLiteral("SIM00002 (VT-120)"));
    QCOMPARE(rig.win->conns.size(), 2);
  }

  void version_texts_data() {
    QTest::addColumn<int>("ver");
    QTest::addColumn<int>("sa");
    QTest::addColumn<QString>("text");
    QTest::newRow("1023/0") << 1023 << 0 << "1.023";
    QTest::newRow("2005/3") << 2005 << 3 << "2.005_SA3";
    QTest::newRow("65535") << 65535 << 0 << "65.535";
    QTest::newRow("7") << 7 << 0 << "0.007";
    QTest::newRow("0/65535") << 0 << 65535 << "0.000_SA65535";
  }
  // As the tool's identity answer carries them, through the version Read.
  void version_texts() {
    QFETCH(int, ver);
    QFETCH(int, sa);
    QFETCH(QString, text);
    QCOMPARE(tool::version_text(ver, sa), text);
    WinRig rig;
    toolsim::ToolProfile p = toolsim::make_profile(1);
    p.fwv = ver;
    p.fwv_sa = sa;
    p.lcdv = 1023;
    SimTool& t = rig.tool({}, {}, p);
    QVERIFY(rig.admit(t));
    QCOMPARE(rig.win->ui->lePcbVer->text(), text);
    QCOMPARE(rig.win->ui->leLcdVer->text(), QStringLiteral("1.023"));
    rig.win->ui->lePcbVer->clear();
    rig.win->ui->btnVerRead->click();
    QVERIFY(rig.win->loading->running > 0);
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Reading"));
    QVERIFY(rig.pump([&] { return rig.win->ui->lePcbVer->text() == text; }));
    QVERIFY(rig.spinner_down());
  }

  // A tool that reconnects from a new port while its old connection is
  // still open: the old one is closed once the new one's MAC is known.
  void same_mac_from_a_new_port_closes_the_old() {
    QTemporaryDir tmp;
    const QString table = tmp.filePath(QStringLiteral("arp"));
    {
      QFile f(table);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(
          neigh_table(QStringLiteral("127.0.0.1        0x1         0x2         02:a0:b0:c0:d0:01     *        lo\n"))
              .toLatin1());
    }
    // The look-up reads a neighbour table that lists the loopback address
    // (the real one never does, and 127.x is never asked at all).
    WinRig rig([&](MainWinOptions& o) {
      o.arp_lookup = [table](const QString& ip) { return lookup_neigh_table(table, ip); };
    });
    SimTool& old_link = rig.tool();
    const ToolConnPtr old_conn = rig.admit(old_link);
    QVERIFY(old_conn);
    const QString old_cid = old_conn->cid;
    QVERIFY(rig.pump([&] { return old_conn->mac.has_value(); }));
    QCOMPARE(*old_conn->mac, QStringLiteral("02:a0:b0:c0:d0:01"));
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(0), old_cid + QStringLiteral(" (02:a0:b0:c0:d0:01) · SIM00001"));

    SimTool& new_link = rig.tool();
    const ToolConnPtr new_conn = rig.admit(new_link);
    QVERIFY(new_conn);
    QVERIFY(rig.pump([&] { return !rig.win->conns.contains(old_cid) && !old_link.connected(); }));
    QCOMPARE(rig.win->ui->cbxConnSel->count(), 1);
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(0), new_conn->cid + QStringLiteral(" (02:a0:b0:c0:d0:01) · SIM00002"));
    QCOMPARE(rig.win->selected_conn(), new_conn);
    QVERIFY(new_link.connected());
    QVERIFY(rig.boxes().isEmpty());  // the old tool was idle: no disconnection warning
  }

  // The real look-up never asks for 127.x, so two loopback tools keep
  // their bare ids and never close each other.
  void two_loopback_tools_never_close_each_other() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(ca && cb);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));  // the look-ups have ended
    rig.settle();
    QVERIFY(!ca->mac && !cb->mac);
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(0), ca->cid + QStringLiteral(" · SIM00001"));
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(1), cb->cid + QStringLiteral(" · SIM00002"));
    QVERIFY(a.connected() && b.connected());
  }

  // A late MAC result for a tool that is gone, and an empty one, change nothing.
  void late_or_empty_mac_results_are_ignored() {
    WinRig rig;
    SimTool& a = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca);
    rig.win->update_tool_conn_mac(ca->cid, std::nullopt);
    rig.win->update_tool_conn_mac(QStringLiteral("127.0.0.1:1"), QStringLiteral("02:a0:b0:c0:d0:01"));
    QVERIFY(!ca->mac);
    QCOMPARE(rig.win->ui->cbxConnSel->itemText(0), ca->cid + QStringLiteral(" · SIM00001"));
  }

  // Disconnecting the selected tool while a read shows the spinner: the
  // spinner goes, the warning names the tool; the next tool is selected.
  void selected_tool_leaving_during_a_read_warns() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(ca && cb);
    a.faults.never_answer = true;
    rig.win->ui->btnSpecRead->click();
    QVERIFY(rig.win->loading->running > 0);
    rig.settle();
    const QString name = rig.win->tool_name(ca);
    QCOMPARE(name, QStringLiteral("SIM00001 (%1)").arg(ca->cid));  // the serial the operator knows it by
    rig.sim->disconnect_tool(a);
    QVERIFY(rig.pump([&] { return !rig.win->conns.contains(ca->cid); }));
    QCOMPARE(rig.win->loading->running, 0.0);  // at once, not after a minimum time
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->msg, QStringLiteral("Tool %1 is disconnected").arg(name));
    QCOMPARE(box->mode_ent, QStringLiteral("MB_WARN"));
    QCOMPARE(rig.box_timeout(box), 5000);
    QCOMPARE(rig.btn_names(box), QStringList{QStringLiteral("ok")});
    QCOMPARE(rig.win->selected_conn(), cb);
    QCOMPARE(rig.win->ui->lbConnInfo->text(), QStringLiteral("SIM00002 (VT-120)"));  // shown again
    QCOMPARE(rig.win->ui->lePcbVer->text(), QStringLiteral("1.002"));
    qtx::refresh_style_prop(rig.win->ui->leMeasAdc2, "vivid", true);
    rig.answer(box, QStringLiteral("ok"));
    QCOMPARE(rig.win->ui->leMeasAdc2->property("vivid").toBool(), false);  // cleared when the box ends
  }

  // Closing the window while a read is under way: every tool goes with the
  // server, the spinner stops, and no warning box is opened on the way out.
  void closing_the_window_during_a_read_opens_no_box() {
    WinRig rig;
    SimTool& a = rig.tool();
    QVERIFY(rig.admit(a));
    a.faults.never_answer = true;
    rig.win->ui->btnSpecRead->click();
    rig.settle();
    QVERIFY(rig.win->loading->running > 0);
    rig.win->close();
    QVERIFY(!rig.win->serv_open());
    QVERIFY(rig.win->conns.isEmpty());
    QCOMPARE(rig.win->loading->running, 0.0);
    QVERIFY(rig.win->findChildren<MsgBox*>().isEmpty());
  }

  void idle_tool_leaving_gives_no_box_data() {
    QTest::addColumn<int>("leaving");  // which of three tools leaves
    QTest::addColumn<int>("selected");
    QTest::newRow("the selected one") << 0 << 0;
    QTest::newRow("one before the selected") << 0 << 1;
    QTest::newRow("one after the selected") << 2 << 1;
  }
  void idle_tool_leaving_gives_no_box() {
    QFETCH(int, leaving);
    QFETCH(int, selected);
    WinRig rig;
    std::vector<ToolConnPtr> c;
    for (int i = 0; i < 3; ++i) {
      SimTool& t = rig.tool();
      c.push_back(rig.admit(t));
      QVERIFY(c.back());
    }
    rig.win->ui->cbxConnSel->setCurrentIndex(selected);
    const ToolConnPtr stays_selected = leaving == selected ? c[size_t(selected + 1)] : c[size_t(selected)];
    rig.sim->disconnect_tool(*rig.sim->tools[size_t(leaving)]);
    QVERIFY(rig.pump([&] { return rig.win->conns.size() == 2; }));
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(rig.win->ui->cbxConnSel->count(), 2);
    QCOMPARE(rig.win->selected_conn(), stays_selected);
    QCOMPARE(rig.win->ui->lbConnInfo->text(),
             QStringLiteral("%1 (%2)").arg(stays_selected->spec->value("Tool_SN").toText(),
                                           stays_selected->spec->value("Type_Name").toText()));
    QVERIFY(rig.win->ui->wxSpecBtns->isEnabled());
  }

  // The last tool leaving: counters, versions and the read column are empty
  // and the tool's buttons are disabled.
  void last_tool_leaving_clears_and_disables() {
    WinRig rig;
    SimTool& a = rig.tool();
    a.set_counters(1500, 7);
    QVERIFY(rig.admit(a));
    QCOMPARE(rig.win->ui->leTotCnt->text(), QStringLiteral("1500"));
    const int row = rig.win->speclist->row_of(QStringLiteral("Max_Torque"));
    QVERIFY(!rig.win->ui->tbSpec->item(row, COL_VAL)->text().isEmpty());
    rig.sim->disconnect_tool(a);
    QVERIFY(rig.pump([&] { return rig.win->conns.isEmpty(); }));
    QCOMPARE(rig.win->ui->cbxConnSel->count(), 0);
    for (QLineEdit* le : {static_cast<QLineEdit*>(rig.win->ui->leCumCnt),
                          static_cast<QLineEdit*>(rig.win->ui->leTotCnt), rig.win->ui->lePcbVer, rig.win->ui->leLcdVer})
      QVERIFY2(le->text().isEmpty(), qPrintable(le->objectName()));
    QVERIFY(rig.win->ui->lbConnInfo->text().isEmpty());
    QVERIFY(rig.win->ui->tbSpec->item(row, COL_VAL)->text().isEmpty());
    QVERIFY(!rig.win->ui->tbSpec->item(row, COL_DEF)->text().isEmpty());  // the series stays
    QVERIFY(rig.win->ui->btnToolReset->isHidden());
    for (QWidget* w :
         {static_cast<QWidget*>(rig.win->ui->wxFasnCntBtns), static_cast<QWidget*>(rig.win->ui->btnVerRead),
          static_cast<QWidget*>(rig.win->ui->wxSpecBtns), static_cast<QWidget*>(rig.win->ui->gbCaliTask),
          static_cast<QWidget*>(rig.win->ui->btnMotorStop)})
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(rig.boxes().isEmpty());
    rig.win->ui->btnSpecRead->click();  // disabled: nothing happens
    QCOMPARE(rig.win->loading->running, 0.0);
  }

  // The 41st tool is refused: the status bar says so, no box, the others go on.
  void refused_tool_shows_in_the_status_bar() {
    WinRig rig;
    for (int i = 0; i < MAX_COMM_CONNS; ++i) rig.tool();
    QVERIFY(rig.pump([&] { return rig.win->serv->pool.size() == MAX_COMM_CONNS; }));
    SimTool& extra = rig.tool();
    const QString extra_cid = rig.cid_of(extra);
    QVERIFY(rig.pump([&] { return !extra.connected(); }));
    QCOMPARE(rig.win->statusBar()->currentMessage(),
             QStringLiteral("Connection limit (40) reached, tool %1 refused").arg(extra_cid));
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(rig.win->serv->pool.size(), MAX_COMM_CONNS);
  }

  // ---- the MAC parsers ----

  void neighbour_table_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mac");  // empty: none
    const QString row = QStringLiteral("10.0.0.5         0x1         %1         %2     *        eth0\n");
    QTest::newRow("complete") << row.arg("0x2", "AA:bb:cc:dd:ee:0F") << "10.0.0.5"
                              << "aa:bb:cc:dd:ee:0f";
    QTest::newRow("permanent") << row.arg("0x6", "aa:bb:cc:dd:ee:ff") << "10.0.0.5"
                               << "aa:bb:cc:dd:ee:ff";
    QTest::newRow("incomplete flags") << row.arg("0x0", "aa:bb:cc:dd:ee:ff") << "10.0.0.5"
                                      << "";
    QTest::newRow("zero mac") << row.arg("0x2", "00:00:00:00:00:00") << "10.0.0.5"
                              << "";
    QTest::newRow("other address") << row.arg("0x2", "aa:bb:cc:dd:ee:ff") << "10.0.0.50"
                                   << "";
    QTest::newRow("prefix is not the address") << row.arg("0x2", "aa:bb:cc:dd:ee:ff") << "10.0.0"
                                               << "";
    QTest::newRow("short mac") << row.arg("0x2", "aa:bb:cc:dd:ee") << "10.0.0.5"
                               << "";
    QTest::newRow("second row") << row.arg("0x2", "aa:bb:cc:dd:ee:01") +
                                       QStringLiteral("10.0.0.6 0x1 0x2 aa:bb:cc:dd:ee:02 * eth0\n")
                                << "10.0.0.6"
                                << "aa:bb:cc:dd:ee:02";
    QTest::newRow("header only") << ""
                                 << "10.0.0.5"
                                 << "";
  }
  void neighbour_table() {
    QFETCH(QString, rows);
    QFETCH(QString, ip);
    QFETCH(QString, mac);
    QCOMPARE(neigh_table_mac(neigh_table(rows), ip).value_or(QString()), mac);
  }

  void arp_output_data() {
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("mac");
    QTest::newRow("linux") << "Address HWtype HWaddress Flags Mask Iface\n10.0.0.5 ether aa:bb:cc:dd:ee:ff C eth0\n"
                           << false << "aa:bb:cc:dd:ee:ff";
    QTest::newRow("linux incomplete") << "Address HWtype HWaddress Flags Mask Iface\n10.0.0.5 (incomplete) eth0\n"
                                      << false << "";
    QTest::newRow("windows") << "\nInterface: 10.0.0.2 --- 0x4\n  Internet Address      Physical Address      Type\n"
                                "  10.0.0.5              aa-bb-cc-dd-ee-ff     dynamic\n"
                             << true << "aa-bb-cc-dd-ee-ff";
    QTest::newRow("windows other line first") << "  10.0.0.50             aa-bb-cc-dd-ee-01     dynamic\n  10.0.0.5    "
                                                 "          aa-bb-cc-dd-ee-02     dynamic\n"
                                              << true << "aa-bb-cc-dd-ee-02";
    QTest::newRow("no entry") << "10.0.0.5: no entry\n" << false << "";
    QTest::newRow("mixed separators") << "10.0.0.5 ether aa:bb-cc:dd:ee:ff C eth0\n" << false << "";
  }
  void arp_output() {
    QFETCH(QString, out);
    QFETCH(bool, windows);
    QFETCH(QString, mac);
    QCOMPARE(arp_output_mac(out, QStringLiteral("10.0.0.5"), windows).value_or(QString()), mac);
  }

  void addresses_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << "192.168.1.20" << true;
    QTest::newRow("part over 255") << "192.168.1.256" << false;
    QTest::newRow("three parts") << "192.168.1" << false;
    QTest::newRow("blank") << " 10.0.0.1" << false;
    QTest::newRow("option") << "-a" << false;
    QTest::newRow("command") << "10.0.0.1;reboot" << false;
    QTest::newRow("name") << "localhost" << false;
  }
  void addresses() {
    QFETCH(QString, ip);
    QFETCH(bool, ok);
    QCOMPARE(is_ipv4_text(ip), ok);
  }

  // The address is never handed to the system unless it is dotted IPv4
  // outside 127.x; the program runs with its arguments as given, no shell.
  void arp_program_runs_without_a_shell() {
    QCOMPARE(get_arp_mac(QStringLiteral("127.0.0.1")), std::nullopt);
    QCOMPARE(get_arp_mac(QStringLiteral("10.0.0.1; rm -rf /")), std::nullopt);
    QTemporaryDir tmp;
    const QString prog = tmp.filePath(QStringLiteral("fake-arp"));
    const QString args = tmp.filePath(QStringLiteral("args"));
    {
      QFile f(prog);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n"
                             "echo 'Address HWtype HWaddress Flags Mask Iface'\n"
                             "echo '10.0.0.5 ether aa:bb:cc:dd:ee:ff C eth0'\n")
                  .arg(args)
                  .toUtf8());
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QStringList given{QStringLiteral("-e"), QStringLiteral("-n"), QStringLiteral("10.0.0.5 $(x)")};
    QCOMPARE(arp_program_mac(prog, given, QStringLiteral("10.0.0.5"), false).value_or(QString()),
             QStringLiteral("aa:bb:cc:dd:ee:ff"));
    QFile a(args);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(a.readAll()), QStringLiteral("-e\n-n\n10.0.0.5 $(x)\n"));
    QCOMPARE(arp_program_mac(tmp.filePath(QStringLiteral("missing")), {}, QStringLiteral("10.0.0.5"), false),
             std::nullopt);
    QCOMPARE(lookup_neigh_table(tmp.filePath(QStringLiteral("no-table")), QStringLiteral("10.0.0.5")), std::nullopt);
  }
};
VANTOR_TEST(TestTools)
#include "test_tools.moc"
