// The disc analysis: file kinds, the SYSTEM.CNF, ELF and AFS passes with their
// warnings, what propagates, and the report document against a golden copy.
#include "disc/ps2/analysis.h"
#include "support/afsimage.h"
#include "support/bytes.h"
#include "support/elfimage.h"
#include "support/isowriter.h"
#include "support/memorysource.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using testsupport::AfsFixtureEntry;
using testsupport::ElfImage;
using testsupport::IsoFileOptions;
using testsupport::IsoImage;
using testsupport::IsoWriter;
using testsupport::MemorySource;
using testsupport::toBytes;

namespace {

QByteArray elfFile(std::uint32_t flags = ElfImage::kR5900Flags)
{
    return toBytes(ElfImage(flags).bytes);
}

// The magic is left intact, so the disc analysis still classes the file as an ELF by its first
// bytes and the failure comes from the parse.
QByteArray brokenElf()
{
    ElfImage e;
    e.put16(18, 3); // an x86 machine number
    return toBytes(e.bytes);
}

QByteArray afsFile(const std::vector<AfsFixtureEntry>& entries, bool withNames = true)
{
    return toBytes(testsupport::makeAfs(entries, withNames));
}

const QByteArray kSystemCnf = "BOOT2 = cdrom0:\\slus_123.45;1\r\nVER = 1.02\r\nVMODE = NTSC\r\n";

// The image comes from memory, so the path is a mere label. The digest is off unless asked for,
// which is why the golden report carries a null sha256.
ps2::DiscAnalysis analyse(const IsoImage& image, bool sha = false)
{
    ps2::AnalysisOptions options;
    options.computeSha256 = sha;
    return ps2::analyseImage(MemorySource(image.bytes()), "/discs/test.iso", options);
}

QStringList warnings(const ps2::DiscAnalysis& a)
{
    QStringList out;
    for (const std::string& w : a.warnings)
        out << QString::fromStdString(w);
    return out;
}

// Matches the path exactly, case included. The pointer refers into a.files, so it is valid while
// that analysis lives and its list is unchanged; an absent path gives nullptr.
const ps2::AnalysedFile* fileAt(const ps2::DiscAnalysis& a, const std::string& path)
{
    for (const ps2::AnalysedFile& f : a.files)
        if (f.path == path)
            return &f;
    return nullptr;
}

QString kindOf(const ps2::DiscAnalysis& a, const std::string& path)
{
    const ps2::AnalysedFile* f = fileAt(a, path);
    return f ? QString::fromStdString(f->kind) : QString("<missing>");
}

// The golden disc: one file of every kind, a broken ELF, a good and a bad
// archive, and files too small to carry a signature.
IsoImage goldenDisc()
{
    // Seven entries, four with data. ZZZZ comes before AAAA here so that the signature list, which
    // has AAAA first, shows ties being ordered by text and not by position in the archive.
    std::vector<AfsFixtureEntry> voice = {{{}, "A.VAG"},
                                          {{'T', 'I', 'M', '2', 1, 2, 3, 4}, "FACE1.TM2"},
                                          {{}, "B.VAG"},
                                          {{'T', 'I', 'M', '2', 9}, "FACE2.TM2"},
                                          {{}, "C.VAG"},
                                          {{'Z', 'Z', 'Z', 'Z'}, "LAST"},
                                          {{'A', 'A', 'A', 'A'}, "FIRST"}};
    // Offset 12 is the size field of entry 0, after 8 header bytes and the entry's 4-byte offset.
    // A size of 4096 cannot fit in an archive this small, so the table reader refuses it although
    // the magic is good.
    std::vector<std::uint8_t> bad = testsupport::makeAfs({{{1, 2, 3, 4}, ""}}, false);
    testsupport::putU32le(bad, 12, 0x1000); // the entry claims more than the archive holds

    IsoWriter w;
    w.setVolumeId("GOLDEN_DISC");
    w.addFile("/SYSTEM.CNF", kSystemCnf);
    w.addFile("/SLUS_123.45", elfFile());
    w.addFile("/MODULES/PADMAN.irx", elfFile(0x00001001));
    w.addFile("/MODULES/BROKEN.IRX", brokenElf());
    w.addFile("/IOPRP300.IMG", QByteArray(64, '\x01'));
    w.addFile("/DATA/VOICE.AFS", afsFile(voice));
    w.addFile("/DATA/BAD.AFS", toBytes(bad));
    w.addFile("/DATA/MOVIE.PSS", QByteArray("\x00\x00\x01\xba\x44\x00", 6));
    w.addFile("/DATA/TINY.BIN", "ab");
    w.addFile("/DATA/EMPTY.BIN", "");
    return w.build();
}

// Points into the source tree, so an update rewrites the stored copy itself. The macro must be a
// string literal, since it is joined to the rest of the path at compile time.
QString goldenPath()
{
    return QStringLiteral(QVRL_SOURCE_DIR "/tests/disc/ps2/golden/analysis-report.json");
}

} // namespace

