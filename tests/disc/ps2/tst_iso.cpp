// Listing, look-up and reading of ISO 9660 volumes, refusals of bad volumes
// and the reader's behaviour on damaged and hostile images.
#include "disc/ps2/bytes.h"
#include "disc/ps2/iso.h"
#include "support/envguard.h"
#include "support/isotools.h"
#include "support/isowriter.h"
#include "support/memorysource.h"
#include "support/thrown.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cctype>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using testsupport::IsoDirectoryOptions;
using testsupport::IsoFileOptions;
using testsupport::IsoImage;
using testsupport::IsoWriter;
using testsupport::MemorySource;
using testsupport::thrownMessage;

namespace {

// Keeps the reader's own order, so comparing the result with a list checks the sorting as well as
// the names.
QStringList pathsOf(const ps2::IsoReader& reader)
{
    QStringList out;
    for (const ps2::IsoEntry& e : reader.entries())
        out << QString::fromStdString(e.path);
    return out;
}

// Keeps the order in which the warnings were raised, which the tests compare too.
QStringList warningsOf(const ps2::IsoReader& reader)
{
    QStringList out;
    for (const std::string& w : reader.warnings())
        out << QString::fromStdString(w);
    return out;
}

// Reads `image` with the given limits; the refusal text, or "" when accepted.
QString refusalOf(const IsoImage& image, ps2::IsoLimits limits = {})
{
    // A named local, so the bytes outlive the reader built in the lambda. Building the reader is
    // the whole test: the constructor walks all directories, and a refusal comes out of it as an
    // exception.
    const MemorySource source(image.bytes());
    return thrownMessage([&] { ps2::IsoReader reader(source, limits); }).replace("<no exception>", "");
}

// A small volume with a few folders, used as the base of most damaged images.
IsoWriter sampleWriter()
{
    IsoWriter w;
    w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n");
    // Adding a file also brings in its parent folders, here /A and /A/B. The listing therefore
    // holds five paths: /A, /A/B, /A/B/C.BIN, /EMPTY and /SYSTEM.CNF.
    w.addFile("/A/B/C.BIN", QByteArray(3000, 'c'));
    w.addDirectory("/EMPTY");
    return w;
}

// Counts from 1 so that the number in the last name is its depth: nested(3) is "/D1/D2/D3", and
// nested(0) is empty.
std::string nested(int levels)
{
    std::string path;
    for (int i = 1; i <= levels; ++i)
        path += "/D" + std::to_string(i);
    return path;
}

// One row of the damage table: how to make the image, the limits to read it with and the exact
// refusal text. An empty refusal means the volume must be accepted.
struct DamageCase {
    const char* name;
    // A function rather than a finished image, so listing the row names builds no volumes. Only
    // the row being run calls it.
    std::function<IsoImage()> make;
    ps2::IsoLimits limits;
    QString refusal;
};

// Called once to name the rows and again for each row run, which picks its case by index. The
// table must therefore come out in the same order on every call.
std::vector<DamageCase> damageCases()
{
    // Damages the finished image byte by byte, leaving everything else as the writer laid it out.
    // The inner lambda captures change by value because it runs after this one has returned.
    const auto patched = [](std::function<void(IsoImage&)> change) {
        return [change] {
            IsoImage img = sampleWriter().build();
            change(img);
            return img;
        };
    };
    // Changes the writer before the build, so extents and sizes still fit together and only the
    // chosen oddity is unusual.
    const auto built = [](std::function<void(IsoWriter&)> change) {
        return [change] {
            IsoWriter w = sampleWriter();
            change(w);
            return w.build();
        };
    };
    // The cases copy this offset with [=], as they run after the function has returned. Offsets
    // are counted from the descriptor's start: the type byte at 0, the signature from 1, the block
    // size at 128. The root record starts at 156 and its flags are 25 bytes in, hence 181.
    const std::uint64_t pvd = testsupport::kPrimaryDescriptorOffset;
    const ps2::IsoLimits standard;
    // The limits are, in order, directory depth, number of entries and bytes per directory. Some
    // sizes are chosen to the byte: 16 * 2048 + 2047 leaves the first descriptor one byte short,
    // and 34 + 34 + 10 ends the root directory ten bytes into the record after its two dot
    // records. Within a record, byte 32 holds the length of the name and the name starts at byte
    // 33.
    return {
        {"no signature", patched([=](IsoImage& i) { i.patch(pvd + 1, "CD002"); }), standard,
         "missing ISO 9660 signature CD001"},
        {"terminator without signature", patched([=](IsoImage& i) { i.patch(pvd + 2048 + 1, "XXXXX"); }), standard,
         "missing ISO 9660 signature CD001"},
        {"descriptor area truncated", patched([](IsoImage& i) { i.resize(16 * 2048 + 2047); }), standard,
         "volume descriptor area truncated"},
        {"primary turned supplementary", patched([=](IsoImage& i) { i.patchU8(pvd, 2); }), standard,
         "no primary volume descriptor"},
        // 64 descriptors are read at most: a primary in the 65th slot is never seen.
        {"primary after 64 descriptors",
         built([](IsoWriter& w) {
             for (int i = 0; i < 64; ++i)
                 w.addDescriptorBeforePrimary(0);
         }),
         standard, "no primary volume descriptor"},
        {"root not a directory", patched([=](IsoImage& i) { i.patchU8(pvd + 181, 0); }), standard,
         "root record is not a directory"},
        {"block size 512", patched([=](IsoImage& i) { i.patchU16le(pvd + 128, 512); }), standard,
         "unsupported logical block size"},
        {"loop to an ancestor", patched([](IsoImage& i) { i.setRecordExtent("/A/B", i.extentOf("/A")); }), standard,
         "directory loop detected: /A/B"},
        {"loop to the root", patched([](IsoImage& i) { i.setRecordExtent("/A", i.extentOf("/")); }), standard,
         "directory loop detected: /A"},
        {"directory too large",
         built([](IsoWriter& w) {
             // A record takes 33 bytes plus its name, and these names have at least 9 characters.
             // Sixty records need at least 60 * 42 = 2520 bytes, more than the 2048 this case
             // allows.
             for (int i = 0; i < 60; ++i)
                 w.addFile("/BIG/FILE" + std::to_string(i) + ".DAT", "x");
         }),
         ps2::IsoLimits{32, 1000000, 2048}, "directory too large: /BIG"},
        {"root too large", patched([](IsoImage&) {}), ps2::IsoLimits{32, 1000000, 2047}, "directory too large: /"},
        {"directory outside volume", patched([](IsoImage& i) { i.setRecordExtent("/EMPTY", i.volumeBlocks() + 1); }),
         standard, "extent outside volume: /EMPTY"},
        {"root outside volume", patched([](IsoImage& i) { i.setRecordExtent("/", i.volumeBlocks()); }), standard,
         "extent outside volume: /"},
        {"file one byte past the end",
         built([](IsoWriter& w) { w.addFile("/ZZ.BIN", QByteArray(2049, 'z')); }),
         standard, ""},
        // A size from 0xFFFFF801 up rounds to 0 blocks in 32 bits: it must still be refused.
        {"huge size does not wrap", patched([](IsoImage& i) { i.setRecordSize("/SYSTEM.CNF", 0xFFFFF801u); }),
         standard, "extent outside volume: /SYSTEM.CNF"},
        {"largest size does not wrap", patched([](IsoImage& i) { i.setRecordSize("/SYSTEM.CNF", 0xFFFFFFFFu); }),
         standard, "extent outside volume: /SYSTEM.CNF"},
        {"record too short", patched([](IsoImage& i) { i.patchU8(i.recordOffset("/SYSTEM.CNF"), 33); }), standard,
         "directory record too short in /"},
        {"name overflows record",
         patched([](IsoImage& i) { i.patchU8(i.recordOffset("/SYSTEM.CNF") + 32, 40); }), standard,
         "record name overflows record in /"},
        {"record past the directory data",
         patched([](IsoImage& i) { i.setRecordSize("/", 34 + 34 + 10); }), standard,
         "read out of bounds: sub-span"},
        {"multi-extent", built([](IsoWriter& w) { w.addFile("/PART.BIN", "p", IsoFileOptions::flagged(0x80)); }), standard,
         "multi-extent files are not supported: /"},
        {"name only a version", built([](IsoWriter& w) { w.addFile("/X", "x", IsoFileOptions::named(";1")); }), standard,
         "unsafe file name in /"},
        {"name only a dot and a version", built([](IsoWriter& w) { w.addFile("/A/X", "x", IsoFileOptions::named(".;1")); }), standard,
         "unsafe file name in /A"},
        {"name with a colon", built([](IsoWriter& w) { w.addFile("/X", "x", IsoFileOptions::named("C:X;1")); }), standard,
         "unsafe file name in /"},
        {"directory named dot-dot", built([](IsoWriter& w) { w.addDirectory("/A/B/X", IsoDirectoryOptions::named("..")); }), standard,
         "unsafe file name in /A/B"},
        {"directory named with a slash", built([](IsoWriter& w) { w.addDirectory("/X", IsoDirectoryOptions::named("A/B")); }), standard,
         "unsafe file name in /"},
        // The sample lists 6 entries: /A /A/B /A/B/C.BIN /EMPTY /SYSTEM.CNF and none more.
        {"entries at the limit", patched([](IsoImage&) {}), ps2::IsoLimits{32, 5, 0x1000000}, ""},
        {"one entry too many", patched([](IsoImage&) {}), ps2::IsoLimits{32, 4, 0x1000000},
         "too many directory entries"},
        {"records crossing a sector",
         built([](IsoWriter& w) {
             // Records normally move to the next sector when they do not fit. Packed ones follow
             // each other without that gap, and sixty of them run past the first 2048 bytes, so
             // one lies across the boundary.
             w.addDirectory("/P", IsoDirectoryOptions::packedRecords());
             for (int i = 0; i < 60; ++i)
                 w.addFile("/P/FILE" + std::to_string(i) + ".DAT", "x");
         }),
         standard, "directory record crosses sector boundary in /P"},
    };
}

} // namespace

