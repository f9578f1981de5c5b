// Options of a rebuild run as read from the settings.
#include "core/settings.h"
#include "pipeline/pipelineoptions.h"

#include <QThread>
#include <QtTest>

using qvrl::PipelineOptions;
using qvrl::SettingsManager;

// Checks how PipelineOptions::fromSettings turns settings into the job count, read block size and
// switches of a run. Each test builds its own SettingsManager on a path that does not exist, sets
// values where needed and only then derives the options. The table in jobsAndReadBlock_data feeds
// jobsAndReadBlock, which runs once per row.
class TestPipelineOptions : public QObject {
    Q_OBJECT
private slots:
    void defaults()
    {
        const SettingsManager settings(QStringLiteral("/nonexistent/settings.json"));
        const PipelineOptions options = PipelineOptions::fromSettings(settings);
        // The default depends on the machine's thread count, so the expected number is computed
        // here instead of written down.
        QCOMPARE(options.jobs, SettingsManager::threadCountFor(QJsonValue(0), QThread::idealThreadCount()));
        QCOMPARE(options.readChunkBytes, qint64(4194304));
        QVERIFY(options.lowPriority);
        QVERIFY(options.cacheEnabled);
        QVERIFY(!options.reverifyExtracted);
        QCOMPARE(options.eeSplitParts, 16);
        QCOMPARE(options.vuSplitParts, 12);
    }

    void jobsAndReadBlock_data()
    {
        // Both inputs are doubles, like numbers in JSON, so that rows can hold 20.5 or 3e10.
        QTest::addColumn<double>("threads");
        QTest::addColumn<double>("memoryLimitMiB");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<qint64>("chunk");

        QTest::newRow("threads capped at 64") << 100.0 << 0.0 << 64 << qint64(4194304);
        // Memory and threads both bound the jobs: 1200 MiB brings 8 threads down to 2 jobs, while
        // 3000 MiB leaves 4 threads at 4.
        QTest::newRow("500 MiB leaves one job") << 8.0 << 500.0 << 1 << qint64(4194304);
        QTest::newRow("1200 MiB allows two") << 8.0 << 1200.0 << 2 << qint64(4194304);
        QTest::newRow("limit above the threads") << 4.0 << 3000.0 << 4 << qint64(4194304);
        // The block grows by 64 KiB per MiB of limit, between 1 MiB and 4 MiB. For 10 MiB that
        // would be 655360 bytes, so the lower bound of 1048576 applies; 500 MiB is far past the
        // upper one.
        QTest::newRow("tiny limit, 1 MiB block") << 8.0 << 10.0 << 1 << qint64(1048576);
        QTest::newRow("16 MiB gives 1 MiB") << 8.0 << 16.0 << 1 << qint64(1048576);
        QTest::newRow("20 MiB gives 20 x 64 KiB") << 8.0 << 20.0 << 1 << qint64(1310720);
        QTest::newRow("32 MiB gives 2 MiB") << 8.0 << 32.0 << 1 << qint64(2097152);
        // 65536 x 65536 is 0 in 32 bits, the largest limit wraps negative.
        QTest::newRow("65536 MiB, no wrap") << 8.0 << 65536.0 << 8 << qint64(4194304);
        QTest::newRow("largest limit, no wrap") << 8.0 << 2147483647.0 << 8 << qint64(4194304);
        QTest::newRow("negative: no limit") << 8.0 << -5.0 << 8 << qint64(4194304);
        // An unusable limit is ignored, not rounded. Cut to 20, this one would give 1 job and a
        // block of 1310720 bytes.
        QTest::newRow("fraction: no limit") << 8.0 << 20.5 << 8 << qint64(4194304);
        QTest::newRow("beyond 32 bits: no limit") << 8.0 << 3e10 << 8 << qint64(4194304);
    }

    void jobsAndReadBlock()
    {
        QFETCH(double, threads);
        QFETCH(double, memoryLimitMiB);
        QFETCH(int, jobs);
        QFETCH(qint64, chunk);
        SettingsManager settings(QStringLiteral("/nonexistent/settings.json"));
        QVERIFY(settings.setValue(QStringLiteral("performance/threads"), threads));
        // The odd limits must be accepted here as well, so their handling shows only in the
        // derived options.
        QVERIFY(settings.setValue(QStringLiteral("performance/memoryLimitMiB"), memoryLimitMiB));
        const PipelineOptions options = PipelineOptions::fromSettings(settings);
        QCOMPARE(options.jobs, jobs);
        QCOMPARE(options.readChunkBytes, chunk);
    }

    void flagsFollowTheSettings()
    {
        SettingsManager settings(QStringLiteral("/nonexistent/settings.json"));
        // The three values are the opposite of those found in defaults, so an option that ignored
        // its setting would fail.
        QVERIFY(settings.setValue(QStringLiteral("performance/lowPriority"), false));
        QVERIFY(settings.setValue(QStringLiteral("performance/cacheEnabled"), false));
        QVERIFY(settings.setValue(QStringLiteral("games/reverifyExtracted"), true));
        const PipelineOptions options = PipelineOptions::fromSettings(settings);
        QVERIFY(!options.lowPriority);
        QVERIFY(!options.cacheEnabled);
        QVERIFY(options.reverifyExtracted);
        QCOMPARE(options.eeSplitParts, 16);
        QCOMPARE(options.vuSplitParts, 12);
    }
};

QTEST_GUILESS_MAIN(TestPipelineOptions)
#include "tst_pipelineoptions.moc"
