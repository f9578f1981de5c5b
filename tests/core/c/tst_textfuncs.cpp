// Plain-C text, path and archive-name functions.
#include "core/c/cmdline.h"
#include "core/c/textfuncs.h"
#include "support/isotools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The values sit at the edges of their types: an ISO size above 32 bits, a negative time and the
// largest unsigned 64-bit number. The texts contain blanks and parentheses, which must survive
// formatting and parsing.
BuildStamp sampleStamp()
{
    BuildStamp s{};
    std::strcpy(s.version, "1.4.2");
    std::strcpy(s.iso, "/home/joueur/Jeux/Tessarok (JAP).iso");
    s.iso_size = 4700000000ull;
    s.iso_mtime = -12345;
    s.tools_size = 18446744073709551615ull;
    s.tools_mtime = 1734567890123ll;
    std::strcpy(s.compiler, "zig cc 0.13.0");
    std::strcpy(s.cpu, "Intel(R) Xeon(R) 7ffefbff 009c27ab");
    return s;
}

QByteArray formatted(const BuildStamp& s)
{
    // build_stamp_format returns the full length even when it cuts, so the buffer must be large
    // enough for the whole stamp. Otherwise the QByteArray below would read past its end.
    char buf[4096];
    const int n = build_stamp_format(&s, buf, sizeof buf);
    return QByteArray(buf, n);
}

// Removes the line of `key` from a formatted stamp.
QByteArray without(QByteArray text, const char* key)
{
    // The leading line feed ties the key to the start of a line, so the first line of a stamp
    // cannot be removed this way. In "a=1\ncpu=x\n" at is 3 and end is 9; removing 6 bytes from
    // index 4 takes out the line with its own line feed and keeps the one before.
    const int at = text.indexOf("\n" + QByteArray(key) + "=");
    const int end = text.indexOf('\n', at + 1);
    text.remove(at + 1, end - at);
    return text;
}

} // namespace

// Two families of key lookups are tested here. The strict one (ini_find, build_stamp_parse) wants
// the key at the start of its line and "=" right after it; the lenient one (ini_get, ini_set)
// allows blanks around both and comments after the value. The slots share the process, so the one
// that changes the architecture flag has to set it back.
class TestTextFuncs : public QObject {
    Q_OBJECT
private slots:
    void buildStampRoundTrip()
    {
        const BuildStamp s = sampleStamp();
        const QByteArray text = formatted(s);
        // The order of the lines is part of the format: this check and the next one together pin
        // all eight fields.
        QVERIFY(text.startsWith("version=1.4.2\niso=/home/joueur/Jeux/Tessarok (JAP).iso\niso_size=4700000000\n"
                                "iso_mtime=-12345\ntools_size=18446744073709551615\ntools_mtime=1734567890123\n"));
        QVERIFY(text.endsWith("compiler=zig cc 0.13.0\ncpu=Intel(R) Xeon(R) 7ffefbff 009c27ab\n"));
        BuildStamp back;
        QCOMPARE(build_stamp_parse(&back, text.constData()), 1);
        QCOMPARE(build_stamp_equal(&s, &back), 1);

        // Each field takes part in the comparison.
        BuildStamp other = back;
        other.tools_mtime += 1;
        QCOMPARE(build_stamp_equal(&s, &other), 0);
        // The copy is restored first, so that just one field differs in each comparison.
        other = back;
        other.cpu[0] = 'X';
        QCOMPARE(build_stamp_equal(&s, &other), 0);

        // A cut format still reports the full length and stays terminated.
        char small[16];
        // Sixteen bytes keep 15 characters and the terminator, while the result is the length of
        // the whole stamp.
        QCOMPARE(build_stamp_format(&s, small, sizeof small), text.size());
        QCOMPARE(QByteArray(small), text.left(15));

        // Carriage returns before line feeds stay out of the values.
        QByteArray crlf = text;
        // Every line now ends in CRLF. A carriage return left in a text field would make the
        // comparison below fail.
        crlf.replace("\n", "\r\n");
        QCOMPARE(build_stamp_parse(&back, crlf.constData()), 1);
        QCOMPARE(build_stamp_equal(&s, &back), 1);
    }

