// The process-wide log: rotation, line form, levels, standard error copy, threads.
#include "core/logger.h"
#include "support/files.h"
#include "support/stderrcapture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qvrl;

namespace {
// Captures the level word, the part that logs and the message, in that order, so "[warning] ui:
// kept" after the time gives warning, ui and kept. The time must have exactly three digits of
// milliseconds and no zone mark.
const QRegularExpression kLine(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(\\w+)\\] (\\w+): (.*)$"));
} // namespace

// Checks the log by writing through the one Logger instance and reading the bytes back from a file
// in a temporary folder or from captured standard error. Qt Test runs each private slot as a test
// and feeds it the rows of the slot with the same name plus _data. Since the instance outlives
// each test, its open file and its level are shared state, which cleanup resets between tests.
class TestLogger : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test and each data row, also when a check has failed. Without
    // the level reset, the Warning level set in levelsAndStandardError would make later tests lose
    // their info lines.
    void cleanup()
    {
        Logger::instance().close();
        Logger::instance().setLevel(LogLevel::Info);
    }

    void rotationOnOpen_data()
    {
        QTest::addColumn<int>("existingSize"); // -1: no file
        QTest::addColumn<bool>("rotated");
        QTest::newRow("no file yet") << -1 << false;
        // The limit passed to open is 100, so rotation needs strictly more: 100 bytes stay in
        // place and 101 are moved.
        QTest::newRow("exactly the limit") << 100 << false;
        QTest::newRow("one byte over") << 101 << true;
    }
    void rotationOnOpen()
    {
        QFETCH(int, existingSize);
        QFETCH(bool, rotated);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("logs");
        QVERIFY(QDir().mkpath(dir));
        const QString current = dir + "/launcher.log";
        const QString older = dir + "/launcher.1.log";
        // The older file exists in every row, so rotation has to replace it. QFile::rename alone
        // refuses when the target name is taken.
        QVERIFY(testsupport::writeFile(older, "previous generation\n"));
        // For -1 this is an empty array, which then doubles as the expected content of the newly
        // created file.
        const QByteArray existing(qMax(existingSize, 0), 'a');
        if (existingSize >= 0)
            QVERIFY(testsupport::writeFile(current, existing));

        QVERIFY(Logger::instance().open(dir, 100));
        QCOMPARE(Logger::instance().filePath(), current);
        // With 101 bytes the old content must now be in launcher.1.log, its previous content gone,
        // and the current file already present but empty before anything is logged.
        if (rotated) {
            QCOMPARE(testsupport::readFile(older), existing);
            QCOMPARE(testsupport::readFile(current), QByteArray());
        } else {
            QCOMPARE(testsupport::readFile(older), QByteArray("previous generation\n"));
            QCOMPARE(testsupport::readFile(current), existing);
        }
        // The file is read back without a close, so a line must have reached it by the time log
        // returns.
        Logger::instance().log(LogLevel::Info, "ui", "hello");
        QVERIFY(testsupport::readFile(current).endsWith("] ui: hello\n"));
        // Each array starts with an empty one, so this check has weight only for the row of 100
        // bytes, where it shows that open appends and does not truncate.
        QVERIFY(testsupport::readFile(current).startsWith(rotated ? QByteArray() : existing));
    }

    void openFailsWhenFolderCannotBeMade()
    {
        QTemporaryDir tmp;
        // A plain file used as a parent makes the folder impossible to create whatever rights the
        // user has, which a read-only folder would not do for root.
        QVERIFY(testsupport::writeFile(tmp.filePath("file"), "x"));
        QVERIFY(!Logger::instance().open(tmp.filePath("file/logs"), 100));
        QCOMPARE(Logger::instance().filePath(), QString());
    }

    void lineFormAndWords()
    {
        QTemporaryDir tmp;
        QVERIFY(Logger::instance().open(tmp.path(), 1 << 20));
        // The message holds %1 and %2 because chained QString::arg calls would replace them if it
        // were inserted too early. The accents show that the file is written in UTF-8.
        Logger::instance().log(LogLevel::Error, "library", "crochets %1 %2 gardés é");
        // A level number outside the named ones is still written, under the word info.
        Logger::instance().log(7, "iso", "niveau inconnu");
        const QList<QByteArray> lines = testsupport::readFile(tmp.filePath("launcher.log")).split('\n');
        // Two lines that each end in a line feed split into three pieces, the last one empty.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2], QByteArray());
        const auto m1 = kLine.match(QString::fromUtf8(lines[0]));
        QVERIFY2(m1.hasMatch(), lines[0].constData());
        QCOMPARE(m1.captured(1), QString("error"));
        QCOMPARE(m1.captured(2), QString("library"));
        QCOMPARE(m1.captured(3), QString("crochets %1 %2 gardés é"));
        const auto m2 = kLine.match(QString::fromUtf8(lines[1]));
        QVERIFY(m2.hasMatch());
        QCOMPARE(m2.captured(1), QString("info"));
    }

    void levelsAndStandardError()
    {
        QTemporaryDir tmp;
        QVERIFY(Logger::instance().open(tmp.path(), 1 << 20));
        Logger::instance().setLevel(LogLevel::Warning);
        StderrCapture capture;
        Logger::instance().log(LogLevel::Info, "ui", "dropped");
        Logger::instance().log(LogLevel::Warning, "ui", "kept");
        const QByteArray err = capture.text();
        const QByteArray file = testsupport::readFile(tmp.filePath("launcher.log"));
        QVERIFY(!file.contains("dropped"));
        QVERIFY(file.contains("[warning] ui: kept\n"));
        // The comparison includes the time, so both outputs must carry the same formatted line.
        // Reading the clock once per output could make them differ by a millisecond.
        QCOMPARE(err, file);
    }

    void everyLineToStandardErrorWithoutFile()
    {
        Logger::instance().close();
        StderrCapture capture;
        Logger::instance().log(LogLevel::Info, "settings", "sans fichier");
        const QByteArray err = capture.text();
        QVERIFY(err.endsWith("[info] settings: sans fichier\n"));
    }

    // The expected numbers are the level values 0 to 3. The fallback -5 lies outside them, so a
    // returned fallback cannot be taken for a level. Case is ignored, but spaces are not trimmed.
    void parseLogLevel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("debug") << "debug" << 0;
        QTest::newRow("Warning") << "Warning" << 2;
        QTest::newRow("ERROR") << "ERROR" << 3;
        QTest::newRow("info") << "info" << 1;
        QTest::newRow("leading space") << " warning" << -5;
        QTest::newRow("other word") << "verbose" << -5;
        QTest::newRow("empty") << "" << -5;
    }
    void parseLogLevel()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The qualifier is needed because the slot of the same name hides the free function inside
        // the class.
        QCOMPARE(qvrl::parseLogLevel(text, -5), expected);
    }

    void concurrentWritersNeverInterleave()
    {
        QTemporaryDir tmp;
        QVERIFY(Logger::instance().open(tmp.path(), 1 << 20));
        const int threads = 8, perThread = 200;
        // Long lines give a torn or mixed write more room to show, and the pattern below demands
        // exactly 300 of these characters.
        const QString filler(300, QLatin1Char('x'));
        std::vector<std::thread> pool;
        // The counter is captured by value because it changes, and then goes out of scope, while
        // the threads still run.
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i)
                    Logger::instance().log(LogLevel::Info, "pipeline", QString("T%1-%2-%3").arg(t).arg(i).arg(filler));
            });
        // Joining comes before reading so that all lines are written, and because destroying a
        // thread that is still joinable ends the process.
        for (auto& th : pool)
            th.join();
        const QList<QByteArray> lines = testsupport::readFile(tmp.filePath("launcher.log")).split('\n');
        // 8 threads with 200 lines each give 1600 lines, plus the empty piece after the last line
        // feed: 1601. The order of the lines is left open.
        QCOMPARE(lines.size(), threads * perThread + 1);
        const QRegularExpression body(QStringLiteral("^T\\d+-\\d+-x{300}$"));
        for (int i = 0; i < threads * perThread; ++i) {
            const auto m = kLine.match(QString::fromUtf8(lines[i]));
            QVERIFY2(m.hasMatch() && body.match(m.captured(3)).hasMatch(), lines[i].constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