// Most cases describe a volume with IsoWriter, build it in memory, sometimes patch bytes of the
// finished image, and then construct an IsoReader on it. The constructor does all the parsing, so
// a refusal shows up there, while entries, warnings, find and open work on the result. Two cases
// use real files instead: one made by genisoimage, as a check independent of the writer, and a
// sparse one past 4 GiB. The source is declared before its reader in each case, so it outlives the
// reader.
class TestIso : public QObject {
    Q_OBJECT
private slots:
    void toolImageListsFindsAndReads()
    {
        QTemporaryDir dir;
        const QByteArray payload(5000, 'z');
        QString error;
        QVERIFY2(testsupport::writeTree(dir.filePath("tree"),
                                        {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"},
                                         {"SUB/A.B", "x"},
                                         {"SUB/DEEP/DATA.BIN", payload}},
                                        &error),
                 qPrintable(error));
        const QString image = dir.filePath("g.iso");
        QVRL_SKIP_WITHOUT_TOOL("genisoimage", "genisoimage");
        QVERIFY2(testsupport::makeIsoWithTool("genisoimage", dir.filePath("tree"), image, &error), qPrintable(error));

        ps2::ReadOnlyFile file(image.toStdString());
        ps2::IsoReader reader(file, ps2::IsoLimits{});
        QCOMPARE(QString::fromStdString(reader.volumeId()), QString("TESTVOL"));
        QCOMPARE(reader.blockSize(), std::uint16_t(2048));
        // The declared volume must cover the file exactly. Padding after it would raise a warning,
        // and the test expects none.
        QCOMPARE(std::uint64_t(reader.volumeBlocks()) * 2048, file.size());
        QCOMPARE(pathsOf(reader),
                 QStringList({"/SUB", "/SUB/A.B", "/SUB/DEEP", "/SUB/DEEP/DATA.BIN", "/SYSTEM.CNF"}));
        QVERIFY(reader.warnings().empty());

        // The look-up ignores case, yet the messages below carry the path as the volume spells it.
        const auto data = reader.find("/sub/deep/data.bin");
        QVERIFY(data);
        const ps2::IsoFileSource src = reader.open(*data);
        // The size is the file's own 5000 bytes, not the 6144 of the three blocks it occupies.
        QCOMPARE(src.size(), std::uint64_t(5000));
        std::vector<char> buf(100);
        // Bytes 4900 to 4999, the very last ones: a read may end exactly at the end of the file.
        src.read(4900, buf.data(), buf.size());
        QCOMPARE(QByteArray(buf.data(), 100), payload.right(100));
        // An empty read at offset 5000 is still in range. One byte further, at 5001, it is refused
        // even though it asks for nothing.
        src.read(5000, buf.data(), 0);
        QCOMPARE(thrownMessage([&] { src.read(4901, buf.data(), 100); }),
                 QString("read beyond end of ISO file /SUB/DEEP/DATA.BIN"));
        QCOMPARE(thrownMessage([&] { src.read(5001, buf.data(), 0); }),
                 QString("read beyond end of ISO file /SUB/DEEP/DATA.BIN"));
        // find returns directories as well as files, so open has to turn them away itself.
        QCOMPARE(thrownMessage([&] { reader.open(*reader.find("/SUB")); }),
                 QString("cannot open a directory as a file: /SUB"));
    }