    void buildStampRefusals()
    {
        const QByteArray text = formatted(sampleStamp());
        BuildStamp s;
        // The fill makes sure that the zeros found below were written by the parse and were not
        // there before.
        std::memset(&s, 0x55, sizeof s);
        QCOMPARE(build_stamp_parse(&s, nullptr), 0);
        BuildStamp zero{};
        // The comparison covers the whole struct, so the clearing must reach the unused ends of
        // the text fields too.
        QVERIFY(std::memcmp(&s, &zero, sizeof s) == 0);

        // Missing cpu: the texts before it in lookup order are kept, the
        // numbers (looked up after it) stay 0.
        QCOMPARE(build_stamp_parse(&s, without(text, "cpu").constData()), 0);
        QCOMPARE(QByteArray(s.version), QByteArray("1.4.2"));
        QCOMPARE(QByteArray(s.compiler), QByteArray("zig cc 0.13.0"));
        QCOMPARE(s.iso_size, 0ull);
        // With the last number missing the parse fails, but the numbers looked up before it stay
        // in the struct. After a 0 the contents are partial, and the caller must go by the result.
        QCOMPARE(build_stamp_parse(&s, without(text, "tools_mtime").constData()), 0);
        QCOMPARE(s.tools_size, 18446744073709551615ull);

        // A size written with a sign is refused instead of wrapping around.
        QByteArray negative = text;
        // strtoull accepts a minus sign and would turn -1 into 18446744073709551615, so sizes need
        // a check of their own before the conversion.
        negative.replace("iso_size=4700000000", "iso_size=-1");
        QCOMPARE(build_stamp_parse(&s, negative.constData()), 0);
        QCOMPARE(s.iso_size, 0ull);
        QByteArray plus = text;
        // A blank and a plus sign are refused as well, although the value itself would fit.
        plus.replace("tools_size=18446744073709551615", "tools_size= +7");
        QCOMPARE(build_stamp_parse(&s, plus.constData()), 0);
        // Times are signed: blanks and a sign are accepted, digits stop the read.
        QByteArray times = text;
        // The read takes the sign and the digits and ends at the x, giving -42. Unlike a size, a
        // time with text after it does not fail the parse.
        times.replace("iso_mtime=-12345", "iso_mtime=  -42xyz");
        QCOMPARE(build_stamp_parse(&s, times.constData()), 1);
        QCOMPARE(s.iso_mtime, -42ll);

        // A key must start its line and be followed at once by "=".
        QByteArray spaced = text;
        // One blank before "=" is enough to make the key count as missing, and a missing key fails
        // the whole parse.
        spaced.replace("cpu=", "cpu =");
        QCOMPARE(build_stamp_parse(&s, spaced.constData()), 0);

        // Over-long texts are cut to their field.
        BuildStamp longer = sampleStamp();
        QByteArray longText = text;
        longText.replace("version=1.4.2", "version=" + QByteArray(100, 'v'));
        // Cutting is not a failure: the parse returns 1 and 63 of the 100 characters remain, with
        // the terminator after them.
        QCOMPARE(build_stamp_parse(&longer, longText.constData()), 1);
        QCOMPARE(QByteArray(longer.version), QByteArray(63, 'v'));
    }

    void strictLookup()
    {
        char out[8];
        const char* text = "pad_name=Manette\npad=xinput\r\n pack=x\nempty=\n";
        // pad_name comes first in the text and starts with the same letters. It is passed over
        // because "=" must follow the key at once.
        QCOMPARE(ini_find(text, "pad", out, sizeof out), 1);
        QCOMPARE(QByteArray(out), QByteArray("xinput"));
        QCOMPARE(ini_find(text, "pad_name", out, sizeof out), 1);
        QCOMPARE(QByteArray(out), QByteArray("Manette")); // cut to 7 bytes
        // The blank before pack hides the line from this lookup; ini_get would accept it.
        QCOMPARE(ini_find(text, "pack", out, sizeof out), 0);
        // An empty value counts as found and gives an empty text, so the result tells it apart
        // from a missing key.
        QCOMPARE(ini_find(text, "empty", out, sizeof out), 1);
        QCOMPARE(QByteArray(out), QByteArray());
        QCOMPARE(ini_find(nullptr, "pad", out, sizeof out), 0);
    }

