// Whole-file SHA-256: chunking, progress, cancellation and files that change
// while they are read.
#include "disc/sha256file.h"
#include "support/bytes.h"
#include "support/files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using qvrl::HashResult;
using qvrl::sha256File;
using testsupport::hexOf;
using testsupport::patterned;
using testsupport::writeFileIn;

namespace {
using Calls = std::vector<std::pair<qint64, qint64>>;

} // namespace

// Hashes temporary files through sha256File or sha256Descriptor and checks the returned status,
// digest and error text together with the progress reports. The progress callback doubles as a
// hook into the middle of a run: depending on the test it records counts, raises the cancel flag
// or alters the file being read. Slots ending in _data fill a table, and QtTest runs the slot of
// the matching name once per row. The slots share no state, as each makes its own folder, flags
// and counters, so they can run alone or in any order.
class TestSha256File : public QObject {
    Q_OBJECT
private slots:
    // progressCalls is size divided by chunk, rounded up: 4097 bytes in chunks of 4096 give 2, and
    // an empty file gives 0.
    void hashesInChunksWithProgress_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<int>("progressCalls");
        QTest::newRow("empty") << qint64(0) << qint64(4096) << 0;
        QTest::newRow("one byte") << qint64(1) << qint64(4096) << 1;
        QTest::newRow("one short of a chunk") << qint64(4095) << qint64(4096) << 1;
        QTest::newRow("exactly one chunk") << qint64(4096) << qint64(4096) << 1;
        QTest::newRow("one past a chunk") << qint64(4097) << qint64(4096) << 2;
        // The sizes come from kHashChunkSize itself, so the expected 1 and 3 calls hold if the
        // constant changes, as long as it is at least 100.
        QTest::newRow("default chunk, exact") << qvrl::kHashChunkSize << qvrl::kHashChunkSize << 1;
        QTest::newRow("default chunk, partial") << qvrl::kHashChunkSize * 2 + 100 << qvrl::kHashChunkSize << 3;
        // Far more chunks than buffers in flight: each is hashed once, in order.
        QTest::newRow("many chunks") << qint64(4096 * 40 + 1) << qint64(4096) << 41;
    }
    void hashesInChunksWithProgress()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        QFETCH(int, progressCalls);
        QTemporaryDir dir;
        const QByteArray bytes = patterned(size);
        const QString path = writeFileIn(dir, QStringLiteral("f.bin"), bytes);

        Calls calls;
        const HashResult r = sha256File(path, [&](qint64 done, qint64 total) { calls.emplace_back(done, total); },
                                        nullptr, chunk);
        QCOMPARE(r.status, HashResult::Done);
        QCOMPARE(r.hex, hexOf(bytes));
        QVERIFY(r.error.isEmpty());
        // Compared before the loop, whose body does not run for an empty file: there, this line
        // alone shows that nothing was reported.
        QCOMPARE(int(calls.size()), progressCalls);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls[i].second, size);
            // Reports are running totals, and a partial last chunk stops at the size. For 4097
            // bytes in chunks of 4096 they are 4096, then min(4097, 8192) = 4097.
            QCOMPARE(calls[i].first, std::min(size, qint64(i + 1) * chunk));
        }
    }

    void emptyProgressAndNullCancelAreAccepted()
    {
        QTemporaryDir dir;
        const QString path = writeFileIn(dir, QStringLiteral("abc"), QByteArray("abc"));
        const HashResult r = sha256File(path, {}, nullptr);
        QCOMPARE(r.status, HashResult::Done);
        // The well-known digest of "abc", written out so that this check does not rest on hexOf as
        // the other digest comparisons do.
        QCOMPARE(r.hex, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void cancelBeforeTheFirstRead()
    {
        QTemporaryDir dir;
        const QString path = writeFileIn(dir, QStringLiteral("f.bin"), patterned(10000));
        // Raised before the call: 10000 bytes would make three chunks, so zero reports show that
        // the flag was honoured ahead of the first one.
        std::atomic_bool cancel{true};
        int calls = 0;
        const HashResult r = sha256File(path, [&](qint64, qint64) { ++calls; }, &cancel, 4096);
        QCOMPARE(r.status, HashResult::Cancelled);
        QVERIFY(r.hex.isEmpty());
        // A cancelled run is not a failed one, so it carries no message.
        QVERIFY(r.error.isEmpty());
        QCOMPARE(calls, 0);
    }

    void cancelDuringHashingStopsAfterTheChunk()
    {
        QTemporaryDir dir;
        const QString path = writeFileIn(dir, QStringLiteral("f.bin"), patterned(5 * 4096));
        std::atomic_bool cancel{false};
        Calls calls;
        const HashResult r = sha256File(path,
                                        [&](qint64 done, qint64 total) {
                                            calls.emplace_back(done, total);
                                            // The first report (4096) leaves the flag down, the
                                            // second (8192) raises it. Three chunks are still to
                                            // come, so the count stays at 2 only if the flag is
                                            // read again between chunks.
                                            if (done >= 2 * 4096)
                                                cancel = true;
                                        },
                                        &cancel, 4096);
        QCOMPARE(r.status, HashResult::Cancelled);
        QVERIFY(r.hex.isEmpty());
        QCOMPARE(int(calls.size()), 2);
        QCOMPARE(calls.back(), std::make_pair(qint64(2 * 4096), qint64(5 * 4096)));
    }

    // The size is taken once; a file that grows or shrinks under the reader is
    // a failure naming both counts, never a digest of some other content.
    void fileChangingWhileRead_data()
    {
        QTest::addColumn<bool>("grow");
        QTest::addColumn<QString>("message");
        // The file starts at 3 * 4096 = 12288 bytes and changes during the first report: one byte
        // appended makes 12289, while cutting it to 4096 leaves just the first chunk.
        QTest::newRow("grows") << true
                               << QString::fromUtf8("taille lue (12289) différente de la taille du fichier (12288) : "
                                                    "fichier modifié pendant la lecture ?");
        QTest::newRow("shrinks") << false
                                 << QString::fromUtf8("taille lue (4096) différente de la taille du fichier (12288) : "
                                                      "fichier modifié pendant la lecture ?");
    }
    void fileChangingWhileRead()
    {
        QFETCH(bool, grow);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = writeFileIn(dir, QStringLiteral("f.bin"), patterned(3 * 4096));
        bool changed = false;
        const HashResult r = sha256File(path,
                                        [&](qint64, qint64) {
                                            // The change is made once. Without this guard each
                                            // later report would append another byte, and the
                                            // count in the message would no longer be 12289.
                                            if (changed)
                                                return;
                                            changed = true;
                                            // Local to the callback, so the file is closed and the
                                            // appended byte flushed before hashing goes on.
                                            QFile f(path);
                                            if (grow) {
                                                // A failing QVERIFY returns from the lambda only:
                                                // the failure is recorded, but sha256File carries
                                                // on.
                                                QVERIFY(f.open(QIODevice::Append));
                                                f.write("x", 1);
                                            } else {
                                                QVERIFY(f.resize(4096));
                                            }
                                        },
                                        nullptr, 4096);
        QCOMPARE(r.status, HashResult::Failed);
        QVERIFY(r.hex.isEmpty());
        QCOMPARE(r.error, message);
    }

    // A file already open is hashed where it stands: the descriptor's position
    // is left alone, and a file growing under the read is still told.
    void openDescriptorIsHashedWhereItStands()
    {
        QTemporaryDir dir;
        const QByteArray bytes = patterned(3 * 4096 + 7);
        const QString path = writeFileIn(dir, QStringLiteral("f.bin"), bytes);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // A position other than 0 makes the test tell: hashing from the current position would
        // skip 123 bytes and give another digest.
        QCOMPARE(::lseek(fd, 123, SEEK_SET), off_t(123));
        Calls calls;
        HashResult r = qvrl::sha256Descriptor(
            fd, [&](qint64 done, qint64 total) { calls.emplace_back(done, total); }, nullptr, 4096);
        QCOMPARE(r.status, HashResult::Done);
        QCOMPARE(r.hex, hexOf(bytes));
        // 3 * 4096 + 7 = 12295, so the fourth report adds only the last 7 bytes.
        QCOMPARE(calls, (Calls{{4096, 12295}, {8192, 12295}, {12288, 12295}, {12295, 12295}}));
        QCOMPARE(::lseek(fd, 0, SEEK_CUR), off_t(123));

        bool grown = false;
        r = qvrl::sha256Descriptor(
            fd,
            [&](qint64, qint64) {
                // Offset bytes.size() is just past the last byte, so the write lengthens the file
                // to 12296. It is tried again at the next report if it did not succeed.
                if (!grown)
                    grown = testsupport::overwriteAt(path, bytes.size(), "x");
            },
            nullptr, 4096);
        // Checked first, so that a write that never happened is not mistaken for a growth that
        // went unnoticed.
        QVERIFY(grown);
        QCOMPARE(r.status, HashResult::Failed);
        QCOMPARE(r.error, QString::fromUtf8("taille lue (12296) différente de la taille du fichier (12295) : "
                                            "fichier modifié pendant la lecture ?"));
        ::close(fd);
        QCOMPARE(qvrl::sha256Descriptor(-1, {}, nullptr).status, HashResult::Failed);
    }

    void unopenablePaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.bin");
        QTest::newRow("folder") << QStringLiteral("sub");
    }
    void unopenablePaths()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // Made for both rows; "missing.bin" is never created, so that row fails on the name alone,
        // inside a folder that exists.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString path = dir.filePath(name);
        QFile probe(path);
        // Expected to fail: the probe supplies the system's own wording for this path, which keeps
        // the comparison independent of platform and language.
        probe.open(QIODevice::ReadOnly);
        const QString expected = probe.errorString();

        int calls = 0;
        const HashResult r = sha256File(path, [&](qint64, qint64) { ++calls; }, nullptr);
        QCOMPARE(r.status, HashResult::Failed);
        QVERIFY(r.hex.isEmpty());
        // Keeps the comparison below from passing on two empty strings.
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(r.error, expected);
        QCOMPARE(calls, 0);
    }
};

// Needs no display, as this main creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestSha256File)
#include "tst_sha256file.moc"
