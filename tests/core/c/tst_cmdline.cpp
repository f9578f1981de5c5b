// Compiler command lines, processor signature, launcher.ini and the recomp.json entry.
#include "core/c/cmdline.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {
// The walk ends at the null pointer, so the argument vector must be terminated. Callers check
// out[n] for null first, and a failed QVERIFY leaves the slot before this function could run past
// the array.
QStringList toList(const char* const* argv)
{
    QStringList list;
    for (; *argv; ++argv)
        list << QString::fromUtf8(*argv);
    return list;
}
} // namespace

// Qt Test calls each private slot in order of declaration, and a slot ending in _data supplies the
// rows for the slot it is named after. All slots run in one process, so a setting kept by the C
// code, such as the architecture flag, carries over from one slot to the next.
class TestCmdline : public QObject {
    Q_OBJECT
private slots:
    void ccCommand_data()
    {
        QTest::addColumn<QByteArray>("zig");
        QTest::addColumn<QByteArray>("cc");
        // Null needs a column of its own: constData() of a null QByteArray still points to an
        // empty string, so the byte column alone could not hand over a null pointer.
        QTest::addColumn<bool>("zigNull");
        QTest::addColumn<bool>("ccNull");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << true << true << QStringList{"cc"};
        // An empty string counts as not set, just like null, and the fallback is the single word
        // cc.
        QTest::newRow("both empty") << QByteArray("") << QByteArray("") << false << false << QStringList{"cc"};
        QTest::newRow("CC only") << QByteArray() << QByteArray("clang-15") << true << false
                                 << QStringList{"clang-15"};
        // The value is not split at blanks: "gcc -m64" comes back as one argument, thus as one
        // program name.
        QTest::newRow("CC with blank stays whole")
            << QByteArray() << QByteArray("gcc -m64") << true << false << QStringList{"gcc -m64"};
        // With zig given, CC is ignored and two words come back, the zig path and its subcommand
        // cc.
        QTest::newRow("zig wins over CC") << QByteArray("/t/toolchain/zig/zig") << QByteArray("gcc") << false
                                          << false << QStringList{"/t/toolchain/zig/zig", "cc"};
    }
    void ccCommand()
    {
        QFETCH(QByteArray, zig);
        QFETCH(QByteArray, cc);
        QFETCH(bool, zigNull);
        QFETCH(bool, ccNull);
        QFETCH(QStringList, expected);
        // Both slots start non-null, so the null found in out[1] after a one-word result must have
        // been written by cc_command. A two-word result fills the array and leaves no room for a
        // terminator.
        const char* out[2] = {"x", "x"};
        const int n = cc_command(zigNull ? nullptr : zig.constData(), ccNull ? nullptr : cc.constData(), out);
        QCOMPARE(n, expected.size());
        QStringList got;
        for (int i = 0; i < n; ++i)
            got << QString::fromUtf8(out[i]);
        QCOMPARE(got, expected);
        if (n == 1)
            QVERIFY(out[1] == nullptr);
    }

    void compileArgvIsExact()
    {
        const char* prefix[] = {"/t/zig", "cc"};
        // The vector will point into this buffer, so it has to live as long as out is used.
        char inc[64];
        // Two prefix words, the 11 words the builder adds and the closing null make 14 slots.
        const char* out[2 + CC_COMPILE_EXTRA + 1];
        const int n = cc_compile_argv(prefix, 2, "/t/include", "/w/src/a.c", "/w/obj/a.c.o.new", inc, sizeof inc,
                                      out);
        QCOMPARE(n, 2 + CC_COMPILE_EXTRA);
        QVERIFY(out[n] == nullptr);
        QCOMPARE(toList(out), (QStringList{"/t/zig", "cc", "-std=c11", "-O2", "-w", "-march=native",
                                           "-ffp-contract=off", "-fPIC", "-I/t/include", "-c", "/w/src/a.c", "-o",
                                           "/w/obj/a.c.o.new"}));
        // The include argument is the caller's buffer, not a copy.
        QVERIFY(out[8] == inc);
    }

    void compileArgvWithoutPrefix()
    {
        char inc[16];
        const char* out[CC_COMPILE_EXTRA + 1];
        // A null prefix is accepted with a count of 0, and the compiler flags then start at
        // out[0].
        QCOMPARE(cc_compile_argv(nullptr, 0, "i", "s.c", "o", inc, sizeof inc, out), CC_COMPILE_EXTRA);
        QCOMPARE(QString::fromUtf8(out[0]), QStringLiteral("-std=c11"));
    }

