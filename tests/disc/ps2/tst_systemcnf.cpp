// SYSTEM.CNF: the boot executable, serial and video mode of a disc, and the
// refusals that keep a hostile file from naming anything but the disc.
#include "disc/ps2/systemcnf.h"

#include <QtTest>

#include <string>

namespace {

// The span takes data() and size(), so a NUL inside the text reaches the parser instead of ending
// the input early.
ps2::SystemCnf parse(const std::string& text)
{
    return ps2::parseSystemCnf(ps2::ByteSpan(text.data(), text.size()));
}

// Turns the outcome into one comparable string: the FormatError message, or a marker when nothing
// is thrown, so a file let through by mistake shows up as a plain text mismatch. An exception of
// another type is not caught here and fails the test.
QString refusal(const std::string& text)
{
    try {
        parse(text);
    } catch (const ps2::FormatError& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<accepted>");
}

QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

class TestSystemCnf : public QObject {
    Q_OBJECT
private slots:
    void typicalFile()
    {
        const ps2::SystemCnf cnf = parse("BOOT2 = cdrom0:\\ABCD_123.45;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n");
        QCOMPARE(q(cnf.boot2), QStringLiteral("cdrom0:\\ABCD_123.45;1"));
        // The device and the ";1" go, the backslash becomes a slash. The serial checked next comes
        // from the same name: ABCD_123.45 loses its punctuation, giving ABCD12345, then gets a
        // dash after the four letters.
        QCOMPARE(q(cnf.executable), QStringLiteral("/ABCD_123.45"));
        QCOMPARE(q(cnf.serial), QStringLiteral("ABCD-12345"));
        QCOMPARE(q(cnf.version), QStringLiteral("1.00"));
        QCOMPARE(q(cnf.videoMode), QStringLiteral("NTSC"));
        QStringList keys;
        for (const auto& kv : cnf.values)
            keys << q(kv.first);
        // List equality covers order as well as content; here alphabetical order and file order
        // are the same.
        QCOMPARE(keys, QStringList({"BOOT2", "VER", "VMODE"}));
    }

    void bootValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("serial");
        QTest::newRow("lower-case key, capital device")
            << "boot2 = CDROM0:\\SLUS_211.87;1" << "/SLUS_211.87" << "SLUS-21187";
        QTest::newRow("mixed-case device") << "BOOT2=Cdrom0:\\slus_211.87;1" << "/slus_211.87" << "SLUS-21187";
        // A device with no path is accepted: the executable is then the root and the serial stays
        // empty.
        QTest::newRow("device alone") << "BOOT2 = cdrom0:" << "/" << "";
        QTest::newRow("forward slashes, no version")
            << "BOOT2 = cdrom0:/DIR/ABCD_123.45" << "/DIR/ABCD_123.45" << "ABCD-12345";
        QTest::newRow("no leading separator") << "BOOT2 = cdrom0:ABCD_123.45;1" << "/ABCD_123.45" << "ABCD-12345";
        // Everything from the first semicolon on is dropped, leaving "/A"; a cut at the last one
        // would leave "/A;B/C".
        QTest::newRow("cut at first semicolon") << "BOOT2 = cdrom0:\\A;B\\C;1" << "/A" << "";
        // Without punctuation this is ABCDE1234, nine characters like a real serial, but the shape
        // has to be four letters then five digits.
        QTest::newRow("five letters") << "BOOT2 = cdrom0:\\ABCDE_123.4;1" << "/ABCDE_123.4" << "";
        QTest::newRow("letter after digits") << "BOOT2 = cdrom0:\\ABCD_12345X;1" << "/ABCD_12345X" << "";
        QTest::newRow("six digits") << "BOOT2 = cdrom0:\\ABCD_123.456;1" << "/ABCD_123.456" << "";
        QTest::newRow("other punctuation") << "BOOT2 = cdrom0:\\ABCD+123.45;1" << "/ABCD+123.45" << "";
        // The dashes are removed before matching, AB-CD-12-345 giving ABCD12345, and a single one
        // is put back after the letters.
        QTest::newRow("dash kept out") << "BOOT2 = cdrom0:\\AB-CD-12-345;1" << "/AB-CD-12-345" << "ABCD-12345";
    }

    void bootValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, executable);
        QFETCH(QString, serial);
        const ps2::SystemCnf cnf = parse(text.toStdString());
        QCOMPARE(q(cnf.executable), executable);
        QCOMPARE(q(cnf.serial), serial);
        // Holds for the "boot2" row too, because keys are stored in upper case.
        QVERIFY(cnf.values.count("BOOT2"));
    }

    void linesAndValues()
    {
        // Only the first '=' separates; a later line replaces an earlier value;
        // inner tabs stay, outer white space goes; the key may be empty.
        const ps2::SystemCnf cnf =
            parse("BOOT2 = cdrom0:\\X;1\nOPT = a=b\nVER = 1\nver = 2\n\n   \nNOTE =\tx\ty \t\n = empty key\n");
        QCOMPARE(q(cnf.values.at("OPT")), QStringLiteral("a=b"));
        // "VER" and "ver" end up as one key, so the second line overwrites the first.
        QCOMPARE(q(cnf.version), QStringLiteral("2"));
        QCOMPARE(q(cnf.values.at("NOTE")), QStringLiteral("x\ty"));
        QCOMPARE(q(cnf.values.at("")), QStringLiteral("empty key"));
        QVERIFY(cnf.videoMode.empty());

        // Text after a NUL is ignored, even a malformed line or a control byte.
        const std::string withNul = std::string("BOOT2 = cdrom0:\\ABCD_123.45;1\n") + '\0' + "garbage\x01 no equals";
        const ps2::SystemCnf cut = parse(withNul);
        QCOMPARE(q(cut.serial), QStringLiteral("ABCD-12345"));
        QCOMPARE(cut.values.size(), std::size_t(1));

        // Bytes from 0x7F up are kept as they are.
        const ps2::SystemCnf high = parse("BOOT2 = cdrom0:\\\xC3\xA9\x7F;1");
        QCOMPARE(high.executable, std::string("/\xC3\xA9\x7F"));

        // Exactly 4096 bytes is accepted.
        std::string full = "BOOT2 = cdrom0:\\ABCD_123.45;1\n";
        // The padding forms a last line of spaces, which is skipped as blank, so the length is the
        // one thing under test.
        full.resize(4096, ' ');
        QCOMPARE(q(parse(full).serial), QStringLiteral("ABCD-12345"));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QByteArray big("BOOT2 = cdrom0:\\ABCD_123.45;1\n");
        big.append(QByteArray(4097 - big.size(), ' '));
        QTest::newRow("4097 bytes") << big << "SYSTEM.CNF too large";
        QTest::newRow("control byte") << QByteArray("BOOT2 = cdrom0:\\X;1\n\x1b") << "control character in SYSTEM.CNF";
        // trim() would strip a form feed, yet the file is refused: the control character test has
        // to see the text before any trimming.
        QTest::newRow("form feed") << QByteArray("BOOT2 = cdrom0:\\X;1\f") << "control character in SYSTEM.CNF";
        QTest::newRow("no equals") << QByteArray("BOOT2 = cdrom0:\\X;1\nJUNK\n") << "SYSTEM.CNF line without '='";
        QTest::newRow("empty file") << QByteArray() << "SYSTEM.CNF has no BOOT2 entry";
        QTest::newRow("white space only") << QByteArray(" \r\n\t\n\n ") << "SYSTEM.CNF has no BOOT2 entry";
        // A BOOT2 line with nothing after the equals sign counts as no entry at all.
        QTest::newRow("empty BOOT2") << QByteArray("BOOT2 =   \nVER = 1") << "SYSTEM.CNF has no BOOT2 entry";
        QTest::newRow("PS1 BOOT only") << QByteArray("BOOT = cdrom:\\SLUS_000.01;1") << "SYSTEM.CNF has no BOOT2 entry";
        QTest::newRow("host device") << QByteArray("BOOT2 = host0:ABCD_123.45") << "BOOT2 does not point to cdrom0:";
        QTest::newRow("cdrom1") << QByteArray("BOOT2 = cdrom1:\\X;1") << "BOOT2 does not point to cdrom0:";
        // "cdrom" is shorter than the prefix "cdrom0:", so the comparison must cope with a value
        // that ends early.
        QTest::newRow("too short") << QByteArray("BOOT2 = cdrom") << "BOOT2 does not point to cdrom0:";
    }

    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QCOMPARE(refusal(text.toStdString()), message);
    }

    void helpers()
    {
        QCOMPARE(q(ps2::trim(" \t\n\v\f\rA B\r\n")), QStringLiteral("A B"));
        QCOMPARE(q(ps2::trim("   ")), QString());
        QCOMPARE(q(ps2::serialFromBootName("slps_256.12").value_or("none")), QStringLiteral("SLPS-25612"));
        QCOMPARE(q(ps2::serialFromBootName("").value_or("none")), QStringLiteral("none"));
        // Four digits instead of five give an empty optional, not a partial serial.
        QCOMPARE(q(ps2::serialFromBootName("ABCD_1234").value_or("none")), QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(TestSystemCnf)
#include "tst_systemcnf.moc"