class TestAnalysis : public QObject {
    Q_OBJECT
private slots:
    void reportMatchesGolden()
    {
        const std::string text = ps2::analysisReportJson(analyse(goldenDisc()));
        const QByteArray actual = QByteArray::fromStdString(text);
        // Set QVRL_UPDATE_GOLDEN=1 to rewrite the file after an intended change.
        if (qEnvironmentVariableIntValue("QVRL_UPDATE_GOLDEN") == 1) {
            // The file object lives in this block, so its destructor flushes and closes it before
            // the same path is opened for reading. With the variable set, the comparison below
            // checks the text against itself; the trailing newline test still has meaning.
            QFile out(goldenPath());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(actual);
        }
        QFile golden(goldenPath());
        QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(goldenPath()));
        const QByteArray expected = golden.readAll();
        QCOMPARE(actual, expected);
        QVERIFY(actual.endsWith("}\n") && !actual.endsWith("\n\n"));
    }

    void goldenDiscInMemory()
    {
        const ps2::DiscAnalysis a = analyse(goldenDisc());
        // One warning is expected although two files are bad: a malformed archive keeps its error
        // in its own archive report and adds nothing to the warning list.
        QCOMPARE(warnings(a), QStringList{"ELF /MODULES/BROKEN.IRX: ELF machine is not MIPS"});
        QVERIFY(a.systemCnf.has_value());
        QCOMPARE(a.systemCnf->serial, std::string("SLUS-12345"));
        // The lower-case BOOT2 name finds the upper-case file.
        QVERIFY(a.bootElf.has_value());
        QCOMPARE(a.bootElf->isoPath, std::string("/SLUS_123.45"));
        QVERIFY(a.bootElf->elf.isR5900);
        QCOMPARE(a.iopModules.size(), std::size_t(1));
        QCOMPARE(a.iopModules[0].isoPath, std::string("/MODULES/PADMAN.irx"));
        // The kind comes from the name and the magic, so a module that fails to parse keeps it,
        // while iopModules lists just those that parsed.
        QCOMPARE(kindOf(a, "/MODULES/BROKEN.IRX"), QString("iop-module"));

        std::uint64_t bytes = 0;
        for (const ps2::AnalysedFile& f : a.files) {
            QVERIFY(!f.isDirectory);
            bytes += f.size;
        }
        QCOMPARE(a.fileBytes, bytes);
        QCOMPARE(a.files.size(), std::size_t(10));

        QCOMPARE(a.archives.size(), std::size_t(2));
        // BAD.AFS was added after VOICE.AFS but is reported first, so the order of the addFile
        // calls does not decide the order here. A refused archive reports zero counts and no
        // signatures rather than partial ones.
        const ps2::AfsArchiveReport& bad = a.archives[0];
        QCOMPARE(bad.isoPath, std::string("/DATA/BAD.AFS"));
        QCOMPARE(bad.error, std::string("AFS entry 0 outside archive"));
        QCOMPARE(bad.entries, std::uint64_t(0));
        QCOMPARE(bad.nonEmpty, std::uint64_t(0));
        QVERIFY(!bad.hasNameTable);
        QVERIFY(bad.signatures.empty());
        QCOMPARE(kindOf(a, "/DATA/BAD.AFS"), QString("afs-archive"));

        const ps2::AfsArchiveReport& voice = a.archives[1];
        QVERIFY(voice.error.empty());
        QCOMPARE(voice.entries, std::uint64_t(7));
        QCOMPARE(voice.nonEmpty, std::uint64_t(4));
        QVERIFY(voice.hasNameTable);
        using Count = std::pair<std::string, std::uint64_t>;
        // Higher counts come first and equal counts are ordered by text. Empty entries are counted
        // too, so the numbers add up to the entry count: 3 + 2 + 1 + 1 = 7.
        const std::vector<Count> expected = {{"(empty)", 3}, {"TIM2", 2}, {"AAAA", 1}, {"ZZZZ", 1}};
        QCOMPARE(voice.signatures, expected);
    }

    // The rows look up paths on the one disc built in fileKinds(), so a new row needs a matching
    // addFile call there.
    void fileKinds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("signature");
        // Being named by SYSTEM.CNF outranks the IRX extension, which would otherwise make this an
        // iop-module.
        QTest::newRow("boot executable with an IRX name") << "/BOOT.IRX" << "boot-executable" << "7f454c46";
        QTest::newRow("module, lower-case extension") << "/MODULES/PADMAN.irx" << "iop-module" << "7f454c46";
        QTest::newRow("other ELF") << "/TOOLS/HELPER.ELF" << "elf" << "7f454c46";
        QTest::newRow("root SYSTEM.CNF") << "/SYSTEM.CNF" << "boot-config" << "BOOT";
        QTest::newRow("SYSTEM.CNF in a folder") << "/SUB/SYSTEM.CNF" << "unknown" << "BOOT";
        QTest::newRow("replacement image") << "/IOPRP300.IMG" << "iop-replacement-image" << "0a0b0c0d";
        QTest::newRow("replacement image in a folder") << "/IOP/IOPRP.IMG" << "iop-replacement-image" << "0a0b0c0d";
        // This row and the next two have the same bytes as the replacement images above and differ
        // in name alone. The extension is taken from the last path component, so a dot in a folder
        // name does not count.
        QTest::newRow("replacement name, other extension") << "/IOPRP300.BIN" << "unknown" << "0a0b0c0d";
        QTest::newRow("dot only in the folder name") << "/IOPRP.IMG/FILE" << "unknown" << "0a0b0c0d";
        QTest::newRow("empty extension") << "/IOPRP." << "unknown" << "0a0b0c0d";
        QTest::newRow("archive") << "/SOUND.AFS" << "afs-archive" << "41465300";
        // The signature needs four bytes, but an archive is recognised from eight up, so this file
        // shows the magic and stays unknown without a warning.
        QTest::newRow("archive magic in 7 bytes") << "/SHORT.AFS" << "unknown" << "41465300";
        QTest::newRow("three bytes") << "/TINY" << "unknown" << "(tiny)";
        QTest::newRow("empty") << "/EMPTY" << "unknown" << "(empty)";
    }
    void fileKinds()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, signature);
        // Built on the first row and shared by the rest, as a static local is initialised once.
        // The warning check at the end covers the whole disc in each row, so a warning about one
        // file fails them all.
        static const ps2::DiscAnalysis a = [] {
            const QByteArray blob("\x0a\x0b\x0c\x0d", 4);
            IsoWriter w;
            w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\\BOOT.IRX;1\n");
            w.addFile("/SUB/SYSTEM.CNF", "BOOT2 = cdrom0:\\OTHER.ELF;1\n");
            w.addFile("/BOOT.IRX", elfFile());
            w.addFile("/MODULES/PADMAN.irx", elfFile());
            w.addFile("/TOOLS/HELPER.ELF", elfFile());
            w.addFile("/IOPRP300.IMG", blob);
            w.addFile("/IOP/IOPRP.IMG", blob);
            w.addFile("/IOPRP300.BIN", blob);
            w.addFile("/IOPRP.IMG/FILE", blob);
            // The recorded name is given in full: dropping the version and one closing dot must
            // still leave a dot, which produces the path "/IOPRP." with an empty extension.
            w.addFile("/IOPRP.", blob, IsoFileOptions::named("IOPRP..;1"));
            w.addFile("/SOUND.AFS", afsFile({}));
            w.addFile("/SHORT.AFS", QByteArray("AFS\0\0\0\0", 7));
            w.addFile("/TINY", "abc");
            w.addFile("/EMPTY", "");
            return analyse(w.build());
        }();
        const ps2::AnalysedFile* f = fileAt(a, path.toStdString());
        QVERIFY2(f, qPrintable(path));
        QCOMPARE(QString::fromStdString(f->kind), kind);
        QCOMPARE(QString::fromStdString(f->signature), signature);
        QCOMPARE(warnings(a), QStringList());
    }

    void bootWarnings()
    {
        struct Case {
            const char* what;
            std::function<void(IsoWriter&)> build;
            QStringList warnings;
            bool hasBoot;    // SYSTEM.CNF parsed
            bool bootParsed; // boot executable parsed
        };
        const QByteArray boot = "BOOT2 = cdrom0:\\MAIN.ELF;1\n";
        // Fills up with spaces after the last newline to reach an exact size, so the two size
        // cases hold the same settings and differ by one byte across the 4096 limit.
        auto padded = [&](int size) { return boot + QByteArray(size - boot.size(), ' '); };
        // The expected list is the full one in order, so an extra or reordered warning fails too.
        // hasBoot and bootParsed differ when SYSTEM.CNF is good but the executable it names is
        // missing or unusable.
        const std::vector<Case> cases = {
            {"no SYSTEM.CNF", [&](IsoWriter& w) { w.addFile("/MAIN.ELF", elfFile()); },
             {"no SYSTEM.CNF: not a bootable PS2 disc"}, false, false},
            {"SYSTEM.CNF of 4096 bytes",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", padded(4096)); w.addFile("/MAIN.ELF", elfFile()); }, {},
             true, true},
            {"SYSTEM.CNF of 4097 bytes",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", padded(4097)); w.addFile("/MAIN.ELF", elfFile()); },
             {"SYSTEM.CNF too large"}, false, false},
            // The parser refuses the file, so there is no boot path to look for.
            {"SYSTEM.CNF without BOOT2",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", "VER = 1.00\n"); w.addFile("/MAIN.ELF", elfFile()); },
             {"SYSTEM.CNF: SYSTEM.CNF has no BOOT2 entry"}, false, false},
            {"SYSTEM.CNF is a folder",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF/X", "y"); w.addFile("/MAIN.ELF", elfFile()); },
             {"SYSTEM.CNF: cannot open a directory as a file: /SYSTEM.CNF"}, false, false},
            {"BOOT2 naming no file",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\n"); w.addFile("/MAIN.ELF", elfFile()); },
             {"BOOT2 executable not found in image", "boot executable could not be analysed"}, true, false},
            {"boot executable missing", [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", boot); },
             {"BOOT2 executable not found in image", "boot executable could not be analysed"}, true, false},
            {"boot executable broken",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", boot); w.addFile("/MAIN.ELF", brokenElf()); },
             {"ELF /MAIN.ELF: ELF machine is not MIPS", "boot executable could not be analysed"}, true, false},
            {"boot executable is not an ELF file",
             [&](IsoWriter& w) { w.addFile("/SYSTEM.CNF", boot); w.addFile("/MAIN.ELF", "text"); },
             {"boot executable could not be analysed"}, true, false},
        };
        for (const Case& c : cases) {
            IsoWriter w;
            c.build(w);
            const ps2::DiscAnalysis a = analyse(w.build());
            QVERIFY2(warnings(a) == c.warnings, qPrintable(QString("%1: %2").arg(c.what, warnings(a).join(" | "))));
            QVERIFY2(a.systemCnf.has_value() == c.hasBoot, c.what);
            // The report's boot member follows SYSTEM.CNF, not the executable: with the executable
            // missing it is still filled in, while bootElf is empty.
            const QByteArray json = QByteArray::fromStdString(ps2::analysisReportJson(a));
            QVERIFY2(json.contains("\"boot\": null") == !c.hasBoot, c.what);
            QVERIFY2(a.bootElf.has_value() == c.bootParsed, c.what);
            // With no parsed SYSTEM.CNF nothing marks MAIN.ELF as the boot executable, so it falls
            // back to the plain kind.
            if (!c.hasBoot && fileAt(a, "/MAIN.ELF"))
                QVERIFY2(kindOf(a, "/MAIN.ELF") == "elf", c.what);
        }
    }

    void readerWarningsComeFirst()
    {
        IsoWriter w;
        w.addFile("/MAIN.ELF", elfFile());
        IsoImage image = w.build();
        // One change triggers two reader warnings: 100 stray bytes break the 2048-byte sector
        // multiple and also lie past the declared end of the volume.
        image.resize(image.size() + 100);
        const QStringList got = warnings(analyse(image));
        QCOMPARE(got, (QStringList{"image size is not a multiple of 2048 bytes",
                                   "image has bytes beyond the declared volume size",
                                   "no SYSTEM.CNF: not a bootable PS2 disc"}));
    }

    void elfSizeLimit()
    {
        // Declared sizes beyond the data read as zeros; the image stays sparse on disk.
        const std::uint32_t limit = 32u * 1024 * 1024;
        IsoWriter w;
        // The limit itself is accepted. It covers 16384 sectors, so the second file is placed at
        // 64 + 16384 + 16 = 16464, clear of the first, and is one byte larger.
        w.addFile("/EXACT.IRX", elfFile(), IsoFileOptions::placed(64, limit));
        w.addFile("/BIG.IRX", elfFile(), IsoFileOptions::placed(64 + limit / 2048 + 16, limit + 1));
        QTemporaryDir dir;
        const QString path = dir.filePath("big.iso");
        QString error;
        QVERIFY2(w.build().write(path, &error), qPrintable(error));

        const ps2::ReadOnlyFile file(path.toStdString());
        const ps2::DiscAnalysis a = ps2::analyseImage(file, path.toStdString(), {});
        QCOMPARE(warnings(a), (QStringList{"no SYSTEM.CNF: not a bootable PS2 disc",
                                           "ELF too large to analyse: /BIG.IRX"}));
        QCOMPARE(kindOf(a, "/BIG.IRX"), QString("iop-module"));
        QCOMPARE(a.iopModules.size(), std::size_t(1));
        QCOMPARE(a.iopModules[0].isoPath, std::string("/EXACT.IRX"));
        // Declared sizes are summed, and the file that was too large to parse still counts.
        QCOMPARE(a.fileBytes, std::uint64_t(limit) * 2 + 1);
    }

    void wholeImageDigest()
    {
        const IsoImage image = goldenDisc();
        const QByteArray expected = QCryptographicHash::hash(image.bytes(), QCryptographicHash::Sha256).toHex();
        const ps2::DiscAnalysis a = analyse(image, true);
        QCOMPARE(QByteArray::fromStdString(a.sha256), expected);
        QCOMPARE(a.size, std::uint64_t(image.size()));
        const QByteArray json = QByteArray::fromStdString(ps2::analysisReportJson(a));
        QVERIFY(json.contains("\"sha256\": \"" + expected + "\""));
        QVERIFY(QByteArray::fromStdString(ps2::analysisReportJson(analyse(image))).contains("\"sha256\": null"));
    }

    void failuresThatEndTheAnalysis()
    {
        // A volume the reader refuses is not a warning.
        const MemorySource garbage(QByteArray(40000, 'x'));
        // ISO 9660 keeps its volume descriptors from sector 16 on, at byte 32768. With 40000 bytes
        // the source is long enough to hold one, so the refusal is about the content and not the
        // length.
        QVERIFY_THROWS_EXCEPTION(ps2::FormatError, ps2::analyseImage(garbage, "g.iso", {}));

        // Nor is a failing disc read inside a file: only malformed data is excused.
        class FailingSource final : public ps2::Source {
        public:
            FailingSource(const QByteArray& bytes, std::uint64_t from) : inner_(bytes), from_(from) {}
            std::uint64_t size() const override { return inner_.size(); }
            void read(std::uint64_t offset, ps2::WritableSpan span) const override
            {
                // Fails when the span reaches past from_; a read ending exactly there goes
                // through. size() still reports the full image, so the failure looks like a disc
                // error and not like a short file.
                if (span.size != 0 && offset + span.size > from_)
                    throw ps2::IoError("short read");
                inner_.read(offset, span);
            }
            using ps2::Source::read;

        private:
            MemorySource inner_;
            std::uint64_t from_;
        };
        IsoWriter w;
        w.addFile("/SYSTEM.CNF", "BOOT2 = cdrom0:\\MAIN.ELF;1\n");
        w.addFile("/MAIN.ELF", elfFile());
        // Eight readable bytes let the four-byte signature mark the file as ELF, so the analysis
        // goes on to read it whole and meets the error there. IoError must pass through, where a
        // FormatError would have become a warning.
        const IsoImage image = w.build();
        // The ELF's first bytes read fine; the whole-file read fails.
        const FailingSource failing(image.bytes(), image.extentOf("/MAIN.ELF") * 2048ull + 8);
        QVERIFY_THROWS_EXCEPTION(ps2::IoError, ps2::analyseImage(failing, "f.iso", {}));
    }
};

QTEST_GUILESS_MAIN(TestAnalysis)
#include "tst_analysis.moc"