    void namesOrderAndIdentifiers()
    {
        IsoWriter w;
        // The length is given because the literal contains zero bytes: 11 letters, two zeros and a
        // space make 14. The reader must trim zeros and spaces alike from the end.
        w.setVolumeId("MY VOLUME").setSystemId(QByteArray("PLAYSTATION\0\0 ", 14));
        w.addFile("/A.B", "1");
        w.addFile("/A/B", "2");
        w.addFile("/README.TXT", "3");
        // Two steps give /README: the version ";1" goes first, then the dot left at the end.
        w.addFile("/README", "4", IsoFileOptions::named("README.;1"));
        w.addFile("/NOEXT", "5", IsoFileOptions::named("NOEXT"));
        // Only file names lose a version suffix, so the directory keeps its ";1" in the listing.
        w.addDirectory("/DIR;1");
        // More records than one block holds: the zero padding at the end of the
        // first block must send the walk to the second one.
        for (int i = 0; i < 80; ++i)
            w.addFile("/MANY/ENTRY_WITH_A_LONG_NAME_" + std::to_string(100 + i) + ".DAT", "m");
        const MemorySource source(w.build().bytes());
        ps2::IsoReader reader(source, {});

        QCOMPARE(QString::fromStdString(reader.volumeId()), QString("MY VOLUME"));
        QCOMPARE(QString::fromStdString(reader.systemId()), QString("PLAYSTATION"));
        QCOMPARE(warningsOf(reader), QStringList());
        const QStringList paths = pathsOf(reader);
        // Eighty files in /MANY and eight other entries: /A, /A.B, /A/B, /DIR;1, /MANY, /NOEXT,
        // /README and /README.TXT.
        QCOMPARE(paths.size(), 7 + 80 + 1);
        // Paths sort as plain bytes, not folder by folder: '.' is 0x2E and '/' is 0x2F, so /A.B
        // comes between /A and its child /A/B.
        QCOMPARE(paths.mid(0, 6), QStringList({"/A", "/A.B", "/A/B", "/DIR;1", "/MANY",
                                              "/MANY/ENTRY_WITH_A_LONG_NAME_100.DAT"}));
        // Five entries come before the files of /MANY, which take indexes 5 to 84. /NOEXT is at
        // 85, which leaves the last two from 86.
        QCOMPARE(paths.mid(86), QStringList({"/README", "/README.TXT"}));
        QVERIFY(paths.contains("/NOEXT"));
        QVERIFY(std::is_sorted(reader.entries().begin(), reader.entries().end(),
                               [](const ps2::IsoEntry& a, const ps2::IsoEntry& b) { return a.path < b.path; }));
        QVERIFY(reader.find("/dir;1")->isDirectory);
    }