    void compileArgvIncludeLimit_data()
    {
        QTest::addColumn<int>("includeLength");
        QTest::addColumn<bool>("fits");
        // The buffer must hold "-I", the path and the terminator: 2 + 1029 + 1 = 1032. One more
        // byte of path needs 1033 and is refused.
        QTest::newRow("1029 bytes fit in 1032") << 1029 << true;
        QTest::newRow("1030 bytes do not") << 1030 << false;
        QTest::newRow("far too long") << 5000 << false;
    }
    void compileArgvIncludeLimit()
    {
        QFETCH(int, includeLength);
        QFETCH(bool, fits);
        const std::string include(static_cast<size_t>(includeLength), 'd');
        std::vector<char> buf(1032);
        // The later check compares this address, not the text, so a write to a slot shows whatever
        // it stored there.
        const char* sentinel = "untouched";
        std::vector<const char*> out(1 + CC_COMPILE_EXTRA + 1, sentinel);
        const char* prefix[] = {"cc"};
        const int n = cc_compile_argv(prefix, 1, include.c_str(), "s.c", "o", buf.data(), buf.size(), out.data());
        if (fits) {
            QCOMPARE(n, 1 + CC_COMPILE_EXTRA);
            // The include argument is the seventh word after the prefix: index 6 without a prefix,
            // 7 with one word, 8 with two.
            QCOMPARE(std::string(out[7]), "-I" + include);
        } else {
            // The refusal comes before the vector is touched: no slot has changed, not even to a
            // terminator.
            QCOMPARE(n, 0);
            for (const char* p : out)
                QVERIFY(p == sentinel);
        }
    }

    void archFlagSwitch()
    {
        QCOMPARE(QString::fromUtf8(cc_arch_flag()), QStringLiteral("-march=native"));
        // The flag is process-wide state that cc_compile_argv reads when it builds a vector, so
        // the change shows in the next build without being passed in.
        cc_set_arch_flag("-march=x86-64");
        char inc[16];
        const char* out[CC_COMPILE_EXTRA + 1];
        cc_compile_argv(nullptr, 0, "i", "s.c", "o", inc, sizeof inc, out);
        QCOMPARE(QString::fromUtf8(out[3]), QStringLiteral("-march=x86-64"));
        // Null brings back the default. Without this call the slots that follow would build their
        // vectors with the x86-64 flag.
        cc_set_arch_flag(nullptr);
        QCOMPARE(QString::fromUtf8(cc_arch_flag()), QStringLiteral("-march=native"));
    }

    void linkArgv_data()
    {
        QTest::addColumn<bool>("withImport");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QStringList>("expected");
        // prefix 2 + objects 3: minimum capacity 9 without the import library, 10 with it.
        const QStringList full{"zig", "cc", "-shared", "a.o", "b.o", "c.o", "imp.dll.a", "-o", "game.dll.new"};
        // Without an import library its place closes up, and -o follows the last object directly.
        const QStringList noImport{"zig", "cc", "-shared", "a.o", "b.o", "c.o", "-o", "game.dll.new"};
        // Nine words and the closing null need exactly 10 slots; without the import library it is
        // 8 + 1 = 9. The capacity therefore counts the terminator.
        QTest::newRow("import, exact capacity") << true << 10 << full;
        QTest::newRow("import, one short") << true << 9 << QStringList();
        QTest::newRow("no import, exact capacity") << false << 9 << noImport;
        QTest::newRow("no import, one short") << false << 8 << QStringList();
        QTest::newRow("roomy") << true << 40 << full;
    }
    void linkArgv()
    {
        QFETCH(bool, withImport);
        QFETCH(int, capacity);
        QFETCH(QStringList, expected);
        const char* prefix[] = {"zig", "cc"};
        const char* objects[] = {"a.o", "b.o", "c.o"};
        const char* sentinel = "untouched";
        // Four slots lie beyond the capacity that is announced, so the refusal check also covers
        // the memory just after it.
        std::vector<const char*> out(static_cast<size_t>(capacity) + 4, sentinel);
        const int n = cc_link_argv(prefix, 2, objects, 3, withImport ? "imp.dll.a" : nullptr, "game.dll.new",
                                   out.data(), capacity);
        // An empty expected list marks a row that must be refused. Such a row returns early,
        // because its vector holds no terminator for toList to stop at.
        if (expected.isEmpty()) {
            QCOMPARE(n, 0);
            for (const char* p : out)
                QVERIFY(p == sentinel);
            return;
        }
        QCOMPARE(n, expected.size());
        QVERIFY(out[static_cast<size_t>(n)] == nullptr);
        QCOMPARE(toList(out.data()), expected);
    }