    void lenientGet_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("found");
        QTest::addColumn<QByteArray>("value");
        // Blanks before the key, around "=" and after the value are dropped, and the comment from
        // ";" on is not part of the value.
        QTest::newRow("blanks and comment") << QByteArray("  \tkey \t=  value ; comment\n") << QByteArray("key") << 1
                                            << QByteArray("value");
        QTest::newRow("hash comment") << QByteArray("key=v#c") << QByteArray("key") << 1 << QByteArray("v");
        // The first matching line decides even when its value is empty; the later line is not used
        // as a fallback.
        QTest::newRow("empty value") << QByteArray("other=1\nkey=\nkey=late") << QByteArray("key") << 1
                                     << QByteArray();
        QTest::newRow("key prefix only") << QByteArray("keyboard=1\n") << QByteArray("key") << 0 << QByteArray();
        QTest::newRow("no equals") << QByteArray("key value\n") << QByteArray("key") << 0 << QByteArray();
        QTest::newRow("case-sensitive") << QByteArray("KEY=1\n") << QByteArray("key") << 0 << QByteArray();
        // The value stops at its first blank, so the second word is lost. Texts with blanks, such
        // as the compiler line of a stamp, need the strict lookup.
        QTest::newRow("value ends at a blank") << QByteArray("key = two words\r\n") << QByteArray("key") << 1
                                               << QByteArray("two");
        QTest::newRow("last line without line feed") << QByteArray("a=1\nkey=last") << QByteArray("key") << 1
                                                     << QByteArray("last");
        // Eight bytes keep seven characters. The result is still 1, so the caller cannot tell from
        // it that the value was cut.
        QTest::newRow("cut to the buffer") << QByteArray("key=0123456789") << QByteArray("key") << 1
                                           << QByteArray("0123456");
        QTest::newRow("empty text") << QByteArray("") << QByteArray("key") << 0 << QByteArray();
    }
    void lenientGet()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(int, found);
        QFETCH(QByteArray, value);
        // The preset text shows that the buffer stays as it was when the key is missing, which
        // lets a caller put a default there first.
        char out[8] = "unset";
        QCOMPARE(ini_get(text.constData(), key.constData(), out, sizeof out), found);
        if (found)
            QCOMPARE(QByteArray(out), value);
        else
            QCOMPARE(QByteArray(out), QByteArray("unset"));
        // Size 0 only reports presence and writes nothing.
        char untouched = 'u';
        QCOMPARE(ini_get(text.constData(), key.constData(), &untouched, 0), found);
        QCOMPARE(untouched, 'u');
        QCOMPARE(ini_get(nullptr, key.constData(), out, sizeof out), 0);
    }

    void lenientSet_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("result");
        // The whole line is written anew as "key = new", without its indentation and its comment.
        // Just the first match changes; the later key line stays.
        QTest::newRow("second of three lines") << QByteArray("a=1\n  key = old ; note\nb=2\nkey=again\n")
                                               << QByteArray("a=1\nkey = new\nb=2\nkey=again\n");
        // The last line has no line feed, so one is added before the new line. Without it the
        // result would contain "b=2key = new".
        QTest::newRow("appended when missing") << QByteArray("a=1\nb=2") << QByteArray("a=1\nb=2\nkey = new\n");
        // Other lines keep their carriage return, but the rewritten line ends in a plain line
        // feed.
        QTest::newRow("carriage returns kept") << QByteArray("a=1\r\nkey=x\r\n")
                                               << QByteArray("a=1\r\nkey = new\n");
        QTest::newRow("empty text") << QByteArray() << QByteArray("key = new\n");
        QTest::newRow("blank lines kept") << QByteArray("a\n\nb\n") << QByteArray("a\n\nb\nkey = new\n");
        QTest::newRow("prefix does not match") << QByteArray("keys=1\n") << QByteArray("keys=1\nkey = new\n");
    }
    void lenientSet()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, result);
        char out[256];
        // The row built from a null QByteArray passes a null text here and an empty string in the
        // calls below, and both must give the same result.
        QCOMPARE(ini_set(text.isNull() ? nullptr : text.constData(), "key", "new", out, sizeof out), 1);
        QCOMPARE(QByteArray(out), result);
        // Exactly enough room, then one byte less.
        std::vector<char> exact(size_t(result.size()) + 1);
        QCOMPARE(ini_set(text.constData(), "key", "new", exact.data(), exact.size()), 1);
        QCOMPARE(QByteArray(exact.data()), result);
        // One byte short is a failure, but the buffer still gets a terminated beginning of the
        // result. The caller must not use it as the full text, which is why the result has to be
        // checked.
        QCOMPARE(ini_set(text.constData(), "key", "new", exact.data(), exact.size() - 1), 0);
        QVERIFY(std::strlen(exact.data()) < exact.size() - 1);
        QVERIFY(result.startsWith(exact.data()));
        // With size 0 there is no room even for a terminator, so the call fails.
        QCOMPARE(ini_set(text.constData(), "key", "new", out, 0), 0);
    }

    void bootFile_data()
    {
        QTest::addColumn<QByteArray>("cnf");
        QTest::addColumn<int>("found");
        QTest::addColumn<QByteArray>("name");
        // The name is what follows the last separator, up to the version mark: device, folder and
        // ";1" are dropped.
        QTest::newRow("device, folder, version") << QByteArray("BOOT2 = cdrom0:\\SLPM_654.31;1\r\nVER = 1.00\r\n") << 1
                                                 << QByteArray("SLPM_654.31");
        QTest::newRow("forward slashes") << QByteArray("  BOOT2=cdrom0:/DATA/MAIN.ELF;1") << 1
                                         << QByteArray("MAIN.ELF");
        QTest::newRow("BOOT is not BOOT2") << QByteArray("BOOT = cdrom:\\PSX.EXE;1\n") << 0 << QByteArray();
        // A BOOT2 line without a name does not end the search; the scan goes on and takes the next
        // line that has one.
        QTest::newRow("empty name, next line used")
            << QByteArray("BOOT2 = cdrom0:\\\nBOOT2 = cdrom0:\\SLUS_209.46;1\n") << 1 << QByteArray("SLUS_209.46");
        // Blanks and tabs on either side of the name are dropped, also those before the version
        // mark.
        QTest::newRow("blank after the separator") << QByteArray("BOOT2 = cdrom0:\\ \tABC.ELF ;1") << 1
                                                   << QByteArray("ABC.ELF");
        QTest::newRow("no equals") << QByteArray("BOOT2 cdrom0:\\X.ELF\n") << 0 << QByteArray();
        QTest::newRow("lower case key") << QByteArray("boot2 = cdrom0:\\X.ELF\n") << 0 << QByteArray();
        // Of the 16 letters, 15 fit beside the terminator in the 16-byte buffer. The cut name
        // still counts as found.
        QTest::newRow("cut to the buffer") << QByteArray("BOOT2=cdrom0:\\ABCDEFGHIJKLMNOP") << 1
                                           << QByteArray("ABCDEFGHIJKLMNO");
        QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    }
    void bootFile()
    {
        QFETCH(QByteArray, cnf);
        QFETCH(int, found);
        QFETCH(QByteArray, name);
        char out[16] = "unset";
        QCOMPARE(cnf_boot_file(cnf.constData(), size_t(cnf.size()), out, sizeof out), found);
        QCOMPARE(QByteArray(out), found ? name : QByteArray("unset"));
        // With size 0 the call works as a test for presence and leaves the byte alone.
        char untouched = 'u';
        QCOMPARE(cnf_boot_file(cnf.constData(), size_t(cnf.size()), &untouched, 0), found);
        QCOMPARE(untouched, 'u');
        // The length bounds the scan: the text need not be terminated.
        if (found) {
            QByteArray cut = cnf + "garbage";
            QCOMPARE(cnf_boot_file(cut.constData(), size_t(cnf.size()), out, sizeof out), 1);
        }
    }

    void referenceBoot()
    {
        QCOMPARE(cnf_is_reference_boot("SLPM_654.31"), 1);
        // Letter case does not matter, but the whole name must match: a missing last digit fails.
        QCOMPARE(cnf_is_reference_boot("slpm_654.31"), 1);
        // The version mark is not stripped here, so the name has to come from cnf_boot_file, which
        // removes it.
        QCOMPARE(cnf_is_reference_boot("SLPM_654.31;1"), 0);
        QCOMPARE(cnf_is_reference_boot("SLPM_654.3"), 0);
        QCOMPARE(cnf_is_reference_boot("SLES_531.20"), 0);
        QCOMPARE(cnf_is_reference_boot(nullptr), 0);
    }

    void genericArchitecture()
    {
        // The switch is off at the start of the process, and this check relies on no earlier slot
        // having turned it on.
        QCOMPARE(cc_generic_march_enabled(), 0);
        // The call sets the process-wide flag and returns it. cc_compile_argv uses the flag from
        // then on, with no argument for it.
        QCOMPARE(QByteArray(cc_use_generic_march()), QByteArray("-march=x86-64"));
        QCOMPARE(cc_generic_march_enabled(), 1);
        char include[64];
        const char* argv[32];
        const int n = cc_compile_argv(nullptr, 0, "/inc", "a.c", "a.o", include, sizeof include, argv);
        QVERIFY(n > 0);
        // The search ends at argv + n, before the closing null, which strcmp could not take.
        QVERIFY(std::find_if(argv, argv + n, [](const char* a) { return std::strcmp(a, "-march=x86-64") == 0; })
                != argv + n);
        cc_set_arch_flag(nullptr); // the rest of this process compiles natively again
        QCOMPARE(cc_generic_march_enabled(), 0);
    }

    void paths_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("parent");
        // Stripping a root gives the same root again. A loop that climbs to the parent must stop
        // at path_is_root, or it would not end.
        QTest::newRow("slash") << QByteArray("/") << true << QByteArray("/");
        QTest::newRow("drive") << QByteArray("C:") << true << QByteArray("C:");
        QTest::newRow("drive slash") << QByteArray("d:/") << true << QByteArray("d:/");
        // The slash stays with the drive, because on Windows "C:" alone means the current folder
        // of that drive and not its root.
        QTest::newRow("drive folder") << QByteArray("C:/Jeux") << false << QByteArray("C:/");
        QTest::newRow("root folder") << QByteArray("/home") << false << QByteArray("/");
        QTest::newRow("bare name") << QByteArray("name") << false << QByteArray("");
        // Slashes at the end are dropped before the last part is, so "a/b/" gives "a" and not
        // "a/b".
        QTest::newRow("trailing slash") << QByteArray("a/b/") << false << QByteArray("a");
        QTest::newRow("several trailing slashes") << QByteArray("/x/y//") << false << QByteArray("/x");
        QTest::newRow("deep") << QByteArray("C:/a/b/c") << false << QByteArray("C:/a/b");
        // A drive needs a letter. "1:" is an ordinary folder name, so its slash is not kept.
        QTest::newRow("digit is no drive") << QByteArray("1:/a") << false << QByteArray("1:");
        QTest::newRow("empty") << QByteArray("") << false << QByteArray("");
    }
    void paths()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, root);
        QFETCH(QByteArray, parent);
        QCOMPARE(bool(path_is_root(path.constData())), root);
        // path_strip_last shortens the text in place, so it gets a writable, terminated copy.
        std::vector<char> copy(path.begin(), path.end());
        copy.push_back('\0');
        path_strip_last(copy.data());
        QCOMPARE(QByteArray(copy.data()), parent);
    }

    void pathHelpers()
    {
        // An array and not a pointer to a literal, since the separators are replaced in place.
        char p[] = "C:\\Jeux\\PS2\\disque.iso";
        QCOMPARE(path_to_forward_slashes(p), 0);
        QCOMPARE(QByteArray(p), QByteArray("C:/Jeux/PS2/disque.iso"));

        char out[16];
        QCOMPARE(path_join(out, sizeof out, "a/", "b"), 1);
        QCOMPARE(QByteArray(out), QByteArray("a/b"));
        QCOMPARE(path_join(out, sizeof out, "a", "b"), 1);
        QCOMPARE(QByteArray(out), QByteArray("a/b"));
        // An empty first part still gets a slash, so the result is a path from the root. A caller
        // that wants a relative path has to handle the empty case itself.
        QCOMPARE(path_join(out, sizeof out, "", "b"), 1);
        QCOMPARE(QByteArray(out), QByteArray("/b"));
        QCOMPARE(path_join(out, 4, "a", "b"), 1); // "a/b" and the NUL fit exactly
        // Three bytes hold "a/" and the terminator. The call fails but leaves that beginning in
        // the buffer, where it looks like a valid folder path; just the result tells the
        // difference.
        QCOMPARE(path_join(out, 3, "a", "b"), 0);
        QCOMPARE(QByteArray(out), QByteArray("a/"));
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("iso");
        QTest::newRow("iso") << QByteArray("jeu.iso") << false << true;
        QTest::newRow("capitals") << QByteArray("JEU.ISO") << false << true;
        QTest::newRow("extension only") << QByteArray("x.iso") << false << true;
        // A name that starts with a dot counts as hidden, so the bare extension is refused on that
        // ground as well as for its missing stem.
        QTest::newRow("no stem") << QByteArray(".iso") << false << false;
        QTest::newRow("hidden") << QByteArray(".cache.iso") << false << false;
        QTest::newRow("other") << QByteArray("jeu.bin") << false << false;
        QTest::newRow("no dot") << QByteArray("jeuiso") << false << false;
        // A folder passes whatever its extension, unless it is hidden or has no name.
        QTest::newRow("folder") << QByteArray("Jeux") << true << true;
        QTest::newRow("hidden folder") << QByteArray(".Jeux") << true << false;
        QTest::newRow("empty") << QByteArray("") << true << false;
    }
    void names()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, folder);
        QFETCH(bool, iso);
        QCOMPARE(bool(is_iso_entry(name.constData(), folder)), iso);
        // Both functions must agree on every row: is_iso_entry gives the same answers as
        // has_extension asked for "iso".
        QCOMPARE(bool(has_extension(name.constData(), folder, "iso")), iso);
    }

    void zipNames_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("plain") << QByteArray("/mods/pack.zip") << QByteArray("pack.zip");
        QTest::newRow("capitals") << QByteArray("C:/mods/PACK.ZIP") << QByteArray("PACK.ZIP");
        QTest::newRow("shortest") << QByteArray("a.zip") << QByteArray("a.zip");
        // The limit counts the extension: 196 + 4 = 200 bytes pass and 197 + 4 = 201 do not.
        QTest::newRow("200 bytes") << QByteArray(196, 'n') + ".zip" << QByteArray(196, 'n') + ".zip";
        QTest::newRow("201 bytes") << QByteArray(197, 'n') + ".zip" << QByteArray();
        QTest::newRow("hidden") << QByteArray("/mods/.pack.zip") << QByteArray();
        // Windows does not allow a colon or a question mark in a file name, so such names are
        // refused on every platform.
        QTest::newRow("colon") << QByteArray("pa:ck.zip") << QByteArray();
        QTest::newRow("question mark") << QByteArray("pack?.zip") << QByteArray();
        QTest::newRow("control byte") << QByteArray("pa\x01ck.zip") << QByteArray();
        QTest::newRow("not zip") << QByteArray("pack.rar") << QByteArray();
        QTest::newRow("only extension") << QByteArray(".zip") << QByteArray();
        // The slash at the end leaves nothing after the last separator, so there is no file name
        // to check.
        QTest::newRow("folder path") << QByteArray("/mods/pack.zip/") << QByteArray();
    }
    void zipNames()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, name);
        // The preset text shows that a refused path writes nothing to the buffer.
        char out[256] = "unset";
        QCOMPARE(bool(is_valid_zip_name(path.constData(), out, sizeof out)), !name.isEmpty());
        QCOMPARE(QByteArray(out), name.isEmpty() ? QByteArray("unset") : name);
        if (!name.isEmpty()) {
            // The name must be shorter than the buffer.
            std::vector<char> tight(size_t(name.size()));
            // A buffer of exactly the name's length has no room for the terminator. The name is
            // refused instead of cut, since a cut name would be a different file.
            QCOMPARE(is_valid_zip_name(path.constData(), tight.data(), tight.size()), 0);
        }
    }

    void directorySort()
    {
        std::vector<DirEntry> entries;
        auto add = [&](const char* name, int flag) {
            DirEntry e{};
            // The struct starts zeroed and at most size - 1 bytes are copied, so the name stays
            // terminated even where strncpy adds no terminator.
            std::strncpy(e.name, name, sizeof e.name - 1);
            e.flag = flag;
            entries.push_back(e);
        };
        add("zeta.iso", 0);
        add("Beta", 1);
        add("alpha.iso", 0);
        add("alpha", 1);
        add("Alpha.iso", 0);
        add("_under", 0);
        add("Zeta", 1);
        dir_entries_sort(entries.data(), int(entries.size()));
        QStringList order;
        for (const auto& e : entries)
            order << QString::fromUtf8(e.name);
        // Entries with the flag set come first, then names go by their lower-case letters: "_"
        // (0x5f) sorts before "a" (0x61). Names that differ only in case are ordered by their
        // bytes, so Alpha.iso moves ahead of alpha.iso although it was added later.
        QCOMPARE(order, QStringList({"alpha", "Beta", "Zeta", "_under", "Alpha.iso", "alpha.iso", "zeta.iso"}));

        // Flags at the ends of the range compare without overflow.
        DirEntry low{}, high{};
        // Subtracting these two flags would overflow an int and could turn the order around, so
        // the comparison must not work by difference. The larger flag sorts first.
        low.flag = INT32_MIN;
        high.flag = INT32_MAX;
        QVERIFY(dir_entry_compare(&high, &low) < 0);
        QVERIFY(dir_entry_compare(&low, &high) > 0);
        QCOMPARE(dir_entry_compare(&low, &low), 0);
        // An empty list may come with a null pointer, and a list of one entry is accepted as well.
        dir_entries_sort(nullptr, 0);
        dir_entries_sort(entries.data(), 1);
    }

    void textureCounts()
    {
        QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
        QTemporaryDir dir;
        const QString tree = dir.filePath("pack");
        auto put = [&](const QString& rel, const QByteArray& content) {
            const QString path = tree + "/" + rel;
            // The parent folders are made first, because QFile does not create them when it opens
            // a file.
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            // Inside the lambda a failed check returns from the lambda only; the slot goes on, but
            // the failure is recorded.
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        // Sixteen hexadecimal digits in either case make a texture name, when the extension or a
        // separator ("_" or "-") follows them. The folder the file is in does not matter.
        put("0123456789abcdef.png", "x");                       // counted
        put("sub/FEDCBA9876543210_ecran titre.PNG", "x");       // counted
        put("sub/0123456789abcdef-1.png", "x");                 // counted
        put("e12_0x1a2b_t3.png", "x");                          // counted
        put("e1_0x123456789_t1-v2.png", "x");                   // counted
        put("0123456789abcdefX.png", "x");                      // 17th not a separator
        put("0123456789abcde.png", "x");                        // 15 digits
        put("0123456789abcdef.jpg", "x");                       // not png
        put("e1234567890_0x1_t1.png", "x");                     // 10 digits
        put("E1_0x1_t1.png", "x");                              // capital E
        put("e1_0x1_t1png", "x");                               // no separator
        put("sub/textures.txt", "0123456789abcdef\n");          // not at the top
        put("textures.txt", "0123456789abcdef a.png\n  \t0123456789ABCDEF\nnot a hash\n0123456789abcdef\n"
                            "0123456789abcdef");                // 3: the last line ends the file
        put("mod.json", "{}");
        const QString archive = dir.filePath("pack.zip");
        QProcess zip;
        // zip runs inside the tree, so the stored names are relative and textures.txt and mod.json
        // end up at the top of the archive. The archive itself lies outside the tree and cannot
        // pack itself.
        zip.setWorkingDirectory(tree);
        zip.start("zip", {"-q", "-r", archive, "."});
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);

        // The start value is neither 0 nor 1, so the checks show that the function set it.
        int hasModJson = -1;
        // Five file names and three lines of the top-level textures.txt are added up. The list
        // inside sub does not count.
        QCOMPARE(texture_count_file(archive.toUtf8().constData(), &hasModJson), 5 + 3);
        QCOMPARE(hasModJson, 1);
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Counting from memory must give the same total as counting from the file.
        QCOMPARE(texture_count_memory(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size())),
                 8);
        QCOMPARE(texture_count_file(archive.toUtf8().constData(), nullptr), 8);

        // mod.json only counts at the top and as a file.
        QVERIFY(QFile::remove(tree + "/mod.json"));
        put("inner/mod.json", "{}");
        // A folder with that name adds an entry for mod.json that is not a file.
        QVERIFY(QDir(tree).mkpath("mod.json"));
        // A new archive name is needed: zip updates an archive that exists, so the removed
        // mod.json would still be in the first one.
        const QString second = dir.filePath("second.zip");
        zip.start("zip", {"-q", "-r", second, "."});
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        hasModJson = -1;
        QCOMPARE(texture_count_file(second.toUtf8().constData(), &hasModJson), 8);
        QCOMPARE(hasModJson, 0);

        hasModJson = -1;
        // -1 reports an archive that could not be read, apart from 0 for one without textures. The
        // flag is set to 0 on this path too.
        QCOMPARE(texture_count_file(dir.filePath("missing.zip").toUtf8().constData(), &hasModJson), -1);
        QCOMPARE(hasModJson, 0);
        const QByteArray junk(100, 'j');
        // Bytes that are not an archive also give -1.
        QCOMPARE(texture_count_memory(reinterpret_cast<const uint8_t*>(junk.constData()), 100), -1);
    }

    void textureListLimit()
    {
        QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
        QTemporaryDir dir;
        QByteArray big;
        // Lines of 17 bytes are added until the size passes 4194304: 246724 lines make 4194308
        // bytes, four over the limit.
        while (big.size() <= 4194304)
            big += "0123456789abcdef\n";
        QFile f(dir.filePath("textures.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(big);
        // Closing writes out what is still buffered; otherwise zip could pack a shorter list.
        f.close();
        const QString archive = dir.filePath("big.zip");
        QProcess zip;
        zip.setWorkingDirectory(dir.path());
        zip.start("zip", {"-q", archive, "textures.txt"});
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        // A list over the limit is left out as a whole: it adds 0, not the lines up to the limit,
        // and the archive itself still counts as readable.
        QCOMPARE(texture_count_file(archive.toUtf8().constData(), nullptr), 0);
    }
};

QTEST_GUILESS_MAIN(TestTextFuncs)
#include "tst_textfuncs.moc"