    void findIgnoresAsciiCaseOnly()
    {
        IsoWriter w;
        w.addFile("/SYSTEM.CNF", "cnf");
        w.addFile("/\xC9T\xC9.BIN", "latin", IsoFileOptions::named("\xC9T\xC9.BIN;1"));
        const MemorySource source(w.build().bytes());
        ps2::IsoReader reader(source, {});

        // The leading slash is optional in a look-up, but the path that comes back has it.
        for (const char* key : {"system.cnf", "/SYSTEM.CNF", "/System.Cnf", "SYSTEM.CNF"}) {
            const auto found = reader.find(key);
            QVERIFY2(found, key);
            QCOMPARE(QString::fromStdString(found->path), QString("/SYSTEM.CNF"));
        }
        // No entry stands for the root, a partial name is no match, and a slash at the end is not
        // dropped from the key.
        QVERIFY(!reader.find(""));
        QVERIFY(!reader.find("/"));
        QVERIFY(!reader.find("/SYSTEM.CN"));
        QVERIFY(!reader.find("/SYSTEM.CNF/"));
        // Bytes from 0x80 up are compared as they are, whatever the locale says.
        QVERIFY(reader.find("/\xC9t\xC9.bin"));
        // 0xE9 and 0xC9 differ by 0x20, just like an ASCII letter pair, so folding by that bit
        // alone would wrongly match here.
        QVERIFY(!reader.find("/\xE9T\xE9.BIN"));
    }