    void cpuSignatureFormat_data()
    {
        QTest::addColumn<QByteArray>("brand");
        QTest::addColumn<bool>("nullBrand");
        QTest::addColumn<uint>("ecx");
        QTest::addColumn<uint>("ebx");
        QTest::addColumn<QString>("expected");
        // Without a brand the text starts with x86. The words follow as ecx then ebx, each padded
        // to eight digits: 0x29c becomes 0000029c.
        QTest::newRow("no brand leaves") << QByteArray() << true << 0x7ffafbffu << 0x29cu
                                         << QStringLiteral("x86 7ffafbff 0000029c");
        QTest::newRow("blank brand") << QByteArray("    ") << false << 1u << 2u
                                     << QStringLiteral("x86 00000001 00000002");
        // The two trailing spaces stay and the separator adds one, hence three spaces before the
        // first word. Hexadecimal letters come out in lower case.
        QTest::newRow("leading spaces dropped, trailing kept")
            << QByteArray("   Intel(R) Core(TM) i7  ") << false << 0xABCDEFu << 0u
            << QStringLiteral("Intel(R) Core(TM) i7   00abcdef 00000000");
        // Each of these characters would break a key=value line that holds the signature. They are
        // replaced one for one, so the length stays the same.
        QTest::newRow("line breaks and = become spaces")
            << QByteArray("A=B\nC\rD") << false << 0u << 0u << QStringLiteral("A B C D 00000000 00000000");
    }
    void cpuSignatureFormat()
    {
        QFETCH(QByteArray, brand);
        QFETCH(bool, nullBrand);
        QFETCH(uint, ecx);
        QFETCH(uint, ebx);
        QFETCH(QString, expected);
        char buf[256];
        cpu_signature_format(nullBrand ? nullptr : brand.constData(), ecx, ebx, buf, sizeof buf);
        QCOMPARE(QString::fromUtf8(buf), expected);
    }

    void cpuSignatureSmallBuffers()
    {
        // A buffer of one byte has room for the terminator alone, and it must be written.
        char one[1] = {'z'};
        cpu_signature_format("Brand", 0, 0, one, sizeof one);
        QCOMPARE(one[0], '\0');

        // With size 0 nothing may be written, not even a terminator. The array has none of its
        // own, so the comparison gives its length.
        char untouched[4] = {'a', 'b', 'c', 'd'};
        cpu_signature_format("Brand", 0, 0, untouched, 0);
        QCOMPARE(QByteArray(untouched, 4), QByteArray("abcd"));

        // Five bytes hold four characters and the terminator, which cuts "Brand" to "Bran".
        char five[5];
        cpu_signature_format("Brand", 0, 0, five, sizeof five);
        QCOMPARE(QByteArray(five), QByteArray("Bran"));
    }

    // The value depends on the processor, so the slot can check just its shape and that a second
    // call gives the same text.
    void cpuSignatureOfThisMachine()
    {
        char buf[256];
        cpu_signature(buf, sizeof buf);
        const QString sig = QString::fromUtf8(buf);
        // brand, then two 8-digit hexadecimal words; stable across calls.
        QVERIFY2(QRegularExpression(QStringLiteral("^[^ =\\r\\n].* [0-9a-f]{8} [0-9a-f]{8}$")).match(sig).hasMatch(),
                 qPrintable(sig));
        char again[256];
        cpu_signature(again, sizeof again);
        QCOMPARE(QString::fromUtf8(again), sig);
    }

    void launcherIniFields()
    {
        // The text mixes a CRLF line, LF lines and a last line without a line feed. pad_name
        // stands before pad, so a lookup that matched the start of a key would return the wrong
        // value.
        const char* text = "iso=/games/disc.iso\r\n"
                           " pad=ignored because of the blank\n"
                           "pad_name=Manette Xbox\n"
                           "pad=xinput0\n"
                           "pack=HD Textures\n"
                           "export_textures=10\n"
                           "folder=QVR1/EUR";
        LauncherIni ini;
        launcher_ini_parse(&ini, text);
        QCOMPARE(QByteArray(ini.iso), QByteArray("/games/disc.iso"));
        QCOMPARE(QByteArray(ini.folder), QByteArray("QVR1/EUR"));
        QCOMPARE(QByteArray(ini.pad), QByteArray("xinput0"));
        QCOMPARE(QByteArray(ini.pad_name), QByteArray("Manette Xbox"));
        QCOMPARE(QByteArray(ini.pack), QByteArray("HD Textures"));
        // The field is a switch, not a number: 10 gives 1 here, while yes and 7 give 0 in other
        // slots.
        QCOMPARE(ini.export_textures, 1);
    }

