/*
 * Pins down the bytes of the tool's command frames: requests are built and compared with literal
 * hex, parsed back, and damaged frames are fed in to see which error comes out. A frame is the
 * preamble 3b 2c, a message id, a little-endian 16-bit length, the body with zero fill, and a
 * checksum byte. Parsing a frame hands back the body with its fill, and the readers for single
 * messages then take out their fields and check that enough bytes are there. The record objects
 * returned by functions such as authen_md() are shared and keep their last values between calls,
 * so tests that use them set or load them first.
 */
#include "link/tool_ccmd.h"
#include "link/tool_mdata.h"
#include "support/testmain.h"

#include <QTest>

#include <functional>

using namespace tool_ccmd;

namespace {

// The text of the FrameError that `fn` throws, caught as the transport's
// ConnResolveError, or "<no error>".
QString frame_error_of(const std::function<void()>& fn) {
  // An exception of another type is not caught and fails the running test. The fixed text for
  // "nothing thrown" cannot equal an expected message, so a missing error is reported as a
  // mismatch.
  try {
    fn();
  } catch (const ConnResolveError& e) {
    return e.text();
  }
  return "<no error>";
}

// fromHex skips characters that are not hex digits, so the spaces in the literals just mark off
// fields.
QByteArray hex(const char* s) { return QByteArray::fromHex(s); }

// A whole frame with a valid checksum whatever the other bytes say.
QByteArray with_crc(QByteArray f) {
  // The sum is taken before the byte is appended, so it covers everything in front of it.
  f.append(char(checksum(f)));
  return f;
}

}  // namespace