    void caseIgnoresTheLocale()
    {
        // The application object takes LC_CTYPE from the environment; in a
        // single-byte locale the C library upper-cases 0xE9 to 0xC9, which
        // must not make two different names equal.
        QTemporaryDir dir;
        QVRL_SKIP_WITHOUT_TOOL("localedef", "libc-bin");
        const QString localeSource = QStringLiteral("/usr/share/i18n/locales/fr_FR");
        if (!QFile::exists(localeSource))
            QSKIP(qPrintable(testsupport::notInstalledMessage(localeSource, QStringLiteral("locales"))));
        const QString localedef = QStandardPaths::findExecutable("localedef");
        QProcess make;
        // Compiles the locale into the temporary folder, so the test neither needs the system to
        // have it nor changes the system.
        make.start(localedef, {"-i", "fr_FR", "-f", "ISO-8859-1", dir.filePath("fr_FR.ISO-8859-1")});
        QVERIFY(make.waitForFinished(60000));
        // Success is judged by the compiled LC_CTYPE file, and localedef's own error output
        // becomes the failure text.
        QVERIFY2(QFile::exists(dir.filePath("fr_FR.ISO-8859-1/LC_CTYPE")), make.readAllStandardError().constData());

        // glibc looks for locales in LOCPATH, so this has to be set before the setlocale call
        // below.
        const EnvGuard path("LOCPATH", QFile::encodeName(dir.path()).constData());
        // A failing QVERIFY returns from the slot at once, so the old locale is put back by a
        // destructor. The name is copied into a string because a later setlocale call may
        // overwrite the returned buffer. Being declared after the LOCPATH guard, this object is
        // destroyed first.
        struct Restore {
            std::string previous = std::setlocale(LC_CTYPE, nullptr);
            ~Restore() { std::setlocale(LC_CTYPE, previous.c_str()); }
        } restore;
        QVERIFY(std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1"));
        // Proves that the locale is really in force. Without this the checks below could pass in a
        // locale that leaves 0xE9 alone.
        QCOMPARE(std::toupper(0xE9), 0xC9);

        IsoWriter w;
        w.addFile("/\xC9T\xC9.BIN", "upper", IsoFileOptions::named("\xC9T\xC9.BIN;1"));
        w.addFile("/\xE9t\xE9.bin", "lower", IsoFileOptions::named("\xE9t\xE9.bin;1"));
        const MemorySource source(w.build().bytes());
        const ps2::IsoReader reader(source, {});
        // Both keys differ from the other file's name only in the high bytes once ASCII case is
        // ignored. Getting the right path back shows that the two names were not merged.
        for (const char* key : {"/\xC9T\xC9.BIN", "/\xC9t\xC9.bin"}) {
            const auto found = reader.find(key);
            QVERIFY(found);
            QCOMPARE(found->path, std::string("/\xC9T\xC9.BIN"));
        }
        for (const char* key : {"/\xE9t\xE9.bin", "/\xE9T\xE9.BIN"}) {
            const auto found = reader.find(key);
            QVERIFY(found);
            QCOMPARE(found->path, std::string("/\xE9t\xE9.bin"));
        }
        // Only a to z change: 'a' and 'z' are raised, while 0xE9 and 0xFF pass through.
        QCOMPARE(ps2::asciiUpper(std::string_view("a\xE9z\xFF")), std::string("A\xE9Z\xFF"));
    }

    void duplicateNamesKeepRecordOrder()
    {
        IsoWriter w;
        w.addFile("/GAME.ELF", "first", IsoFileOptions::named("GAME.ELF;1"));
        w.addFile("/GAME.ELF", "second", IsoFileOptions::named("GAME.ELF;2"));
        const IsoImage image = w.build();
        const MemorySource source(image.bytes());
        // The same bytes are read three times because the order of equal paths must not vary from
        // one reader to the next.
        for (int round = 0; round < 3; ++round) {
            ps2::IsoReader reader(source, {});
            QCOMPARE(pathsOf(reader), QStringList({"/GAME.ELF", "/GAME.ELF"}));
            const std::uint32_t firstExtent = reader.entries()[0].extent;
            // The writer places "first" before "second", so the lower extent identifies the
            // earlier record.
            QVERIFY(firstExtent < reader.entries()[1].extent);
            // Among equal paths the look-up must settle on the first record, whatever version
            // number it carries.
            QCOMPARE(reader.find("/game.elf")->extent, firstExtent);
            char buf[5];
            reader.open(*reader.find("/GAME.ELF")).read(0, buf, 5);
            QCOMPARE(QByteArray(buf, 5), QByteArray("first"));
        }
    }

    void manyVersionsKeepRecordOrder()
    {
        // Enough equal paths, among others, that a sort which does not keep
        // equal elements in place would reorder them.
        IsoWriter w;
        for (int i = 0; i < 24; ++i)
            w.addFile("/K" + std::to_string(10 + i), "k");
        for (int v = 1; v <= 60; ++v) {
            // Padding to two digits gives each file exactly two bytes of content, and that content
            // tells which version was read.
            const QByteArray version = QByteArray::number(v).rightJustified(2, '0');
            w.addFile("/DUP.BIN", version, IsoFileOptions::named("DUP.BIN;" + version));
            w.addFile("/SUB/DUP.BIN", version, IsoFileOptions::named("DUP.BIN;" + version));
        }
        const MemorySource source(w.build().bytes());
        const ps2::IsoReader reader(source, {});
        for (const char* path : {"/DUP.BIN", "/SUB/DUP.BIN"}) {
            QByteArrayList versions;
            // find returns only the first match, so the sixty versions are collected by walking
            // all entries.
            for (const ps2::IsoEntry& e : reader.entries()) {
                if (e.path != path)
                    continue;
                char buf[2];
                reader.open(e).read(0, buf, 2);
                versions << QByteArray(buf, 2);
            }
            QCOMPARE(versions.size(), 60);
            // Version v must be at index v - 1, the order in which the records were added.
            for (int v = 1; v <= 60; ++v)
                QCOMPARE(versions[v - 1], QByteArray::number(v).rightJustified(2, '0'));
            char first[2];
            reader.open(*reader.find(path)).read(0, first, 2);
            QCOMPARE(QByteArray(first, 2), QByteArray("01"));
        }
    }

    void warningsDoNotStopTheListing()
    {
        IsoWriter w = sampleWriter();
        w.addDirectory("/NODOTS", IsoDirectoryOptions::withoutDots());
        w.addDirectory("/LATE", IsoDirectoryOptions::dotsAtEnd());
        w.addFile("/LATE/IN.BIN", "in");
        IsoImage img = w.build();
        const std::uint32_t blocks = img.volumeBlocks();
        // The two byte orders of the volume size now disagree. The little-endian value is the one
        // used, as volumeBlocks() shows further down. The record of /SYSTEM.CNF gets the same
        // treatment.
        img.setVolumeBlocks(blocks, blocks + 7);
        const std::uint32_t cnfExtent = img.extentOf("/SYSTEM.CNF");
        img.setRecordExtent("/SYSTEM.CNF", cnfExtent, cnfExtent + 1);
        // A directory of size 0 has no records at all, not even its two dot records. It is warned
        // about but stays in the listing.
        img.setRecordSize("/EMPTY", 0);
        // A hundred extra bytes cause two warnings: the size is no longer a multiple of 2048, and
        // there is data after the declared volume.
        img.resize(img.size() + 100);

        const MemorySource source(img.bytes());
        ps2::IsoReader reader(source, {});
        // Warnings about the whole image come first, then those of the directories in the order of
        // the walk. /LATE appears twice, once for each misplaced dot record, but has exactly two
        // of them and so gets no warning about their number.
        QCOMPARE(warningsOf(reader), QStringList({
                                         "image size is not a multiple of 2048 bytes",
                                         "PVD volume size LE/BE mismatch",
                                         "image has bytes beyond the declared volume size",
                                         "LE/BE mismatch in directory record of /",
                                         "directory without exactly two '.'/'..' records: /EMPTY",
                                         "misplaced '.'/'..' record in /LATE",
                                         "misplaced '.'/'..' record in /LATE",
                                         "directory without exactly two '.'/'..' records: /NODOTS",
                                     }));
        QCOMPARE(reader.volumeBlocks(), blocks);
        QCOMPARE(reader.find("/SYSTEM.CNF")->extent, cnfExtent);
        QVERIFY(reader.find("/LATE/IN.BIN"));
        QCOMPARE(reader.find("/EMPTY")->size, std::uint32_t(0));
        // No entry reaches the bytes beyond the volume.
        for (const ps2::IsoEntry& e : reader.entries())
            QVERIFY(e.offset() + e.size <= std::uint64_t(blocks) * 2048);
    }

    void damagedVolumesAreRefused_data()
    {
        // The table carries only an index, since a case holds a std::function and limits that
        // would need registering as column types. The test rebuilds the list and picks its case.
        QTest::addColumn<int>("index");
        const auto cases = damageCases();
        for (int i = 0; i < int(cases.size()); ++i)
            QTest::newRow(cases[std::size_t(i)].name) << i;
    }
    void damagedVolumesAreRefused()
    {
        QFETCH(int, index);
        const DamageCase c = damageCases()[std::size_t(index)];
        QCOMPARE(refusalOf(c.make(), c.limits), c.refusal);
    }

    void truncatedVolumeNamesBothSizes()
    {
        IsoImage img = sampleWriter().build();
        const std::uint64_t declared = img.size();
        // Cuts off one whole block, so the size stays a multiple of 2048 and only the missing data
        // is wrong. The descriptor still declares the old size.
        img.resize(declared - 2048);
        QCOMPARE(refusalOf(img), QString("image truncated: volume declares %1 bytes, file has %2")
                                     .arg(declared)
                                     .arg(declared - 2048));
    }

    void depthLimit()
    {
        // Level 32 is read; level 33 is refused when its turn comes.
        IsoWriter ok;
        // Only directories count towards the depth: the file below level 32 is still accepted.
        ok.addFile(nested(32) + "/LEAF.BIN", "leaf");
        QCOMPARE(refusalOf(ok.build()), QString());
        IsoWriter deep;
        deep.addDirectory(nested(33));
        QCOMPARE(refusalOf(deep.build()), QString::fromStdString("directory depth limit exceeded: " + nested(33)));
        // The refusal names the first directory over the limit, /D1/D2/D3/D4, not the deepest one.
        QCOMPARE(refusalOf(ok.build(), ps2::IsoLimits{3, 1000000, 0x1000000}),
                 QString::fromStdString("directory depth limit exceeded: " + nested(4)));
    }

    void extentAtVolumeEnd()
    {
        // A file of size 0 may start right at the end of the volume; one byte may not.
        IsoWriter w = sampleWriter();
        w.addFile("/ZERO.BIN", QByteArray());
        IsoImage img = w.build();
        // Points the file at the first block after the volume. With size 0 it needs no blocks and
        // fits; with size 1 it would need one that does not exist.
        img.setRecordExtent("/ZERO.BIN", img.volumeBlocks());
        QCOMPARE(refusalOf(img), QString());
        img.setRecordSize("/ZERO.BIN", 1);
        QCOMPARE(refusalOf(img), QString("extent outside volume: /ZERO.BIN"));
    }

    void overlappingDirectoriesAreBounded()
    {
        // Directories with distinct extents whose data overlap would make the
        // walk read the same bytes over and over (up to 16 MiB each, a million
        // times); a sound volume's directories always fit inside it together.
        IsoWriter w;
        // Zero bytes read as padding, so each directory pointed into this file is merely empty. 64
        // blocks are enough: the last directory starts at block 39, is 16 long and ends at 55.
        w.addFile("/PAD.BIN", QByteArray(64 * 2048, '\0'));
        for (int i = 0; i < 40; ++i)
            w.addDirectory("/D" + std::to_string(100 + i));
        IsoImage img = w.build();
        const std::uint32_t pad = img.extentOf("/PAD.BIN");
        for (int i = 0; i < 40; ++i) {
            const std::string d = "/D" + std::to_string(100 + i);
            // Each extent is different, so the check for loops has nothing to object to. Together
            // the directories claim 40 * 16 = 640 blocks, far more than this volume has.
            img.setRecordExtent(d, pad + std::uint32_t(i));
            img.setRecordSize(d, 16 * 2048);
        }
        // Which directory goes over the total depends on the size of the volume, so only the start
        // of the name is checked. All the names run from /D100 to /D139.
        QVERIFY(refusalOf(img).startsWith("directory data exceeds volume size: /D1"));
    }

    void warningsAreBounded()
    {
        // Records turned into dot records after a regular one: each warns, but
        // the warnings stop at the entry limit.
        IsoWriter w;
        for (int i = 0; i < 10; ++i)
            w.addFile("/D/A" + std::to_string(i), "a");
        IsoImage img = w.build();
        // Starts at 1 so that A0 stays a regular record, which makes the later dot records
        // misplaced.
        for (int i = 1; i < 10; ++i) {
            const std::uint64_t at = img.recordOffset("/D/A" + std::to_string(i));
            // A name of length 1 holding the byte 1 is how ISO 9660 writes "..". The length of the
            // record itself does not change, so the walk still finds the next one.
            img.patchU8(at + 32, 1);
            img.patchU8(at + 33, 1);
        }
        const MemorySource source(img.bytes());
        ps2::IsoReader all(source, {});
        QCOMPARE(pathsOf(all), QStringList({"/D", "/D/A0"}));
        // Nine changed records give nine warnings. With the two real dot records the folder then
        // has eleven, hence the closing warning about their number.
        QCOMPARE(warningsOf(all), QStringList(9, "misplaced '.'/'..' record in /D")
                                      << "directory without exactly two '.'/'..' records: /D");
        // /D and /D/A0 stay under the limit of five entries, so the volume is accepted. The
        // warnings stop at five, and the closing one is dropped with the rest.
        ps2::IsoReader capped(source, ps2::IsoLimits{32, 5, 0x1000000});
        QCOMPARE(warningsOf(capped), QStringList(5, "misplaced '.'/'..' record in /D"));
    }

    void longPathsAreBounded()
    {
        // Deep folders with long names give every entry below them a path of
        // thousands of bytes: a few megabytes of directory records would
        // otherwise hold gigabytes of path text at the entry limit. The
        // listing's paths, and the warnings' texts, get a fixed room per entry.
        const std::string longName(200, 'N');
        const ps2::IsoLimits small{32, 1000, 0x1000000};

        std::string deep;
        // 32 folders of 201 bytes each, slash included, put 6432 bytes before every file name. A
        // hundred files thus need over 643,000 bytes of path text.
        for (int i = 0; i < 32; ++i)
            deep += "/" + longName;
        IsoWriter tall;
        for (int i = 0; i < 100; ++i)
            tall.addFile(deep + "/F" + std::to_string(i), "f");
        const IsoImage tallImage = tall.build();
        QCOMPARE(refusalOf(tallImage), QString());
        // Only about 130 entries are listed, far below the 1000 allowed, so it is the room for
        // text that runs out and not the count.
        QCOMPARE(refusalOf(tallImage, small), QString("directory listing too large"));

        std::string shallow;
        // Four folders make a path of 804 bytes, and each warning that quotes it is 833 bytes
        // long.
        for (int i = 0; i < 4; ++i)
            shallow += "/" + longName;
        IsoWriter dots;
        for (int i = 0; i < 60; ++i)
            dots.addFile(shallow + "/A" + std::to_string(100 + i), "a");
        IsoImage dotsImage = dots.build();
        for (int i = 1; i < 60; ++i) {
            const std::uint64_t at = dotsImage.recordOffset(shallow + "/A" + std::to_string(100 + i));
            dotsImage.patchU8(at + 32, 1);
            dotsImage.patchU8(at + 33, 1);
        }
        const MemorySource source(dotsImage.bytes());
        const ps2::IsoReader reader(source, ps2::IsoLimits{32, 100, 0x1000000});
        std::uint64_t bytes = 0;
        for (const std::string& w : reader.warnings()) {
            QCOMPARE(QString::fromStdString(w), QString::fromStdString("misplaced '.'/'..' record in " + shallow));
            bytes += w.size();
        }
        // Guards the sum below, which would also hold if all warnings had been dropped.
        QVERIFY(!reader.warnings().empty());
        // The room is 100 entries times 256 bytes, or 25,600, which holds at most 30 of these
        // warnings. The entry limit of 100 alone would have let all 59 through.
        QVERIFY2(bytes <= 100 * 256, qPrintable(QString::number(bytes)));
    }

    void sparseVolumeBeyond4GiB()
    {
        QTemporaryDir dir;
        IsoWriter w = sampleWriter();
        const std::uint32_t far = 2200000; // about 4.2 GiB into the volume
        // Seven bytes of content in a file declared as 5000 bytes long: the rest must read as
        // zeros.
        w.addFile("/FAR/MOVIE.PSS", "FARAWAY", IsoFileOptions::placed(far, 5000));
        IsoImage img = w.build();
        const QString path = dir.filePath("big.iso");
        QString error;
        QVERIFY2(img.write(path, &error), qPrintable(error));

        ps2::ReadOnlyFile file(path.toStdString());
        // 5000 bytes take three blocks, so the volume ends at block far + 3.
        QCOMPARE(file.size(), std::uint64_t(far + 3) * 2048);
        ps2::IsoReader reader(file, {});
        QCOMPARE(reader.volumeBlocks(), far + 3);
        QCOMPARE(warningsOf(reader), QStringList());
        const auto movie = reader.find("/far/movie.pss");
        QVERIFY(movie);
        // 2200000 * 2048 is 4,505,600,000, which does not fit in 32 bits. An offset computed in 32
        // bits would point near the start of the volume.
        QCOMPARE(movie->offset(), std::uint64_t(far) * 2048);
        const ps2::IsoFileSource src = reader.open(*movie);
        char buf[9] = {};
        src.read(0, buf, 9);
        QCOMPARE(QByteArray(buf, 9), QByteArray("FARAWAY\0\0", 9));
        // The last nine bytes, 4991 to 4999, lie in the third block, past the stored content.
        src.read(4991, buf, 9);
        QCOMPARE(QByteArray(buf, 9), QByteArray(9, '\0'));

        // The same volume cut to 4 GiB: both sizes are told in full, in 64 bits.
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 0x100000000LL) == 0);
        // Opened again after the cut, so this source sees the new length.
        ps2::ReadOnlyFile cut4(path.toStdString());
        QCOMPARE(thrownMessage([&] { ps2::IsoReader r(cut4, {}); }),
                 QString("image truncated: volume declares %1 bytes, file has 4294967296")
                     .arg(std::uint64_t(far + 3) * 2048));
        // 4096 bytes end long before the descriptors at block 16, so the reader fails there and
        // never gets to compare sizes.
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 4096) == 0);
        ps2::ReadOnlyFile cut(path.toStdString());
        QCOMPARE(thrownMessage([&] { ps2::IsoReader r(cut, {}); }),
                 QString("volume descriptor area truncated"));
    }

    void randomDamageNeverEscapes()
    {
        // Flipped bytes in the descriptors and directories must give a listing
        // or a FormatError: never a crash, an overrun or another exception.
        IsoWriter w = sampleWriter();
        for (int i = 0; i < 20; ++i)
            w.addFile("/A/F" + std::to_string(i) + ".BIN", QByteArray(i * 300, 'f'));
        const IsoImage image = w.build();
        const QByteArray clean = image.bytes();
        const std::uint64_t start = testsupport::kPrimaryDescriptorOffset;
        // Damage is kept to the stretch from the primary descriptor up to the data of /SYSTEM.CNF,
        // as changed file content would not test the parser.
        const std::uint64_t end = std::uint64_t(image.extentOf("/SYSTEM.CNF")) * 2048;
        // A fixed seed repeats the same damage on every run, so a failing round can be found
        // again.
        QRandomGenerator rng(20261218);
        int accepted = 0;
        for (int round = 0; round < 1000; ++round) {
            QByteArray bytes = clean;
            // One to six bytes, each replaced by a random value that may happen to equal the old
            // one. Some rounds can therefore leave the image as it was.
            const int flips = 1 + int(rng.bounded(6));
            for (int f = 0; f < flips; ++f)
                bytes[qsizetype(start + rng.bounded(quint64(end - start)))] = char(rng.bounded(256));
            const MemorySource source(bytes);
            try {
                ps2::IsoReader reader(source, {});
                // Reached only when the constructor has accepted the volume.
                ++accepted;
                for (const ps2::IsoEntry& e : reader.entries()) {
                    // Accepted damage must still not lead outside the image: each entry's extent
                    // has to end within the source.
                    QVERIFY(e.offset() + e.size <= source.size());
                    // Checks the last component only. The folders above it are entries of their
                    // own and get the same check. Catching FormatError alone matters here too,
                    // since any other exception leaves the loop and fails the test.
                    QVERIFY(ps2::isSafeName(e.path.substr(e.path.rfind('/') + 1)));
                }
            } catch (const ps2::FormatError&) {
            }
        }
        // If all rounds were refused, the checks on accepted listings would never have run and the
        // test would prove little.
        QVERIFY(accepted > 0);
    }
};

// A QCoreApplication is enough for these cases, so they run without a display. The .moc include
// that follows brings in the meta-object code for the class above.
QTEST_GUILESS_MAIN(TestIso)
#include "tst_iso.moc"