    void launcherIniMissingAndOther()
    {
        LauncherIni ini;
        // The fill makes every field non-zero, so the zeros checked below come from the parse. A
        // null text is allowed and clears the fields.
        memset(&ini, 0x55, sizeof ini);
        launcher_ini_parse(&ini, nullptr);
        QCOMPARE(ini.pad[0], '\0');
        QCOMPARE(ini.export_textures, 0);

        // None of these lines takes effect: the first key has a blank before it, yes does not
        // switch the export on, and keys are case-sensitive.
        launcher_ini_parse(&ini, " pad=x\nexport_textures=yes\nPAD=y\n");
        QCOMPARE(ini.pad[0], '\0');
        QCOMPARE(ini.export_textures, 0);
        QCOMPARE(ini.iso[0], '\0');
    }

    void launcherIniCutsLongValues()
    {
        const std::string text = "pad=" + std::string(100, 'p') + "\n";
        LauncherIni ini;
        launcher_ini_parse(&ini, text.c_str());
        // 63 characters and the terminator are kept. An over-long value is cut, not dropped.
        QCOMPARE(std::string(ini.pad), std::string(63, 'p'));
    }

    void launcherIniPackMustBePlainName_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("plain") << QByteArray("pack.zip") << QByteArray("pack.zip");
        QTest::newRow("slash") << QByteArray("sub/pack") << QByteArray();
        QTest::newRow("backslash") << QByteArray("sub\\pack") << QByteArray();
        QTest::newRow("parent") << QByteArray("..") << QByteArray();
        QTest::newRow("absolute") << QByteArray("/etc") << QByteArray();
        // Two dots in a row are refused wherever they stand, even inside a name. A refused value
        // leaves the field empty instead of being shortened to its last part.
        QTest::newRow("dots inside") << QByteArray("a..b") << QByteArray();
    }
    void launcherIniPackMustBePlainName()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, kept);
        LauncherIni ini;
        launcher_ini_parse(&ini, ("pack=" + value + "\n").constData());
        QCOMPARE(QByteArray(ini.pack), kept);
    }

    void launcherIniFormatRoundTrip()
    {
        LauncherIni ini;
        // The export value 7 is stored as 0 and written back as 0, so the output matches the input
        // except for that line.
        launcher_ini_parse(&ini, "iso=a\nfolder=b\npad=c\npad_name=d\npack=e\nexport_textures=7\n");
        char buf[256];
        const int n = launcher_ini_format(&ini, buf, sizeof buf);
        const QByteArray expected("iso=a\nfolder=b\npad=c\npad_name=d\npack=e\nexport_textures=0\n");
        QCOMPARE(QByteArray(buf), expected);
        QCOMPARE(n, expected.size());
        char small[8];
        // As with snprintf, the result is the full length even when the text was cut, so a result
        // not below the buffer size tells the caller about the cut. Eight bytes keep seven
        // characters.
        QCOMPARE(launcher_ini_format(&ini, small, sizeof small), expected.size());
        QCOMPARE(QByteArray(small), expected.left(7));
    }

    void recompEntry_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("usual") << QByteArray("{\n  \"entry\": \"00100008\",\n  \"x\": 1\n}\n") << QByteArray("00100008");
        QTest::newRow("upper case kept") << QByteArray("{\"entry\":\"00ABCDEF\"}") << QByteArray("00ABCDEF");
        // This value is eight characters long, so it is the x that fails, not the length.
        QTest::newRow("0x prefix") << QByteArray("{\"entry\": \"0x100008\"}") << QByteArray();
        QTest::newRow("seven digits") << QByteArray("{\"entry\": \"0010000\"}") << QByteArray();
        QTest::newRow("nine digits") << QByteArray("{\"entry\": \"001000080\"}") << QByteArray();
        // A quoted address under a later key must not stand in for the unquoted value of entry.
        QTest::newRow("bare number") << QByteArray("{\"entry\": 1048584, \"e\": \"00100008\"}") << QByteArray();
        QTest::newRow("no key") << QByteArray("{\"start\": \"00100008\"}") << QByteArray();
        QTest::newRow("no quote after key") << QByteArray("{\"entry\": 5}") << QByteArray();
        QTest::newRow("text ends in value") << QByteArray("{\"entry\": \"0010") << QByteArray();
        // The search does not go on to a second entry key after a bad first one.
        QTest::newRow("first occurrence only")
            << QByteArray("{\"entry\": \"bad\", \"entry\": \"00100008\"}") << QByteArray();
    }
    void recompEntry()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, entry);
        // Nine bytes hold eight digits and the terminator. The u characters show that a refused
        // parse leaves the caller's buffer as it was.
        char out[9] = {'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', '\0'};
        const int ok = recomp_entry_parse(text.constData(), out);
        QCOMPARE(ok, entry.isEmpty() ? 0 : 1);
        QCOMPARE(QByteArray(out), entry.isEmpty() ? QByteArray("uuuuuuuu") : entry);
    }
};

// The generated main makes a QCoreApplication, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCmdline)
#include "tst_cmdline.moc"
