// The extraction step: every file copied byte for byte under extracted/files,
// the manifest and the step record, the journal and what a later run makes of
// it (resume, re-verification, conflict copies), cancellation inside a file,
// processes killed at random moments, and the failures a user can meet.
#include "disc/ps2/jsonwriter.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/extraction.h"
#include "support/bytes.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/isowriter.h"
#include "support/killpoint.h"
#include "support/workspacefixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

using namespace qvrl;
using testsupport::hexOf;
using testsupport::patterned;
namespace fs = std::filesystem;

namespace {

// One file to place on the test disc. The same path may appear twice with different record names,
// such as FILE.BIN;1 and FILE.BIN;2, so a path alone does not identify a record; the extent is
// needed as well.
struct DiscFile {
    std::string path; // raw bytes, as in the volume
    QByteArray data;
    QByteArray recordName = {}; // as written on the disc; empty: the name + ";1"
};

// Files of every awkward size around the block sizes used below, in folders,
// with UTF-8 and non-UTF-8 names (two of which differ only in one byte that
// is not valid UTF-8, and would read the same as replaced text).
QList<DiscFile> sampleFiles()
{
    // The order matters to callers: resumeDecisions takes /DATA/BIG.BIN by its position, index 4.
    // BIG.BIN is 3 * 65536 + 17 = 196625 bytes, so it ends in a partial block, while DEEP.BIN ends
    // exactly on a 65536-byte boundary. The two 100-byte files with non-UTF-8 names have equal
    // sizes but different patterns, so mixing them up shows in the bytes and the digest, not in
    // the size.
    return {
        {"/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_211.87;1\r\n"},
        {"/EMPTY.DAT", QByteArray()},
        {"/ONE.BIN", "x"},
        {"/DATA/SECTOR.BIN", patterned(2048, 1)},
        {"/DATA/BIG.BIN", patterned(3 * 65536 + 17, 2)},
        {"/DATA/SUB/DEEP.BIN", patterned(65536, 3)},
        {"/CAF\xC3\x89.TXT", "caf\xc3\xa9"},
        {"/\xC9T\xC9.BIN", patterned(100, 4)},
        {"/\xCAT\xC9.BIN", patterned(100, 5)},
        {"/ZERO2.DAT", QByteArray()},
    };
}

// The disc of these files; extents gets the first block of each (the first
// record of a path given twice).
bool writeDisc(const QString& path, const QList<DiscFile>& files, int rawMode = 0,
               std::map<std::string, std::uint32_t>* extents = nullptr)
{
    // Files go to the writer in list order, which the tests about disc order count on when they
    // place one record before or after another.
    testsupport::IsoWriter writer;
    writer.setVolumeId("EXTRACTTEST");
    for (const DiscFile& file : files)
        writer.addFile(file.path, file.data, testsupport::IsoFileOptions::named(file.recordName));
    // The image is built whole in memory first, because the extents are read from it and the raw
    // conversion below needs its bytes.
    const testsupport::IsoImage image = writer.build();
    // emplace leaves an existing key alone, so a path listed twice keeps the value stored on its
    // first turn.
    if (extents) {
        for (const DiscFile& file : files)
            extents->emplace(file.path, image.extentOf(file.path));
    }
    // Mode 0 writes the image as built; another value is the raw sector mode handed to toRawCd.
    if (rawMode == 0)
        return image.write(path);
    // The raw image is written by hand, and a short write counts as failure because the returned
    // count must equal the full size.
    QFile out(path);
    const QByteArray raw = testsupport::toRawCd(image.bytes(), rawMode);
    return out.open(QIODevice::WriteOnly) && out.write(raw) == raw.size();
}

// Goes through encodeName so that the path holds the bytes Qt itself would use on disk; the
// project folder comes from Qt while the checks use std::filesystem.
fs::path native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// The extracted file of a volume path, by its raw bytes.
fs::path targetOf(const testsupport::ProjectFixture& fx, const std::string& isoPath)
{
    // concat is used instead of the / operator because isoPath starts with a slash: joining an
    // absolute path with / would discard the extracted folder and point at the root of the file
    // system. The bytes are appended unchanged, which keeps non-UTF-8 names exact.
    return native(fx.extractedDir() + QStringLiteral("/files")).concat(isoPath);
}

// Returns nullopt for a file that cannot be opened and an empty array for one that is empty, so a
// missing /EMPTY.DAT is not mistaken for a correct one.
std::optional<QByteArray> readNative(const fs::path& path)
{
    // Binary mode and the streambuf iterators read the bytes as they are; formatted extraction
    // would skip white space.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Every name below the extracted folder, relative to it.
QStringList treeOf(const testsupport::ProjectFixture& fx)
{
    // Folders are listed as well as files, and names pass through discPathText so that invalid
    // UTF-8 can be held in a QString. The sort is needed because directory iteration has no
    // defined order.
    QStringList names;
    // The iterator throws when the extracted folder does not exist, so callers need a run that got
    // far enough to create it.
    const fs::path root = native(fx.extractedDir());
    for (const auto& item : fs::recursive_directory_iterator(root))
        names << discPathText(item.path().lexically_relative(root).generic_string());
    names.sort();
    return names;
}

// What a finished extraction of an ordinary disc should not leave behind: temporary parts,
// conflict copies and the journal. A disc file whose own name ends in .part matches too, so the
// test with such names compares the whole tree instead.
QStringList leftovers(const testsupport::ProjectFixture& fx)
{
    // The pattern runs on paths relative to the extracted folder: .journal matches only directly
    // inside it, .part only at the end of a name, and .conflit- anywhere because a time stamp
    // follows it.
    static const QRegularExpression pattern(QStringLiteral("\\.part$|\\.conflit-|^\\.journal$"));
    return treeOf(fx).filter(pattern);
}

// The identity of a file on disk: a file copied again gets a new inode.
struct Identity {
    // Both fields are needed: a replacement by rename shows in the inode, and a rewrite in place
    // keeps the inode but shows in the modification time.
    ino_t inode = 0;
    qint64 mtimeNs = 0;
    bool operator==(const Identity& o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};

// A file that cannot be examined gets the zero identity. Two absent files therefore compare equal,
// and an absent file differs from the one later put in its place, which is how the "delete" case
// of resumeDecisions detects the copy.
Identity identityOf(const fs::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become
    // 2000000005.
    return {st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A missing or malformed file gives an empty object, so lookups fall back to their defaults
// instead of failing. A test that must tell a written 0 from an absent key passes -1 as the
// default.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// A file that cannot be opened reads as empty text; the kill test relies on this before its first
// round, when no journal has been written yet.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One project over one disc, and its steps run on their own.
struct Setup {
    // The fixture owns the project folder and the library, which stay the same across calls to
    // extract(), so calling extract() again on one Setup is a later run over the same files on
    // disk.
    testsupport::ProjectFixture fx;
    QList<DiscFile> files;
    QString image;
    std::map<std::string, std::uint32_t> extents; // of each path's first record
    // Read at each extract() call, so a test can change an option, such as reverifyExtracted,
    // between two runs.
    PipelineOptions options;

    explicit Setup(QList<DiscFile> discFiles, int rawMode = 0) : files(std::move(discFiles))
    {
        // The image lies beside the fixture's root and not inside it, apart from the project's own
        // folders.
        image = fx.root + QStringLiteral("/../disc.iso");
        if (!writeDisc(image, files, rawMode, &extents))
            qFatal("cannot write the test disc");
        // qFatal ends the whole test program: a constructor cannot return early out of the test
        // that uses it, and nothing after a failed registration would mean anything.
        if (!fx.registerImage(image))
            qFatal("register: %s", qPrintable(fx.error));
        options.readChunkBytes = 65536; // blocks of 20 KiB: several per file
    }

    // The file-system step and then the extraction, as a run does them.
    PipelineResult extract(const std::function<void(DecompilePipeline::Ctx&)>& tune = {},
                           QList<PipelineProgress>* reports = nullptr, bool* completed = nullptr)
    {
        // Every call gets a new context, so the cancel flag, callback or edited file list that one
        // run's tune sets does not carry over to the next run.
        auto ctx = fx.context();
        if (reports)
            ctx->progressCallback = [reports](const PipelineProgress& p) { *reports << p; };
        // The pipeline works from a copy of the project id and the current options; the result and
        // the list of files travel in the context.
        DecompilePipeline pipeline(&fx.library, fx.project.id, {}, options);
        // The file-system step fills ctx->files, which the extraction then works through. The
        // callback is already in place, so reports also holds this step's progress.
        bool ok = pipeline.stepFilesystem(*ctx);
        // tune runs between the two steps, the one moment when the file list exists and nothing is
        // copied yet. It can alter that list, set a cancel flag or replace the progress callback;
        // it is not called when the first step failed.
        if (ok && tune)
            tune(*ctx);
        ok = ok && pipeline.stepExtract(*ctx);
        // The steps are called directly here, so the success status is set by hand. On failure the
        // status and message stay as the step left them.
        if (ok)
            ctx->result.status = PipelineStatus::Succeeded;
        // Reported apart from the status so that a test can check that the steps returned true
        // without relying on the result's fields.
        if (completed)
            *completed = ok;
        return ctx->result;
    }

    // The step removes this file once the manifest is written, so its presence after a run means
    // the extraction did not finish.
    QString journalPath() const { return fx.extractedDir() + QStringLiteral("/.journal"); }
    // The journal has a line for the first record of this path.
    bool journaled(const std::string& isoPath) const
    {
        // The key is the pair of raw path bytes and extent. at() throws for a path that was not on
        // the disc, so a misspelt name in a test does not pass as "not journaled".
        return parseJournal(readText(journalPath())).contains(JournalKey{QByteArray::fromStdString(isoPath), extents.at(isoPath)});
    }
    // The list of extracted files, kept in the extracted folder. record() below reads another
    // manifest.json, the workspace's, which holds the state of the steps.
    QJsonObject manifest() const { return readJson(fx.extractedDir() + QStringLiteral("/manifest.json")); }
    // An absent file, step or key yields an empty object at every level of the lookup, so done
    // then reads as false.
    QJsonObject record() const
    {
        return readJson(fx.project.workspace + QStringLiteral("/manifest.json"))
            .value(QStringLiteral("steps")).toObject().value(QStringLiteral("extract")).toObject();
    }

    // Every file of the disc is on disk with the disc's bytes.
    void verifyAllExtracted() const
    {
        // QVERIFY2 returns from this helper only: the failure is recorded, but the calling test
        // goes on. The check expects one record per path; with two records of one path the file
        // can match just one of them, so those tests read the file themselves.
        for (const DiscFile& file : files) {
            const std::optional<QByteArray> bytes = readNative(targetOf(fx, file.path));
            QVERIFY2(bytes.has_value(), file.path.c_str());
            QVERIFY2(*bytes == file.data, file.path.c_str());
        }
    }
};

} // namespace

// The slots share no state: a test that needs a disc builds its own Setup with its own folders, so
// the tests can run alone or in any order. Qt Test runs a slot once for each row that the slot
// with the same name plus _data supplies.
class TestExtractStep : public QObject {
    Q_OBJECT

private slots:
    // Both layouts hold the same files, so the expectations are the same: how the sectors are
    // stored must not show in the extracted bytes, the sizes or the digests.
    void extractsEveryFileByteForByte_data()
    {
        QTest::addColumn<int>("rawMode");
        QTest::newRow("2048-byte sectors") << 0;
        QTest::newRow("raw mode-2 sectors") << 2;
    }

    void extractsEveryFileByteForByte()
    {
        // An uninterrupted first run, checked in four places: the files on disk, the extraction
        // manifest, the step record and the progress reports.
        QFETCH(int, rawMode);
        Setup s(sampleFiles(), rawMode);
        QList<PipelineProgress> reports;
        const PipelineResult result = s.extract({}, &reports);
        QCOMPARE(result.message, QString());
        QCOMPARE(result.warnings, QStringList());
        s.verifyAllExtracted();
        QCOMPARE(leftovers(s.fx), QStringList());

        qint64 total = 0;
        for (const DiscFile& file : s.files)
            total += file.data.size();
        const QJsonObject manifest = s.manifest();
        QCOMPARE(manifest.value(QStringLiteral("format")).toString(), QStringLiteral("qvrl-extract/1"));
        QCOMPARE(manifest.value(QStringLiteral("iso_sha256")).toString(), s.fx.project.sha256);
        const QJsonArray records = manifest.value(QStringLiteral("files")).toArray();
        QCOMPARE(records.size(), s.files.size());
        // Keyed by displayed text, as the manifest stores it. If discPathText gave the two
        // non-UTF-8 names the same text, one entry would overwrite the other here and a digest
        // comparison below would fail.
        std::map<QString, QByteArray> expected;
        for (const DiscFile& file : s.files)
            expected[discPathText(file.path)] = file.data;
        // Starts below any block number so that the first record passes; the comparison below is
        // >= because two records may show the same lba.
        qint64 lastLba = -1;
        // A set drops duplicates, so comparing its size with the number of records shows that no
        // two records share one file on disk.
        QSet<QString> hostPaths;
        for (const QJsonValue& value : records) {
            const QJsonObject r = value.toObject();
            const QString iso = r.value(QStringLiteral("iso_path")).toString();
            // Checked before expected[iso] is used, since operator[] on a map would quietly add an
            // empty entry for an unknown path.
            QVERIFY2(expected.count(iso), qPrintable(iso));
            QCOMPARE(r.value(QStringLiteral("host_path")).toString(), QStringLiteral("files") + iso);
            QCOMPARE(r.value(QStringLiteral("size")).toInteger(), qint64(expected[iso].size()));
            QCOMPARE(r.value(QStringLiteral("sha256")).toString(), hexOf(expected[iso]));
            QVERIFY(r.value(QStringLiteral("lba")).toInteger() >= lastLba); // disc order
            lastLba = r.value(QStringLiteral("lba")).toInteger();
            hostPaths.insert(r.value(QStringLiteral("host_path")).toString());
        }
        QCOMPARE(hostPaths.size(), records.size());

        const QJsonObject record = s.record();
        QCOMPARE(record.value(QStringLiteral("done")).toBool(), true);
        QCOMPARE(record.value(QStringLiteral("files")).toInt(), s.files.size());
        QCOMPARE(record.value(QStringLiteral("bytes")).toInteger(), total);
        QCOMPARE(record.value(QStringLiteral("conflicts")).toInt(), 0);

        // The last report must reach the totals exactly. A step that stopped reporting before the
        // last file, or counted blocks instead of file bytes, would fall short of or pass the
        // total.
        const PipelineProgress& last = reports.last();
        QCOMPARE(last.step, 3);
        QCOMPARE(last.bytesTotal, total);
        QCOMPARE(last.bytesDone, total);
        QCOMPARE(last.filesTotal, s.files.size());
        QCOMPARE(last.stepFraction, 1.0);
        for (const PipelineProgress& p : reports)
            QVERIFY(p.stepFraction >= 0 && p.stepFraction <= 1);
    }

    void emptyDiscGivesAnEmptyManifest()
    {
        // With no file there is also a total of 0 bytes, so the step has to finish without
        // dividing by it or waiting for a first file.
        Setup s(QList<DiscFile>{});
        QList<PipelineProgress> reports;
        bool completed = false;
        s.extract({}, &reports, &completed);
        QVERIFY(completed);
        QCOMPARE(s.manifest().value(QStringLiteral("files")).toArray().size(), 0);
        // Nothing was left to resume, so no journal may remain, even an empty one.
        QVERIFY(!QFile::exists(s.journalPath()));
        const QJsonObject record = s.record();
        // The default of -1 separates a count written as 0 from a key that was not written at all.
        QCOMPARE(record.value(QStringLiteral("files")).toInt(-1), 0);
        QCOMPARE(record.value(QStringLiteral("bytes")).toInt(-1), 0);
        QCOMPARE(record.value(QStringLiteral("conflicts")).toInt(-1), 0);
    }

    void journalLines_data()
    {
        // A digest is accepted at its full length, 64 hex digits for SHA-256. The letters a and b
        // are hex digits, so these two stand for whole digests and are easy to tell apart.
        const QByteArray a(64, 'a');
        const QByteArray b(64, 'b');
        // A line holds digest, size, extent and path, separated by tabs. The columns path and
        // extent form the key to look up; sha256 and size are what must be found under it.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<uint>("extent");
        QTest::addColumn<QString>("sha256"); // empty: no entry
        QTest::addColumn<qint64>("size");
        QTest::newRow("plain") << a + "\t12\t30\t/A.BIN\n" << QByteArray("/A.BIN") << 30u << QString(a) << qint64(12);
        // Blanks before the digest and the carriage return at the end are dropped. The row with a
        // path ending in a space sets the limit: that space belongs to the name and must survive.
        QTest::newRow("CR LF and surrounding blanks") << "  " + a + "\t12\t30\t/A.BIN\r\n" << QByteArray("/A.BIN") << 30u << QString(a) << qint64(12);
        // A line without an extent cannot say which record of a path it means, so it gives no
        // entry, not even one under extent 0.
        QTest::newRow("three fields, as older journals") << a + "\t12\t/A.BIN\n" << QByteArray("/A.BIN") << 0u << QString() << qint64(0);
        QTest::newRow("five fields") << a + "\t12\t30\t/A.BIN\tx\n" << QByteArray("/A.BIN") << 30u << QString() << qint64(0);
        QTest::newRow("empty lines") << QByteArray("\n\n\r\n") << QByteArray() << 0u << QString() << qint64(0);
        // A bad size still yields an entry, with size 0, whereas the bad extent in the next row
        // drops the line: the extent is part of the key, the size is not.
        QTest::newRow("size not a number") << a + "\tdouze\t30\t/A.BIN\n" << QByteArray("/A.BIN") << 30u << QString(a) << qint64(0);
        // The lookup uses extent 0, the value a failed conversion would give, to show that the
        // line was not stored under it.
        QTest::newRow("extent not a number") << a + "\t12\ttrente\t/A.BIN\n" << QByteArray("/A.BIN") << 0u << QString() << qint64(0);
        // Appending a line is enough to update the journal, since the last one for a key counts.
        QTest::newRow("later line wins") << a + "\t1\t30\t/A.BIN\n" + b + "\t2\t30\t/A.BIN\n" << QByteArray("/A.BIN") << 30u << QString(b) << qint64(2);
        // Same path, other extent: the second line must not replace the first, so looking up
        // extent 30 still finds the first digest.
        QTest::newRow("two records of one path kept apart") << a + "\t1\t30\t/A.BIN\n" + b + "\t1\t31\t/A.BIN\n" << QByteArray("/A.BIN") << 30u << QString(a) << qint64(1);
        // The line has all four fields but a digest of 3 characters, so it is rejected by its
        // length and not by its number of fields.
        QTest::newRow("line cut short in its digest") << QByteArray("abc\t5\t30\t/A.BIN\n") << QByteArray("/A.BIN") << 30u << QString() << qint64(0);
        QTest::newRow("path ending in a space") << a + "\t3\t30\t/A \n" << QByteArray("/A ") << 30u << QString(a) << qint64(3);
        // The names differ in one byte that is not valid UTF-8. Decoding them to text before
        // building the key could merge them, and the second line would then win.
        QTest::newRow("raw bytes kept apart") << a + "\t1\t30\t/\xC9\n" + b + "\t2\t30\t/\xCA\n" << QByteArray("/\xC9") << 30u << QString(a) << qint64(1);
    }

    void journalLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, path);
        QFETCH(uint, extent);
        QFETCH(QString, sha256);
        QFETCH(qint64, size);
        const QHash<JournalKey, JournalEntry> entries = parseJournal(text);
        const JournalKey key{path, extent};
        // An empty sha256 column stands for "no entry", so one comparison covers both the accepted
        // and the rejected lines.
        QCOMPARE(entries.contains(key), !sha256.isEmpty());
        if (!sha256.isEmpty()) {
            QCOMPARE(entries.value(key).sha256, sha256);
            QCOMPARE(entries.value(key).size, size);
        }
        // What the step writes reads back the same.
        const JournalKey written{"/\xC9T.BIN", 4000000000u};
        // The extent 4000000000 is above 2147483647, the largest signed 32-bit value, so a signed
        // conversion on either side would lose the line. A lookup that finds nothing returns a
        // default entry, which fails the comparison with 7.
        QCOMPARE(parseJournal(journalLine(QString(64, QLatin1Char('c')), 7, written.extent, "/\xC9T.BIN")).value(written).size,
                 qint64(7));
    }

    // A conflict line reads back as written, is no file line to any reader of
    // file lines, and a later line for the same copy replaces the earlier one.
    void journalConflictLines()
    {
        // The two forms of a conflict line: one names the extent of the record whose file was
        // moved aside, the other leaves it out because the file was simply found in place.
        const JournalConflict moved{"/\xC9T.BIN", 31, 30u, ".conflit-20260101-120000"};
        const JournalConflict found{"/A.BIN", 40, std::nullopt, ".conflit-20260101-120000-2"};
        const QByteArray fileLine = journalLine(QString(64, QLatin1Char('c')), 7, 30, "/\xC9T.BIN");
        // The file line stands between the two conflict lines and shares its path with the first,
        // so each parser has to skip the other's lines rather than stop at them.
        const QByteArray text = journalConflictLine(moved) + fileLine + journalConflictLine(found);
        QCOMPARE(parseJournal(text).size(), 1);
        const QList<JournalConflict> read = parseJournalConflicts(text);
        QCOMPARE(read.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const JournalConflict& expected = i == 0 ? moved : found;
            QCOMPARE(read[i].isoPath, expected.isoPath);
            QCOMPARE(read[i].extent, expected.extent);
            QCOMPARE(read[i].movedExtent, expected.movedExtent);
            QCOMPARE(read[i].suffix, expected.suffix);
        }
        // Same path and same suffix mean the same copy; only the extent changes, from 31 to 32.
        // The list must stay at two entries, and the updated one comes last, after the one for
        // /A.BIN.
        JournalConflict again = moved;
        again.extent = 32;
        const QList<JournalConflict> replaced = parseJournalConflicts(text + journalConflictLine(again));
        QCOMPARE(replaced.size(), 2);
        QCOMPARE(replaced.last().extent, 32u);
        // Lines cut short or naming a copy elsewhere are ignored.
        for (const QByteArray& bad : {QByteArray("conflit\t31\t30\t.conflit-1"), QByteArray("conflit\t31\t\t../x\t/A"),
                                      QByteArray("conflit\tx\t30\t.conflit-1\t/A"),
                                      QByteArray("conflit\t31\t30\t.conflit-1/..\t/A")})
            QVERIFY2(parseJournalConflicts(bad).isEmpty(), bad.constData());
    }

    // A later run over an unfinished extraction: what the journal and the
    // files on disk say decides between trusting, copying again and a
    // conflict copy.
    void resumeDecisions_data()
    {
        // The named change is made after a complete first run, with a journal put back as if that
        // run had been interrupted.
        QTest::addColumn<QString>("change"); // what happens to /DATA/BIG.BIN before the rerun
        QTest::addColumn<bool>("reverify");
        QTest::addColumn<bool>("copiedAgain");
        QTest::addColumn<bool>("conflict");
        // Verified by reading the file again: the digest matches, so the file stays untouched.
        QTest::newRow("journaled and intact") << "none" << true << false << false;
        // Reverification is off, yet the change is found, because the size is compared with the
        // journal in either case.
        QTest::newRow("journaled, other size") << "resize" << false << true << true;
        QTest::newRow("journaled, same size, changed, reverified") << "flip" << true << true << true;
        // The price of trusting the journal: a change that keeps the size goes unnoticed, and the
        // altered bytes stay in place without a warning.
        QTest::newRow("journaled, same size, changed, trusted") << "flip" << false << false << false;
        // The state after a kill between the rename and the journal line. The content already
        // equals the disc's, so the file is neither replaced nor moved aside.
        QTest::newRow("in place without a journal line") << "unjournal" << false << false << false;
        // Nothing is in place, so the file is copied again and there is no earlier version to
        // keep.
        QTest::newRow("journaled but missing") << "delete" << false << true << false;
    }

    void resumeDecisions()
    {
        QFETCH(QString, change);
        QFETCH(bool, reverify);
        QFETCH(bool, copiedAgain);
        QFETCH(bool, conflict);
        Setup s(sampleFiles());
        bool completed = false;
        s.extract({}, nullptr, &completed);
        QVERIFY(completed);

        // Rebuild the journal a finished run would have had midway, then
        // change the one file.
        QByteArray journal;
        // The lines use the digest and size of the disc's data, not of the files on disk, so the
        // change made below contradicts them.
        for (const DiscFile& file : s.files) {
            if (change == QLatin1String("unjournal") && file.path == "/DATA/BIG.BIN")
                continue;
            journal += journalLine(hexOf(file.data), file.data.size(), s.extents.at(file.path), file.path);
        }
        QFile out(s.journalPath());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(journal);
        out.close();
        const fs::path big = targetOf(s.fx, "/DATA/BIG.BIN");
        // local becomes the changed content; it is kept because the conflict copy must later hold
        // exactly these bytes.
        QByteArray local = *readNative(big);
        if (change == QLatin1String("resize"))
            local.chop(1);
        else if (change == QLatin1String("flip"))
            local[100] = char(local[100] ^ 0x55);
        // "none" and "unjournal" leave the file unwritten; even writing the same bytes again would
        // change its modification time.
        if (change == QLatin1String("delete")) {
            fs::remove(big);
        } else if (change != QLatin1String("none") && change != QLatin1String("unjournal")) {
            std::ofstream rewrite(big, std::ios::binary | std::ios::trunc);
            rewrite.write(local.constData(), local.size());
        }
        // Taken after the change, so that the test's own rewrite is not counted as a copy made by
        // the step.
        std::map<std::string, Identity> before;
        for (const DiscFile& file : s.files)
            before[file.path] = identityOf(targetOf(s.fx, file.path));

        s.options.reverifyExtracted = reverify;
        const PipelineResult result = s.extract({}, nullptr, &completed);
        QVERIFY2(completed, qPrintable(result.message));

        // The other files are journaled and intact, so they must keep their inode and time in
        // every row, whatever happens to BIG.BIN.
        for (const DiscFile& file : s.files) {
            if (file.path != "/DATA/BIG.BIN")
                QVERIFY2(identityOf(targetOf(s.fx, file.path)) == before[file.path], file.path.c_str());
        }
        QCOMPARE(!(identityOf(big) == before["/DATA/BIG.BIN"]), copiedAgain);
        const QByteArray disc = s.files[4].data;
        // The disc's bytes are expected in every row but the trusted flip. There copiedAgain is
        // false and change is "flip", so the right side is false and the file must still differ
        // from the disc.
        QCOMPARE(*readNative(big) == disc, copiedAgain || change != QLatin1String("flip"));

        const QStringList conflicts = treeOf(s.fx).filter(QStringLiteral(".conflit-"));
        QCOMPARE(conflicts.size(), conflict ? 1 : 0);
        QCOMPARE(s.record().value(QStringLiteral("conflicts")).toInt(), conflict ? 1 : 0);
        // The user's version must survive in full under the new name, beside the original, with
        // one warning that names it.
        if (conflict) {
            QVERIFY(conflicts[0].startsWith(QStringLiteral("files/DATA/BIG.BIN.conflit-")));
            QCOMPARE(*readNative(native(s.fx.extractedDir() + QLatin1Char('/') + conflicts[0])), local);
            QCOMPARE(result.warnings.size(), 1);
            QVERIFY(result.warnings[0].startsWith(
                QStringLiteral("files/DATA/BIG.BIN existait avec un autre contenu : conservé sous BIG.BIN.conflit-")));
        } else {
            QCOMPARE(result.warnings, QStringList());
        }
        // A trusted file is recorded with the journal's digest.
        for (const QJsonValue& r : s.manifest().value(QStringLiteral("files")).toArray()) {
            if (r.toObject().value(QStringLiteral("iso_path")).toString() == QLatin1String("/DATA/BIG.BIN"))
                QCOMPARE(r.toObject().value(QStringLiteral("sha256")).toString(), hexOf(disc));
        }
        // A completed run removes the journal, including the one this test put there.
        QVERIFY(!QFile::exists(s.journalPath()));
    }

    void conflictCopiesNeverOverwriteEachOther()
    {
        // One second, two conflicts for one name: both earlier versions stay.
        Setup s(QList<DiscFile>{{"/A.BIN", "disc"}});
        // The disc content, the two local versions and their lengths all differ, so each version
        // can be told apart by its bytes.
        const fs::path target = targetOf(s.fx, "/A.BIN");
        // In the first pass the file is there before any extraction; in the second it overwrites
        // the extracted one. No journal exists either time, since a completed run removes it, so
        // the step has to compare the contents.
        for (const char* local : {"first", "second"}) {
            fs::create_directories(target.parent_path());
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // disk before the extraction starts.
            std::ofstream(target, std::ios::binary | std::ios::trunc) << local;
            bool completed = false;
            s.extract({}, nullptr, &completed);
            QVERIFY(completed);
        }
        // The copies are compared by content because their names depend on the clock; for the same
        // reason the list is sorted again after reading.
        QStringList kept;
        for (const QString& name : treeOf(s.fx).filter(QStringLiteral(".conflit-")))
            kept << QString::fromLatin1(*readNative(native(s.fx.extractedDir() + QLatin1Char('/') + name)));
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(*readNative(target), QByteArray("disc"));
    }

    // A disc may hold a file or a folder named like another file's temporary
    // copy; whatever the order on the disc, every file ends up extracted.
    void discFilesNamedLikeTemporaryCopies()
    {
        // Added in this order, each file lies before the next on the disc.
        Setup s(QList<DiscFile>{{"/X.BIN.part.part", "second temporary"},
                                {"/X.BIN.part", "first temporary"},
                                {"/X.BIN", patterned(70000, 3)},
                                {"/Y.BIN", "y"},
                                {"/Y.BIN.part", "after its file"},
                                {"/Z.BIN.part/IN.BIN", "in a folder named like a temporary copy"},
                                {"/Z.BIN", "z"}});
        bool completed = false;
        const PipelineResult result = s.extract({}, nullptr, &completed);
        QVERIFY2(completed, qPrintable(result.message));
        s.verifyAllExtracted();
        // The whole tree is compared because leftovers() would take the disc's own .part files for
        // remains. The list also shows that no temporary copy under another name was left.
        QCOMPARE(treeOf(s.fx), (QStringList{"files", "files/X.BIN", "files/X.BIN.part", "files/X.BIN.part.part",
                                            "files/Y.BIN", "files/Y.BIN.part", "files/Z.BIN", "files/Z.BIN.part",
                                            "files/Z.BIN.part/IN.BIN", "manifest.json"}));
        // A run over the finished files keeps them all as well.
        s.extract({}, nullptr, &completed);
        QVERIFY(completed);
        s.verifyAllExtracted();
    }

    // FILE;1 and FILE;2 of equal size: a run cancelled after the first record
    // and resumed ends as an uninterrupted run does, each record with its own
    // digest and the file holding the second record's bytes.
    void twoRecordsOfOnePathResumeLikeOneRun()
    {
        // The one-byte file comes first so that the cancelled run has finished something else
        // before FILE;1. Equal sizes mean that the size cannot tell which of the two records the
        // file on disk holds.
        const QList<DiscFile> files{{"/A.BIN", "a"},
                                    {"/FILE.BIN", patterned(50000, 1), "FILE.BIN;1"},
                                    {"/FILE.BIN", patterned(50000, 2), "FILE.BIN;2"}};
        // The reference: the same disc extracted in one go, in its own project.
        Setup whole(files);
        bool completed = false;
        whole.extract({}, nullptr, &completed);
        QVERIFY(completed);

        Setup s(files);
        std::atomic_bool cancel{false};
        s.extract(
            [&](DecompilePipeline::Ctx& ctx) {
                // A QCOMPARE inside a lambda returns from the lambda alone, so after a mismatch
                // the run would go on without the cancel flag and fail the next check.
                QCOMPARE(ctx.files.size(), size_t(3));
                ctx.cancel = &cancel;
                // 1 + 50000 bytes are A.BIN and the first record. Asking for the cancellation once
                // they are reached leaves the second record unfinished.
                ctx.progressCallback = [&](const PipelineProgress& p) {
                    if (p.filesDone >= 2 || p.bytesDone >= 1 + 50000)
                        cancel = true;
                };
            },
            nullptr, &completed);
        QVERIFY(!completed);
        // A.BIN and the first FILE.BIN, each under its own extent. The resumed run has to leave
        // the first record alone and still extract the second over the same name.
        QCOMPARE(parseJournal(readText(s.journalPath())).size(), 2);
        const PipelineResult resumed = s.extract({}, nullptr, &completed);
        QVERIFY2(completed, qPrintable(resumed.message));

        const QJsonArray records = s.manifest().value(QStringLiteral("files")).toArray();
        // Compares whole records, so paths, sizes, lbas, digests and order must all agree with the
        // uninterrupted run.
        QCOMPARE(records, whole.manifest().value(QStringLiteral("files")).toArray());
        QCOMPARE(records.at(1).toObject().value(QStringLiteral("sha256")).toString(), hexOf(files[1].data));
        QCOMPARE(records.at(2).toObject().value(QStringLiteral("sha256")).toString(), hexOf(files[2].data));
        QCOMPARE(*readNative(targetOf(s.fx, "/FILE.BIN")), files[2].data);
        // Only the counts are compared: the name of a conflict copy carries its time and differs
        // from run to run.
        QCOMPARE(leftovers(s.fx).size(), leftovers(whole.fx).size());
    }

    // FILE;1 and FILE;2 (both extracted to one name) in a process killed
    // just before or just after each rename of the extraction, among them the
    // instants where both records are journaled: the next run leaves the files,
    // the manifest, the warnings and the counts of one uninterrupted run.
    void twoRecordsOfOnePathKilledAtEachRename_data()
    {
        // With different sizes the size alone tells which record a file on disk belongs to; with
        // equal sizes only its content or the journal can.
        QTest::addColumn<int>("secondSize");
        QTest::newRow("different sizes") << 70000;
        QTest::newRow("equal sizes") << 50000;
    }
    void twoRecordsOfOnePathKilledAtEachRename()
    {
        QFETCH(int, secondSize);
        const QList<DiscFile> files{{"/FILE.BIN", patterned(50000, 1), "FILE.BIN;1"},
                                    {"/FILE.BIN", patterned(secondSize, 2), "FILE.BIN;2"},
                                    {"/Z.BIN", "z"}};
        // What an extraction leaves, conflict copies by their name without its time.
        struct Outcome {
            QStringList tree; // "<name> <digest>", sorted
            QJsonObject manifest;
            QJsonObject record;
            QStringList warnings;
        };
        // Covers the optional counter too: .conflit-20260101-120000 and .conflit-20260101-120000-2
        // both become .conflit-*.
        static const QRegularExpression stamp(QStringLiteral("\\.conflit-\\d{8}-\\d{6}(-\\d+)?"));
        const auto outcome = [](const Setup& s, const PipelineResult& r) {
            Outcome o;
            const fs::path root = native(s.fx.extractedDir());
            for (const auto& item : fs::recursive_directory_iterator(root)) {
                const QString name = discPathText(item.path().lexically_relative(root).generic_string())
                                         .replace(stamp, QStringLiteral(".conflit-*"));
                // Folders get "/" in place of a digest, so a file replaced by a folder would show
                // as a difference.
                o.tree << name + QLatin1Char(' ')
                              + (item.is_regular_file() ? hexOf(readNative(item.path()).value_or("?")) : QStringLiteral("/"));
            }
            // Sorted after the time stamps are replaced, so the order no longer depends on them.
            o.tree.sort();
            o.manifest = s.manifest();
            o.record = s.record();
            // These two fields depend on when and how fast a run went, so they are left out of the
            // comparison.
            for (const char* time : {"finished", "seconds"})
                o.record.remove(QLatin1String(time));
            for (const QString& warning : r.warnings)
                o.warnings << QString(warning).replace(stamp, QStringLiteral(".conflit-*"));
            return o;
        };

        Setup whole(files);
        bool completed = false;
        const Outcome clean = outcome(whole, whole.extract({}, nullptr, &completed));
        QVERIFY(completed);
        // An uninterrupted run already has one conflict: the second record finds the first one's
        // file under its name and moves it aside. The resumed runs must reach this same count, not
        // zero and not two.
        QCOMPARE(clean.record.value(QStringLiteral("conflicts")).toInt(), 1);
        // The file keeps the second record's bytes, and the conflict copy holds the first's.
        QCOMPARE(clean.tree,
                 (QStringList{QStringLiteral("files /"), QStringLiteral("files/FILE.BIN ") + hexOf(files[1].data),
                              QStringLiteral("files/FILE.BIN.conflit-* ") + hexOf(files[0].data),
                              QStringLiteral("files/Z.BIN ") + hexOf(files[2].data),
                              QStringLiteral("manifest.json ") + hexOf(readText(whole.fx.extractedDir() + QStringLiteral("/manifest.json")))}));

        int points = 0;
        QStringList differing;
        // There is no fixed upper bound: nth grows until a child completes without reaching its
        // nth rename, so renames added to the step later are covered without changing the test.
        for (int nth = 1;; ++nth) {
            bool reached = false;
            for (const auto when : {testsupport::RenameKill::Before, testsupport::RenameKill::After}) {
                const testsupport::RenameKill point{when, nth, QStringLiteral("/extracted/")};
                // A new project for each kill point, since remains of an earlier kill would change
                // which renames take place.
                Setup s(files);
                const testsupport::ChildEnd end = testsupport::runKilledAtRename(
                    QStringLiteral(QVRL_EXTRACT_CHILD_HELPER),
                    {s.fx.root, s.fx.project.id, QStringLiteral("65536"), QStringLiteral("0")}, point);
                // The child was not killed, so it made fewer than nth matching renames. It must
                // then have finished normally; another exit code is a failure of its own.
                if (end.signal != SIGKILL) {
                    QVERIFY2(end.exitCode == 0, qPrintable(point.text()));
                    continue;
                }
                reached = true;
                ++points;
                // The next run takes place in this process, without a kill, over what the child
                // left on disk.
                const PipelineResult resumed = s.extract({}, nullptr, &completed);
                QVERIFY2(completed, qPrintable(point.text() + QStringLiteral(" : ") + resumed.message));
                const Outcome o = outcome(s, resumed);
                // Differences are collected for all points and reported together at the end, so
                // one failure does not hide at which other renames the result is wrong.
                QStringList wrong;
                if (o.tree != clean.tree)
                    wrong << QStringLiteral("%1 conflict copies").arg(o.tree.filter(QStringLiteral(".conflit-")).size());
                if (o.manifest != clean.manifest)
                    wrong << QStringLiteral("manifest");
                if (o.record != clean.record)
                    wrong << QStringLiteral("conflicts: %1").arg(o.record.value(QStringLiteral("conflicts")).toInt());
                if (o.warnings != clean.warnings)
                    wrong << QStringLiteral("%1 warnings").arg(o.warnings.size());
                if (!wrong.isEmpty())
                    differing << point.text() + QStringLiteral(" : ") + wrong.join(QStringLiteral("; "));
            }
            // Neither child reached this rename, so there are no further points to try.
            if (!reached)
                break;
        }
        QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QLatin1Char('\n'))));
        // The three files, the conflict copy and the manifest.
        QVERIFY2(points >= 2 * 5, qPrintable(QString::number(points)));
    }

    // A disc holding a file and a folder of one path is refused before
    // anything is written, whichever of the two comes first on the disc.
    void fileAndFolderOfOnePathRefused_data()
    {
        QTest::addColumn<bool>("fileFirst");
        QTest::newRow("file first") << true;
        QTest::newRow("folder first") << false;
    }
    void fileAndFolderOfOnePathRefused()
    {
        QFETCH(bool, fileFirst);
        // The second file's path makes /DATA/CHILD.BIN a folder, while the first one is a file of
        // that very name.
        const DiscFile file{"/DATA/CHILD.BIN", "the file"};
        const DiscFile inside{"/DATA/CHILD.BIN/IN.BIN", "in the folder"};
        Setup s(fileFirst ? QList<DiscFile>{{"/A.BIN", "a"}, file, inside}
                          : QList<DiscFile>{{"/A.BIN", "a"}, inside, file});
        // The second run shows that the refusal leaves nothing behind that would make a later run
        // behave differently.
        for (int run = 0; run < 2; ++run) {
            // Starts as true so that the check below passes only if extract() really reported a
            // failure.
            bool completed = true;
            // All three entries must reach the extraction, which shows that the refusal comes from
            // that step and not from a file list that dropped one of them.
            const PipelineResult r = s.extract(
                [](DecompilePipeline::Ctx& ctx) { QCOMPARE(ctx.files.size(), size_t(3)); }, nullptr, &completed);
            QVERIFY(!completed);
            QCOMPARE(r.message, QStringLiteral("/DATA/CHILD.BIN est à la fois un fichier et un dossier sur ce disque : "
                                               "extraction impossible"));
            // The pattern needs at least one character after "files/", so an empty files folder is
            // allowed but nothing inside it.
            QCOMPARE(treeOf(s.fx).filter(QRegularExpression(QStringLiteral("^files/."))), QStringList());
            QVERIFY(!QFile::exists(s.journalPath()));
            QVERIFY(!QFile::exists(s.fx.extractedDir() + QStringLiteral("/manifest.json")));
        }
    }

    void refusedPathIsSkippedWithAWarning()
    {
        Setup s(QList<DiscFile>{{"/GOOD.BIN", patterned(5000, 9)}});
        QList<PipelineProgress> reports;
        bool completed = false;
        const PipelineResult result = s.extract(
            [](DecompilePipeline::Ctx& ctx) {
                // A copy of a good entry with another path: extent and size are valid, so the path
                // is the one reason to refuse it.
                ps2::IsoEntry bad = ctx.files.front();
                bad.path = "/A/../B";
                ctx.files.push_back(bad);
            },
            &reports, &completed);
        QVERIFY(completed);
        QCOMPARE(result.warnings, QStringList{QStringLiteral("chemin refusé (/A/../B) : unsafe path component in /A/../B")});
        QCOMPARE(s.manifest().value(QStringLiteral("files")).toArray().size(), 1);
        QCOMPARE(s.record().value(QStringLiteral("files")).toInt(), 1);
        // The total is fixed from the file list, refused entry included: 5000 + 5000 = 10000. One
        // file is extracted, so the last fraction is 5000 / 10000 = 0.5 although the step
        // completes.
        QCOMPARE(s.record().value(QStringLiteral("bytes")).toInt(), 10000);
        QCOMPARE(reports.last().filesDone, 1);
        QCOMPARE(reports.last().stepFraction, 0.5);
        QVERIFY(!fs::exists(native(s.fx.extractedDir() + QStringLiteral("/B"))));
    }

    void cancelInsideAFileKeepsTheFinishedOnes()
    {
        QList<DiscFile> files = sampleFiles();
        // 40 * 32768 + 3 = 1310723 bytes, long enough for several progress reports to fall inside
        // this one file.
        files.append({"/ZLAST/HUGE.BIN", patterned(40 * 32768 + 3, 7)}); // last on the disc
        Setup s(files);
        std::atomic_bool cancel{false};
        // The bytes of the files that come before the large one, so that the callback can tell
        // when the copy is well inside it.
        qint64 beforeHuge = 0;
        for (const DiscFile& file : sampleFiles())
            beforeHuge += file.data.size();
        bool completed = true;
        const PipelineResult cancelled = s.extract(
            [&](DecompilePipeline::Ctx& ctx) {
                ctx.cancel = &cancel;
                ctx.progressCallback = [&](const PipelineProgress& p) {
                    // 20 * 32768 = 655360 bytes into the large file, about half of it; the rest is
                    // left to copy when the flag is seen.
                    if (p.bytesDone > beforeHuge + 20 * 32768)
                        cancel = true;
                };
            },
            nullptr, &completed);
        QVERIFY(!completed);
        // This status comes from the step itself, since extract() sets one only on success.
        QCOMPARE(cancelled.status, PipelineStatus::Cancelled);
        QCOMPARE(cancelled.message, QStringLiteral("Opération annulée. Le travail déjà fait est conservé et sera repris."));
        // On cancellation the step removes the unfinished part itself, unlike after a read or
        // write error, where the part stays until the next run.
        QCOMPARE(treeOf(s.fx).filter(QStringLiteral(".part")), QStringList());
        QVERIFY(!fs::exists(targetOf(s.fx, "/ZLAST/HUGE.BIN")));
        QVERIFY(!s.record().value(QStringLiteral("done")).toBool());
        // One line for each finished file, the empty ones included, and none for the file that was
        // cut off.
        const QHash<JournalKey, JournalEntry> journal = parseJournal(readText(s.journalPath()));
        QCOMPARE(journal.size(), sampleFiles().size());

        std::map<std::string, Identity> before;
        for (const DiscFile& file : sampleFiles())
            before[file.path] = identityOf(targetOf(s.fx, file.path));
        // Reading the files again must not count as copying them: the identities compared below
        // stay the same after a full hash check.
        s.options.reverifyExtracted = true; // non-UTF-8 names are hashed by their bytes too
        QList<PipelineProgress> reports;
        s.extract({}, &reports, &completed);
        QVERIFY(completed);
        s.verifyAllExtracted();
        QCOMPARE(leftovers(s.fx), QStringList());
        for (const DiscFile& file : sampleFiles())
            QVERIFY2(identityOf(targetOf(s.fx, file.path)) == before[file.path], file.path.c_str());
    }

    // A process killed anywhere (inside a file, between the rename and the
    // journal line, while writing the manifest) leaves remains that the next
    // run completes into the disc's exact files.
    void killedAtRandomMomentsThenResumed()
    {
        QList<DiscFile> files;
        for (int i = 0; i < 24; ++i) {
            // Four sizes in turn: 0, 700, 163851 and 65536 bytes. Empty and small files bring
            // renames and journal lines close together, and the larger ones make a kill inside a
            // copy likely.
            const qint64 size = (i % 4 == 0) ? 0 : (i % 4 == 1 ? 700 : (i % 4 == 2 ? 5 * 32768 + 11 : 2 * 32768));
            files.append({"/D" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".BIN", patterned(size, quint32(i))});
        }
        files.append({"/\xC9T\xC9.BIN", patterned(3 * 32768, 99)});
        Setup s(files);

        // Returns the child's exit code, or -1 when it was killed; a negative delay lets it run to
        // its end.
        const auto runChild = [&](int killAfterMs) {
            return testsupport::runOrKill(QStringLiteral(QVRL_EXTRACT_CHILD_HELPER),
                                          {s.fx.root, s.fx.project.id, QStringLiteral("65536"), QStringLiteral("4000")},
                                          killAfterMs);
        };

        // A fixed seed repeats the same delays from run to run, though where each kill lands still
        // depends on the speed of the machine.
        QRandomGenerator rng(20260101);
        int kills = 0;
        bool finished = false;
        for (int round = 0; round < 12 && !finished; ++round) {
            // Read before the child starts, because this is the state the child itself will resume
            // from.
            const QHash<JournalKey, JournalEntry> journaled = parseJournal(readText(s.journalPath()));
            std::map<std::string, Identity> before;
            for (auto it = journaled.constBegin(); it != journaled.constEnd(); ++it) {
                const fs::path target = targetOf(s.fx, it.key().isoPath.toStdString());
                // Only files that agree with their journal line in size are watched; the step has
                // good reason to copy the others again.
                if (fs::exists(target) && qint64(fs::file_size(target)) == it->size)
                    before[it.key().isoPath.toStdString()] = identityOf(target);
            }
            const int code = runChild(int(rng.bounded(20, 250)));
            // A child that ended by itself with another code hit an error, which no earlier kill
            // may cause.
            QVERIFY2(code == 0 || code == -1, qPrintable(QString::number(code)));
            kills += code == -1;
            finished = code == 0;
            // A file the journal vouched for was not copied again.
            for (const auto& [path, identity] : before)
                QVERIFY2(identityOf(targetOf(s.fx, path)) == identity, path.c_str());
        }
        // After twelve kills one last run is left alone and has to complete from whatever remains.
        if (!finished)
            QCOMPARE(runChild(-1), 0);
        // Guards the test itself: without a single kill the checks would pass without having
        // tested a resumption.
        QVERIFY2(kills > 0, "the child always finished before it could be killed");
        s.verifyAllExtracted();
        QCOMPARE(leftovers(s.fx), QStringList());
        QCOMPARE(s.manifest().value(QStringLiteral("files")).toArray().size(), files.size());
    }

    void failuresNameTheirCause()
    {
        // The journal's place is taken by a folder.
        {
            Setup s(QList<DiscFile>{{"/A.BIN", "a"}});
            // mkpath creates the missing parent folders too, so the folder is there before the
            // first run.
            QDir().mkpath(s.journalPath());
            bool completed = true;
            const PipelineResult r = s.extract({}, nullptr, &completed);
            QVERIFY(!completed);
            QVERIFY2(r.message.startsWith(s.journalPath() + QStringLiteral(" : ")), qPrintable(r.message));
        }
        // A file where a folder of the disc must go: the part file cannot be made.
        {
            Setup s(QList<DiscFile>{{"/A.BIN", "a"}, {"/DATA/B.BIN", "b"}});
            QDir().mkpath(s.fx.extractedDir() + QStringLiteral("/files"));
            // The disc needs DATA as a folder, but a plain file holds that name. The step must
            // stop there rather than replace it, hence the check of its content at the end.
            QVERIFY(testsupport::writeFile(s.fx.extractedDir() + QStringLiteral("/files/DATA"), "user file"));
            bool completed = true;
            const PipelineResult r = s.extract({}, nullptr, &completed);
            QVERIFY(!completed);
            QCOMPARE(r.message, s.fx.extractedDir() + QStringLiteral("/files/DATA/B.BIN.part : Not a directory"));
            QCOMPARE(readText(s.fx.extractedDir() + QStringLiteral("/files/DATA")), QByteArray("user file"));
        }
        // A file whose data lies past the end of the image cannot be read;
        // the files before it stay journaled.
        {
            Setup s(QList<DiscFile>{{"/A.BIN", patterned(4096, 1)}, {"/B.BIN", patterned(100000, 2)}});
            bool completed = true;
            // Block 1000000 of 2048 bytes lies about 2 GB into an image of little more than 100
            // KB. B.BIN was added last, so it is the back of the list, and A.BIN is finished
            // before the error.
            const PipelineResult r = s.extract(
                [](DecompilePipeline::Ctx& ctx) { ctx.files.back().extent = 1000000; }, nullptr, &completed);
            QVERIFY(!completed);
            QVERIFY2(r.message.startsWith(QStringLiteral("lecture de /B.BIN dans l'ISO impossible : ")), qPrintable(r.message));
            QVERIFY(s.journaled("/A.BIN"));
            // After a read error the part stays on disk; it never took the file's real name, so it
            // cannot pass for a finished file.
            QVERIFY(fs::exists(targetOf(s.fx, "/B.BIN.part")));
        }
        // The manifest's place is taken: every file is extracted and journaled,
        // so the next run copies nothing again.
        {
            Setup s(sampleFiles());
            // A folder with something in it stands where the manifest must go, so a file cannot be
            // put in its place.
            QDir().mkpath(s.fx.extractedDir() + QStringLiteral("/manifest.json/x"));
            bool completed = true;
            const PipelineResult r = s.extract({}, nullptr, &completed);
            QVERIFY(!completed);
            QVERIFY2(r.message.startsWith(s.fx.extractedDir() + QStringLiteral("/manifest.json")), qPrintable(r.message));
            s.verifyAllExtracted();
            // The journal may go only once the manifest exists; removing it earlier would lose the
            // record of what was already copied.
            QVERIFY(QFile::exists(s.journalPath()));
            const Identity before = identityOf(targetOf(s.fx, "/DATA/BIG.BIN"));
            QDir(s.fx.extractedDir() + QStringLiteral("/manifest.json")).removeRecursively();
            s.extract({}, nullptr, &completed);
            QVERIFY(completed);
            QVERIFY(identityOf(targetOf(s.fx, "/DATA/BIG.BIN")) == before);
        }
    }

    // The disc image made unreadable (mode 000) while a file is copied from
    // it, seen by a launcher run as a plain user (a child without privileges:
    // root reads every file): the run ends as the verification of that image
    // would, "ISO illisible" with the cause, not as a disc that changed; the
    // file's part is not kept.
    void imageMadeUnreadableDuringTheCopy()
    {
        Setup s(sampleFiles());
        // chmod takes the path as bytes, and preparing them here keeps the callback simple.
        const QByteArray image = QFile::encodeName(s.fx.project.isoPath);
        // The files belong to the user who runs the tests, so the folder is handed over first;
        // otherwise the unprivileged child could neither write there nor change the mode of the
        // image.
        QVERIFY(testsupport::handOverToUnprivileged(s.fx.dir->path()));
        QString why;
        // The lambda runs in a child process, so what it changes in memory does not come back.
        // Only the returned text and the files on disk reach the checks below.
        const std::optional<QString> message = testsupport::unprivileged(
            [&] {
                bool completed = false;
                bool locked = false;
                const PipelineResult r = s.extract(
                    [&](DecompilePipeline::Ctx& ctx) {
                        ctx.progressCallback = [&](const PipelineProgress& p) {
                            // Locks the image at the first report that names BIG.BIN, when the
                            // copy is under way. The flag is set only if chmod worked, so a failed
                            // attempt is repeated at the next report.
                            if (!locked && p.detail == QLatin1String("/DATA/BIG.BIN"))
                                locked = ::chmod(image.constData(), 0) == 0;
                        };
                    },
                    nullptr, &completed);
                // A run that completes returns a text that is no error message, so the comparison
                // below fails and shows what happened.
                return completed ? QStringLiteral("(extraite)") : r.message;
            },
            &why);
        // Without a way to drop privileges the case cannot be set up, so the test is skipped with
        // the reason instead of failing.
        if (!message)
            QSKIP(qPrintable(why));
        QCOMPARE(*message, QStringLiteral("ISO illisible : %1\nLe fichier ne peut pas être lu (permissions "
                                          "insuffisantes : lecture du fichier non autorisée).")
                               .arg(s.fx.project.isoPath));
        QVERIFY(!fs::exists(targetOf(s.fx, "/DATA/BIG.BIN.part")));
        QVERIFY(!fs::exists(targetOf(s.fx, "/DATA/BIG.BIN")));
    }

    void fullDiskStopsWithTheDiskFullMessage()
    {
        // A.BIN has 1000 bytes and B.BIN 300000, on either side of the limit of 200000 bytes set
        // below. The limit applies to the size of one file, so the two do not add up.
        Setup s(QList<DiscFile>{{"/A.BIN", patterned(1000, 1)}, {"/B.BIN", patterned(300000, 2)}});
        // The limit lets the journal and the first file through, not the second.
        const QString expected = QStringLiteral("écriture de %1 impossible : File too large (disque plein ?)")
                                     .arg(QString::fromStdString(targetOf(s.fx, "/B.BIN.part").native()));
        // The outcome comes back as an exit code: 0 for the expected message, 1 if the extraction
        // completed, 2 for another message, which is printed first.
        const int code = testsupport::runWithFileSizeLimit(200000, [&] {
            bool completed = true;
            const PipelineResult r = s.extract({}, nullptr, &completed);
            if (completed)
                return 1;
            if (r.message != expected) {
                qWarning("%s", qPrintable(r.message));
                return 2;
            }
            return 0;
        });
        QCOMPARE(code, 0);
        // Read from disk after the limited run, which shows that the first file's line was written
        // before the second file failed.
        QVERIFY(s.journaled("/A.BIN"));
        QVERIFY(fs::exists(targetOf(s.fx, "/B.BIN.part"))); // kept until the file is copied again
        bool completed = false;
        // Without the limit the next run finishes: the old part of B.BIN is replaced and nothing
        // temporary remains.
        s.extract({}, nullptr, &completed);
        QVERIFY(completed);
        s.verifyAllExtracted();
        QCOMPARE(leftovers(s.fx), QStringList());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestExtractStep)
#include "tst_extractstep.moc"