class TestToolCcmd : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void frame_sizes_data() {
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("dlen");
    // The frame is body + 6 rounded up to a multiple of 8, and the length field holds the frame
    // size less 6. A body of 2 gives exactly 8 with no fill; a body of 3 gives 9, so 16 with
    // length 10; a body of 91 gives 97, so 104 with length 98.
    QTest::newRow("0") << 0 << 8 << 2;
    QTest::newRow("2") << 2 << 8 << 2;
    QTest::newRow("3") << 3 << 16 << 10;
    QTest::newRow("10") << 10 << 16 << 10;
    QTest::newRow("11") << 11 << 24 << 18;
    QTest::newRow("spec-write") << 91 << 104 << 98;
  }
  void frame_sizes() {
    QFETCH(int, body);
    QFETCH(int, frame);
    QFETCH(int, dlen);
    QByteArray b;
    // The bytes run from A0 to AF and are never zero, so body and zero fill cannot be mistaken for
    // each other.
    for (int i = 0; i < body; ++i) b.append(char(0xA0 + i % 16));
    const QByteArray f = make_ccmd(CMSG_C_WRITE, b);
    QCOMPARE(f.size(), frame);
    QCOMPARE(f.left(3), hex("3b2c04"));
    QCOMPARE(int(quint8(f[3]) | quint8(f[4]) << 8), dlen);
    QCOMPARE(f.mid(5, body), b);
    QCOMPARE(f.mid(5 + body, dlen - body), QByteArray(dlen - body, '\0'));
    // The checksum is the low byte of the sum of all bytes before it, preamble included:
    // 3b+2c+50+02+00+01+00 is ba.
    QCOMPARE(quint8(f.back()), checksum(f.left(f.size() - 1)));
    const Ccmd c = parse_ccmd(f);
    QCOMPARE(c.msgid, CMSG_C_WRITE);
    // The parsed body still has its fill. A caller that needs the real length must get it from the
    // message itself.
    QCOMPARE(c.body.size(), dlen);
  }

  void example_frames_data() {
    QTest::addColumn<int>("msgid");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("want");
    // Starts the shared record afresh from its field table, so that values left by earlier use
    // cannot reach the expected bytes.
    cali_task_md() = MemData(cali_task_fldd());
    QTest::newRow("open-cali-mode") << CMSG_CALI << cali_task_md().update({{"cali_id", CALI_MODE}}).dumps()
                                    << hex("3b2c50020001 00ba");
    // The body is block 2, offset 0, length 00dc = 220, which makes 5 bytes. With 6 more that is
    // 11, rounded up to 16, so the length field is 10 and five zeros follow. The bytes add up to
    // 152 hex, of which 52 is kept.
    QTest::newRow("read-sys") << CMSG_C_READ << id2_sys_req() << hex("3b2c030a00 020000dc00 0000000000 52");
    QTest::newRow("read-mt") << CMSG_C_READ << id6_mt_req() << hex("3b2c030a00 0600000800 0000000000 82");
    QTest::newRow("factory-reset") << CMSG_CTRL << factory_reset_req() << hex("3b2c150a00 16000100000000000000 9d");
  }
  void example_frames() {
    QFETCH(int, msgid);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, want);
    QCOMPARE(make_ccmd(msgid, body), want);
    const Ccmd c = parse_ccmd(want);
    QCOMPARE(c.msgid, msgid);
    // Takes off the five head bytes and the checksum, 6 in all; the fill stays in.
    QCOMPARE(c.body, want.mid(5, want.size() - 6));
  }

  void prebuilt_bodies() {
    // Block 9, offset 0, length 0010 = 16, the size that body_records expects of rt_inf.
    QCOMPARE(rt_inf_req(), hex("0900001000"));
    QCOMPARE(wifi_reset_req(), hex("16 010000000000000000"));
    QCOMPARE(factory_reset_req().size(), 10);
  }

  void parse_errors_in_order_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("want");
    const QByteArray ok = hex("3b2c5002000100ba");
    // The rows follow the order of the checks: least size, preamble, length, checksum. Several
    // frames are wrong in two ways, and the earlier check has to give the message. Seven bytes is
    // one less than the smallest frame.
    QTest::newRow("short") << ok.left(7) << "資料長度不足";
    QTest::newRow("short-and-bad-preamble") << hex("3b2d50020001 00") << "資料長度不足";
    QTest::newRow("preamble") << hex("3b2d5002000100ba") << "PREAMBLE 錯誤: 3b,2d";
    // Its length field reads 255 as well, so this would be a length error if the preamble were not
    // looked at first.
    QTest::newRow("preamble-before-length") << hex("002c50ff000100ba") << "PREAMBLE 錯誤: 00,2c";
    QTest::newRow("length") << hex("3b2c500a000100ba") << "資料長度錯誤: rlen(8) != dlen(10) + 6";
    QTest::newRow("length-before-crc") << (ok + hex("00")) << "資料長度錯誤: rlen(9) != dlen(2) + 6";
    // The bytes add up to ba = 186, but the frame ends in bb = 187.
    QTest::newRow("crc") << hex("3b2c5002000100bb") << "CRC 錯誤: cxm(186) != raw[-1](187)";
  }
  void parse_errors_in_order() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, want);
    QCOMPARE(frame_error_of([&] { parse_ccmd(frame); }), want);
  }

  void build_errors() {
    // The message id takes one byte, so 256 and -1 are refused rather than cut down to fit.
    QVERIFY_THROWS_EXCEPTION(MdError, make_ccmd(256, {}));
    QVERIFY_THROWS_EXCEPTION(MdError, make_ccmd(-1, {}));
    // 65531 + 6 rounds up to 65544, whose length of 65538 is over the 16-bit limit. 65530 + 6 is
    // 65536, already a multiple of 8, and its length of 65530 still fits.
    QVERIFY_THROWS_EXCEPTION(MdError, make_ccmd(3, QByteArray(65531, 'x')));
    QCOMPARE(make_ccmd(3, QByteArray(65530, 'x')).size(), 65536);  // largest frame the length field allows
    QVERIFY_THROWS_EXCEPTION(MdError, make_ctrl_req(300, {}));
    QVERIFY_THROWS_EXCEPTION(MdError, make_c_read_req(2, 0, 70000));  // does not fit the u16 length
  }

  void ctrl_req_params() {
    // By default nine parameter bytes follow the control id: twelve are cut to nine, one is filled
    // up with zeros. The last argument sets another count, here 3.
    QCOMPARE(make_ctrl_req(CTRL_RESET, hex("0102030405060708090a0b0c")), hex("16 010203040506070809"));
    QCOMPARE(make_ctrl_req(CTRL_JOBSW, hex("07")), hex("15 070000000000000000"));
    QCOMPARE(make_ctrl_req(CTRL_JOBSW, hex("0708"), 3), hex("15 070800"));
  }

  void write_req() {
    const QByteArray spec = tool_mdata::spec_md().dumps();
    const QByteArray body = make_c_write_req(BLOCK_ID2_SYS, 0, tool_mdata::BLK_SPEC_SIZE, spec);
    // The length 0056 is 86, so head and data come to 5 + 86 = 91 bytes, the "spec-write" row of
    // frame_sizes.
    QCOMPARE(body.left(5), hex("0200005600"));
    QCOMPARE(body.size(), 91);
    QCOMPARE(make_ccmd(CMSG_C_WRITE, body).size(), 104);
  }

  void read_rsp() {
    const QByteArray data = hex("1e0000000c000000");
    // The 13 body bytes get five zeros of fill. The length of 8 in the head is what keeps that
    // fill out of "data".
    const MdMap m = parse_c_read_rsp(make_ccmd(CMSG_C_READ, hex("0600000800") + data));
    QCOMPARE(m.keys(), QStringList({"block", "offset", "length", "data"}));
    QCOMPARE(m.value("block").toInt(), 6);
    QCOMPARE(m.value("length").toInt(), 8);
    QCOMPARE(m.value("data").toBytes(), data);
    tool_mdata::id6_mt_md().loads(m.value("data").toBytes());
    // The second group of four bytes, 0c000000, is 12 in little-endian order.
    QCOMPARE(tool_mdata::id6_mt_md().get("Total_Trq_Cnt").toInt(), 12);
  }

  void short_answers_rejected_data() {
    QTest::addColumn<QByteArray>("frame");
    // A block-2 read answer that promises 220 bytes but carries 8.
    QTest::newRow("read-data-short") << make_ccmd(CMSG_C_READ, hex("020000dc00") + QByteArray(8, '\1'));
    // The fill bytes and the checksum are not data.
    QTest::newRow("read-into-fill") << make_ccmd(CMSG_C_READ, hex("0600000800") + QByteArray(4, '\1'));
    // The frame itself is whole, with 8 bytes, a matching length and a right checksum. Its
    // two-byte body is what falls short of the five-byte read head.
    QTest::newRow("read-args-short") << with_crc(hex("3b2c03020002ff"));
    QTest::newRow("read-head-only") << hex("3b2c03");
  }
  void short_answers_rejected() {
    QFETCH(QByteArray, frame);
    // Just the start is compared, so the message may go on with details.
    QVERIFY(frame_error_of([&] { parse_c_read_rsp(frame); }).startsWith("資料長度不足"));
  }

  void decode_body_checks_size() {
    QByteArray body(77, '\0');
    // Offset 16 is where "sn" begins. Four bytes replace four, so the body keeps the 77 bytes of
    // the record, and the zeros after the text do not show in the value read.
    body.replace(16, 4, "SN42");
    const QByteArray full = make_ccmd(CMSG_AUTHEN, body);
    QCOMPARE(decode_body(authen_md(), full).value("sn").toText(), QString("SN42"));
    QCOMPARE(authen_md().get("mac").toList().size(), size_t(6));

    // 20 bytes are filled up to 26, still fewer than the 77 the record needs.
    const QByteArray cut = make_ccmd(CMSG_AUTHEN, body.left(20));
    QVERIFY(frame_error_of([&] { decode_body(authen_md(), cut); }).startsWith("資料長度不足"));
    QCOMPARE(authen_md().get("sn").toText(), QString("SN42"));  // the failed read left it alone
    // A frame cut right before its checksum: the body would end on the checksum byte.
    QVERIFY(frame_error_of([&] { decode_body(authen_md(), full.left(5 + 77)); }).startsWith("資料長度不足"));
    // A write answer without its error byte.
    QVERIFY(frame_error_of([&] {
              decode_body(c_write_rsp_md(), hex("3b2c0405000600000800") + QByteArray(1, '\0'));
            }).startsWith("資料長度不足"));
  }

  void tool_requests() {
    // Request type 50, calibration id 15, error 00, then the value 34 12, low byte first, which is
    // 0x1234.
    const QByteArray rst = make_ccmd(CMSG_TOOLREQ, hex("50 15 00 3412"));
    QCOMPARE(parse_toolreq_type(rst), TOOLREQ_CALI_RST);
    const CaliRst r = parse_calirst(rst);
    QCOMPARE(r.calid, CALI_PROC);
    QCOMPARE(r.err, 0);
    QCOMPARE(r.value, 0x1234);
    const QByteArray cut = make_ccmd(CMSG_TOOLREQ, hex("5002"));
    QVERIFY(frame_error_of([&] { parse_calirst(cut); }).startsWith("資料長度不足"));
    // The frame has five bytes, so index 5 is the first one past its end.
    QVERIFY(frame_error_of([&] { frame_u8(hex("3b2c0b0000"), 5); }).startsWith("資料長度不足"));
    // A negative offset gives the same error as a short frame instead of reading before the start.
    QVERIFY(frame_error_of([&] { frame_bytes(rst, -1, 2); }).startsWith("資料長度不足"));

    // One byte of request type, then the value in four bytes with the lowest first.
    QCOMPARE(make_toolreq_rsp_ccmd(TOOLREQ_KEEPALIVE, 0x01020304).mid(5, 5), hex("0304030201"));
    QCOMPARE(make_calirst_rsp_ccmd(CALI_LEVER_FULL, 5), make_ccmd(CMSG_TOOLREQ, hex("500205")));
  }

  void authen_data() {
    const QDateTime t(QDate(2026, 12, 18), QTime(9, 5, 7));
    // The year takes two bytes, low one first: ea07 is 07ea = 2026. Month, day, hour, minute and
    // second take one byte each, 7 in all.
    QCOMPARE(make_authen_data(t), hex("ea07 0c 12 09 05 07"));
    QCOMPARE(make_authen_data().size(), 7);
  }

  void body_records_data() {
    QTest::addColumn<QString>("which");
    // Sizes are bytes on the wire with no gaps between fields: c_read_args is 1 for the block, 2
    // for the offset and 2 for the length, so 5.
    QTest::addColumn<int>("size");
    QTest::newRow("authen") << "authen" << 77;
    QTest::newRow("c_read_args") << "c_read_args" << 5;
    QTest::newRow("c_write_rsp") << "c_write_rsp" << 6;
    QTest::newRow("rt_inf") << "rt_inf" << 16;
    QTest::newRow("cali_task") << "cali_task" << 2;
    QTest::newRow("cali_meas") << "cali_meas" << 15;
    QTest::newRow("cali_proc") << "cali_proc" << 16;
    QTest::newRow("cali_proc_stop") << "cali_proc_stop" << 2;
    QTest::newRow("ctrl") << "ctrl" << 10;
  }
  void body_records() {
    QFETCH(QString, which);
    QFETCH(int, size);
    // The rows carry a name, which picks the function that gives the field table. at() throws on a
    // name not in the map, where [] would add a null pointer to be called.
    const std::map<QString, const FieldTable& (*)()> tables{
        {"authen", authen_fldd},       {"c_read_args", c_read_args_fldd},       {"c_write_rsp", c_write_rsp_fldd},
        {"rt_inf", rt_inf_fldd},       {"cali_task", cali_task_fldd},           {"cali_meas", cali_meas_fldd},
        {"cali_proc", cali_proc_fldd}, {"cali_proc_stop", cali_proc_stop_fldd}, {"ctrl", ctrl_fldd}};
    QCOMPARE(MemData(tables.at(which)()).calc_size(), size);
  }

  void body_record_layouts() {
    const MemData a(authen_fldd());
    QCOMPARE(a.field("mac").offset, 10);
    QCOMPARE(a.field("sn").offset, 16);
    QCOMPARE(a.field("name").offset, 56);
    QCOMPARE(a.field("ctrl_mode").offset, 76);
    const MemData p(cali_proc_fldd());
    // "delay" is the single byte at 9, so the four-byte "tor_ofs" begins at 10, not at a multiple
    // of four.
    QCOMPARE(p.field("delay").offset, 9);
    QCOMPARE(p.field("tor_ofs").offset, 10);
    QCOMPARE(MemData(cali_meas_fldd()).field("meas_adc").offset, 12);
    // A record made from its table and not yet filled already carries its own id in the first
    // byte.
    QCOMPARE(MemData(cali_proc_stop_fldd()).dumps(), hex("1600"));
    QCOMPARE(MemData(cali_meas_fldd()).dumps().left(1), hex("14"));
    QCOMPARE(MemData(ctrl_fldd()).field("params").name, QString("param"));
    MemData run(cali_proc_fldd());
    run.update({{"tor_ofs", -1000}, {"delay", 255}});
    // 255 is ff, and -1000 is fffffc18 in two's complement, stored low byte first as 18 fc ff ff.
    QCOMPARE(run.dumps().mid(9, 5), hex("ff 18fcffff"));
  }

  void calid_names_and_glossary() {
    QCOMPARE(get_calid_name(7), QString("UnknownTask(7)"));
    QCOMPARE(get_calid_name(CALI_MODE), QString("開啟校正模式"));
    QCOMPARE(get_calid_name(CALI_MODE_END), QString("關閉校正模式"));
    QCOMPARE(calid_names().size(), 10);
    // Puts the key it was asked for in angle brackets, so the results show which glossary key was
    // used and what was added outside it.
    const Lookup look = [](const QString& k) { return "<" + k + ">"; };
    QCOMPARE(fent_calid_ent(look, CALI_MEAS), QString("<CALI_MEAS>"));  // a point set, named as its group
    // An id without a name of its own falls back to the general entry, with the number behind it.
    QCOMPARE(fent_calid_ent(look, 7), QString("<CALI_TASK>(7)"));
    QCOMPARE(fent_calid_ent(look, CALI_PWM), QString("<SP_PWM>"));
    QCOMPARE(fent_calid_ent(look, CALI_PROC), QString("<CALI_PROC>"));
  }

  void cali_errors_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("want");
    QTest::newRow("ok") << 0 << "";
    QTest::newRow("first") << 1 << "<ERR_CALI_MEAS_ADC4080>";
    QTest::newRow("delta") << 7 << "<ERR_CALI_TASK_PRESS_RELEASE_DELTA_100>";
    QTest::newRow("last") << 17 << "<ERR_CALI_PROC_ERR>";
    // Codes outside 1 to 17 give an empty text: 0 for success, 18 just past the end, and the two
    // timeouts.
    QTest::newRow("beyond") << 18 << "";
    QTest::newRow("task-timeout") << ERR_CALI_TASK_TIMEOUT << "";
    QTest::newRow("proc-timeout") << ERR_CALI_PROC_TIMEOUT << "";
  }
  void cali_errors() {
    QFETCH(int, err);
    QFETCH(QString, want);
    QCOMPARE(fent_calerr_ent([](const QString& k) { return "<" + k + ">"; }, err), want);
    // With 17 entries, lowest key 1 and highest key 17, the codes can have no gap.
    QCOMPARE(cali_err_ents().size(), 17);
    QCOMPARE(cali_err_ents().firstKey(), 1);
    QCOMPARE(cali_err_ents().lastKey(), 17);
  }
};
VANTOR_TEST(TestToolCcmd)
#include "test_tool_ccmd.moc"
