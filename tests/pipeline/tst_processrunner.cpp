// The runner of external commands: outcomes and their messages, the parallel
// limit, stopping at the first failure, cancellation, and what the children see.
#include "pipeline/processrunner.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <limits>
#include <thread>

#include <csignal>
#include <sys/resource.h>

using qvrl::ProcessJob;
using qvrl::ProcessRunner;
using qvrl::ProcessRunResult;

namespace {

// A job that runs a small shell script; extra values become $1, $2, ...
ProcessJob shellJob(const QString& label, const QString& script, const QStringList& args = {})
{
    // With sh -c, the word after the script becomes $0, so the fixed "sh" keeps that place filled.
    // Without it the first extra value would land in $0 and the rest would move down one: {trace,
    // "0"} must give $1 = trace and $2 = 0.
    return ProcessJob{label, QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh")} + args,
                      QString()};
}

// A zombie counts as gone: it no longer runs, and nothing here may reap it.
bool processAlive(qint64 pid)
{
    // The entry under /proc exists only while the kernel still knows the process, so a failed open
    // is the plain "gone" answer.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last ')' and not by splitting on spaces.
    const qsizetype close = line.lastIndexOf(')');
    // The state letter sits two places after the parenthesis: in "123 (sh) S 1" the ')' is at 7
    // and the S at 9. A line too short to hold it is taken as no process.
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

// Polls until the process is gone or the time is up. With a limit of 0 it still looks once, and
// may look a second time 20 ms later, because elapsed() must be above the limit before it gives
// up.
bool waitUntilGone(qint64 pid, int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (processAlive(pid)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Looks before it sleeps, so a file that is already there costs no wait. Only the name's existence
// is tested, not what the file holds.
bool waitForFile(const QString& path, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Reads one number per line. A file that does not exist yet gives an empty list, which lets a
// caller poll it while the jobs are still writing. Lines that are not numbers are skipped, such as
// the empty piece after the last line end.
QList<qint64> readPids(const QString& path)
{
    QFile file(path);
    QList<qint64> pids;
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray& line : file.readAll().split('\n')) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        if (ok)
            pids << pid;
    }
    return pids;
}

// A run log kept in memory. Tests hand the buffer's address to a runner, so this must be declared
// before the runner: locals are destroyed in reverse order, and the buffer then outlasts its user.
struct Captured {
    QBuffer buffer;
    Captured() { buffer.open(QIODevice::WriteOnly); }
    QString text() const { return QString::fromUtf8(buffer.data()); }
};

} // namespace

// Each slot builds its own runner and, where needed, its own temporary folder, so tests share no
// state. Qt Test calls a slot once per row of the slot named like it with _data at the end; the
// names and types in QFETCH must match that slot's addColumn calls.
class TestProcessRunner : public QObject {
    Q_OBJECT
private slots:
    void emptyJobListSucceedsSilently()
    {
        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, false);
        int calls = 0;
        // Passes no job but four slots, and a null cancel flag. The callback is there only to show
        // that it is not called.
        const ProcessRunResult result = runner.run({}, 4, nullptr, [&](int, qint64) { ++calls; });
        QVERIFY(result.ok);
        QVERIFY(!result.cancelled);
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.completed, 0);
        QCOMPARE(calls, 0);
        QVERIFY(log.buffer.data().isEmpty());
    }

    // errorStart is a beginning to match. When it holds "échec" and ends with a line end,
    // outcomes() compares the whole message instead, so a row written that way also states that
    // nothing follows.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("errorStart");

        const auto sh = [](const QString& script) {
            return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
        };
        QTest::newRow("exit 0") << sh(QStringLiteral("echo fine")) << true << QString();
        // The shell's printf turns each \n into a line end, so the output opens with a blank line
        // and an indent. The expected text goes straight from the header to "raté", which holds
        // only if that leading space was removed.
        QTest::newRow("exit code, output trimmed")
            << sh(QStringLiteral("printf '  \\n  raté : fichier manquant  \\n\\n'; exit 3")) << false
            << QStringLiteral("tâche : échec (code 3)\nraté : fichier manquant");
        // $$ is the shell's own pid, so the job itself dies from the signal. A death by signal has
        // no exit code and is reported as -1, with what was printed before it.
        QTest::newRow("crash") << sh(QStringLiteral("echo avant; kill -SEGV $$")) << false
                               << QStringLiteral("tâche : échec (code -1)\navant");
        // The shell dies before printing, so the message is the header line alone, and this row is
        // compared in full.
        QTest::newRow("killed by the system") << sh(QStringLiteral("kill -KILL $$")) << false
                                              << QStringLiteral("tâche : échec (code -1)\n");
        // The text inside the parentheses is the reason for the failed start, which these rows
        // leave open by stopping at the "(".
        QTest::newRow("missing program") << QStringList{QStringLiteral("/nonexistent/outil"), QStringLiteral("-x")} << false
                                         << QStringLiteral("tâche : impossible de démarrer /nonexistent/outil (");
        // An existing file that may not be executed takes the same path as a missing one.
        QTest::newRow("not a program") << QStringList{QStringLiteral("/etc/hostname")} << false
                                       << QStringLiteral("tâche : impossible de démarrer /etc/hostname (");
        // With no program to name, the name in the message is empty, which leaves two spaces
        // before the parenthesis.
        QTest::newRow("empty command") << QStringList{} << false << QStringLiteral("tâche : impossible de démarrer  (");
    }

    void outcomes()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, ok);
        QFETCH(QString, errorStart);

        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, false);
        QList<int> done;
        const ProcessRunResult result = runner.run({ProcessJob{QStringLiteral("tâche"), command, QString()}}, 1, nullptr,
                                                   [&](int index, qint64) { done << index; });
        QCOMPARE(result.ok, ok);
        QVERIFY(!result.cancelled);
        // Only a job that ended well counts as completed, and the callback follows the same rule.
        QCOMPARE(result.completed, ok ? 1 : 0);
        QCOMPARE(done, ok ? QList<int>{0} : QList<int>{});
        if (ok) {
            QVERIFY(result.error.isEmpty());
        } else {
            QVERIFY2(result.error.startsWith(errorStart), qPrintable(result.error));
            if (errorStart.contains(QStringLiteral("échec")) && errorStart.endsWith(QLatin1Char('\n')))
                QCOMPARE(result.error, errorStart);
        }
        // The command line comes first in the run log; a failure is logged last.
        const QString text = log.text();
        // For the empty command the join gives nothing, so the expected first line is "$ " alone.
        QVERIFY2(text.startsWith(QStringLiteral("$ ") + command.join(QLatin1Char(' ')) + QLatin1Char('\n')), qPrintable(text));
        if (!ok) {
            // The log adds a line end only where one is missing: "tâche : échec (code -1)\n" goes
            // in as it is, while a message ending in "avant" gets one.
            const QString line = result.error.endsWith(QLatin1Char('\n')) ? result.error : result.error + QLatin1Char('\n');
            QVERIFY2(text.endsWith(line), qPrintable(text));
        }
    }

    // The script prints 5 + 600 × 10 + 6 = 6011 characters. Trimming removes the space and two
    // line ends after FIN, and the last 1500 of the rest are 1497 digits and FIN. The order
    // matters: cutting first and trimming afterwards would leave only 1497 characters.
    void longOutputKeepsOnlyItsEnd()
    {
        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, false);
        const ProcessRunResult result = runner.run(
            {shellJob(QStringLiteral("bavard"),
                      QStringLiteral("printf DEBUT; i=0; while [ $i -lt 600 ]; do printf 0123456789; i=$((i+1)); done;"
                                     " printf 'FIN \\n\\n'; exit 1"))},
            1, nullptr, {});
        QVERIFY(!result.ok);
        const QString prefix = QStringLiteral("bavard : échec (code 1)\n");
        QVERIFY(result.error.startsWith(prefix));
        const QString tail = result.error.mid(prefix.size());
        QCOMPARE(tail.size(), 1500);
        QVERIFY(tail.endsWith(QLatin1String("6789FIN")));
        QVERIFY(!tail.contains(QLatin1String("DEBUT")));
        // The run log still gets everything, as it was written.
        QVERIFY(log.text().contains(QLatin1String("DEBUT01234")));
        // The trailing space and blank line are removed from the message only, not from the log.
        QVERIFY(log.text().contains(QLatin1String("6789FIN \n\n")));
    }

    void parallelLimit_data()
    {
        QTest::addColumn<int>("maxParallel");
        QTest::addColumn<int>("expectedPeak");
        QTest::newRow("two at once") << 2 << 2;
        QTest::newRow("zero counts as one") << 0 << 1;
        QTest::newRow("negative counts as one") << -3 << 1;
    }

    // Each job appends "+i" to a shared file when it starts and "-i" when it ends. Replaying that
    // file afterwards gives the number of jobs that ran together, as the jobs saw it and not as
    // the runner reports it.
    void parallelLimit()
    {
        QFETCH(int, maxParallel);
        QFETCH(int, expectedPeak);
        QTemporaryDir dir;
        const QString trace = dir.filePath(QStringLiteral("trace"));
        QList<ProcessJob> jobs;
        // The shells open the file with >>, so each write goes to its current end and jobs running
        // together do not overwrite each other's lines.
        for (int i = 0; i < 4; ++i)
            jobs << shellJob(QStringLiteral("j%1").arg(i), QStringLiteral("echo +$2 >> \"$1\"; sleep 0.2; echo -$2 >> \"$1\""),
                             {trace, QString::number(i)});

        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
        QList<int> done;
        const ProcessRunResult result = runner.run(jobs, maxParallel, nullptr, [&](int index, qint64 ms) {
            // The job sleeps 200 ms, so 150 leaves a margin. A failing QVERIFY here leaves only
            // the lambda; the index is then absent from the list, and the test is already marked
            // as failed.
            QVERIFY(ms >= 150);
            done << index;
        });
        QVERIFY(result.ok);
        QCOMPARE(result.completed, 4);
        // With two slots the order of ends is not fixed, so the indices are sorted before the
        // comparison.
        std::sort(done.begin(), done.end());
        QCOMPARE(done, (QList<int>{0, 1, 2, 3}));

        QFile file(trace);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // For two slots a trace such as +0 +1 -0 +2 -1 +3 -2 -3 gives 1, 2, 1, 2, 1, 2, 1, 0
        // running, hence a peak of 2.
        int running = 0, peak = 0;
        QStringList starts;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith('+')) {
                peak = std::max(peak, ++running);
                starts << QString::fromLatin1(line.mid(1));
            } else if (line.startsWith('-')) {
                --running;
            }
        }
        QCOMPARE(peak, expectedPeak);
        // One slot makes the start order the list order. With more, two shells started together
        // may write their lines in either order, so nothing is claimed there.
        if (expectedPeak == 1)
            QCOMPARE(starts, (QStringList{"0", "1", "2", "3"}));
    }

    // A slot whose job has ended is given the next job without waiting on
    // every other running job first: seven long jobs hold their slots while
    // a stream of short ones passes through the eighth.
    void freedSlotIsRefilledPromptly()
    {
        QList<ProcessJob> jobs;
        for (int i = 0; i < 7; ++i)
            jobs << shellJob(QStringLiteral("long %1").arg(i), QStringLiteral("sleep 3"));
        // The long jobs have indices 0 to 6 and the short ones 7 to 66. The first 60 reports must
        // therefore all carry an index of at least 7.
        constexpr int kShort = 60;
        for (int i = 0; i < kShort; ++i)
            jobs << ProcessJob{QStringLiteral("short %1").arg(i), {QStringLiteral("/bin/true")}, QString()};

        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
        QList<int> done;
        const ProcessRunResult result = runner.run(jobs, 8, nullptr, [&](int index, qint64) { done << index; });
        QVERIFY(result.ok);
        QCOMPARE(done.size(), jobs.size());
        // Every short job was through before the first long one ended.
        for (int i = 0; i < kShort; ++i)
            QVERIFY2(done.at(i) >= 7, qPrintable(QStringLiteral("fin n° %1 : tâche %2").arg(i).arg(done.at(i))));
    }

    // A slot freed by a job's end gets the next job at once, whichever job
    // was started first. Short jobs pass through the one free slot beside a
    // job that holds the other for the whole run; a second runner meanwhile
    // runs the same short jobs through a single slot of its own, under the
    // same load. Each job tells when it ran, and the time a job takes from one
    // start to the next is compared between the two: waiting on the first job
    // and looking at the others afterwards would leave the free slot idle for
    // the rest of each wait, which makes that time two to four times as long
    // (it stays near one when the slot is refilled at once).
    void freedSlotIsReusedAtOnce()
    {
        QTemporaryDir dir;
        const QString tick = QStringLiteral(QVRL_RUNNER_TICK_HELPER);
        const auto shortJob = [&](const QString& record, int i) {
            return ProcessJob{QStringLiteral("court %1").arg(i), {tick, record, QStringLiteral("1")}, QString()};
        };
        const QString alone = dir.filePath(QStringLiteral("seules"));
        QList<ProcessJob> aloneJobs;
        for (int i = 0; i < 2000; ++i)
            aloneJobs << shortJob(alone, i); // far more than the other run lasts; cancelled when it ends
        std::atomic_bool stopAlone{false};
        // Written by the other thread and read here only after wait() has returned, so it needs no
        // lock.
        ProcessRunResult aloneResult;
        // The runner is created inside the thread that calls run(), so it is made, used and
        // destroyed in one thread.
        std::unique_ptr<QThread> other(QThread::create([&] {
            ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
            aloneResult = runner.run(aloneJobs, 1, &stopAlone, {});
        }));
        other->start();

        const QString beside = dir.filePath(QStringLiteral("à côté"));
        const QString marker = dir.filePath(QStringLiteral("fin"));
        QList<ProcessJob> jobs{ProcessJob{QStringLiteral("long"), {tick, QStringLiteral("--until"), marker}, QString()}};
        constexpr int kShort = 40;
        for (int i = 0; i < kShort; ++i)
            jobs << shortJob(beside, i);
        // The end marker goes to the last job in the list because jobs start in list order. Given
        // to an earlier one, it would let the long job go and open a second slot while short jobs
        // were still waiting.
        jobs.last().command << marker; // the last one lets the long job end
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
        const ProcessRunResult result = runner.run(jobs, 2, nullptr, {});
        // The flag must be set before wait(), or the wait would last through the rest of the 2000
        // jobs. Both come before the checks, because a failed QVERIFY returns at once and would
        // destroy locals that the thread is still using.
        stopAlone = true;
        other->wait();
        QVERIFY2(result.ok, qPrintable(result.error));
        // Being cancelled shows that the second runner had not run out of jobs, so it kept up its
        // load for the whole comparison.
        QVERIFY(aloneResult.cancelled);

        // The jobs' own times: the first start, the last end, and how many ran,
        // of those that ran within [from, to].
        struct Span {
            // The extreme start values let the first record replace both through min and max.
            qint64 first = std::numeric_limits<qint64>::max(), last = 0;
            int count = 0;
            // Idle time between jobs is part of the result: jobs at 100 to 110 and 120 to 130 give
            // (130 - 100) / 2 = 15, though each ran for 10. That gap is what the test measures.
            // With no jobs the answer is 0 and not a division by zero.
            double perJob() const { return count > 0 ? double(last - first) / count : 0; }
        };
        // Reads lines of the form "start end". Lines without exactly two parts are skipped,
        // including the empty one after the last line end, and so are jobs that lie partly outside
        // the window.
        const auto span = [](const QString& record, qint64 from, qint64 to) {
            Span s;
            QFile file(record);
            if (!file.open(QIODevice::ReadOnly))
                return s;
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> times = line.split(' ');
                if (times.size() != 2)
                    continue;
                const qint64 start = times.at(0).toLongLong(), end = times.at(1).toLongLong();
                if (start < from || end > to)
                    continue;
                s.first = std::min(s.first, start);
                s.last = std::max(s.last, end);
                ++s.count;
            }
            return s;
        };
        // The first span takes in every short job beside the long one; its limits then become the
        // window for the other runner, so both averages cover the same stretch of time and the
        // same load.
        const Span besideSpan = span(beside, 0, std::numeric_limits<qint64>::max());
        QCOMPARE(besideSpan.count, kShort);
        const Span aloneSpan = span(alone, besideSpan.first, besideSpan.last);
        // A handful of jobs is needed for a usable average, and it also keeps the divisor below
        // from being the 0 of an empty span.
        QVERIFY2(aloneSpan.count >= 5, qPrintable(QString::number(aloneSpan.count)));
        const double ratio = besideSpan.perJob() / aloneSpan.perJob();
        // For example, 12 ms per job against 10 gives 1.2 and passes; a doubled time gives 2.0 and
        // fails.
        QVERIFY2(ratio < 1.5, qPrintable(QStringLiteral("durée par tâche à côté d'une longue / seules : %1").arg(ratio)));
    }

    // Whatever ends the run, each job that ended well is reported. The first
    // job's report takes a while, so that the second job's end and the third
    // one's (or a cancel) are seen together once it is over.
    void everyJobThatEndedWellIsReported_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<bool>("cancelFromReport");
        QTest::addColumn<int>("completed");
        QTest::newRow("all well") << QStringLiteral("sleep 0.1") << false << 3;
        QTest::newRow("a failure") << QStringLiteral("sleep 0.1; exit 5") << false << 2;
        // With exec the sleep takes the shell's place and pid, so the job is one process that runs
        // until it is killed.
        QTest::newRow("cancelled") << QStringLiteral("exec sleep 30") << true << 2;
    }

    // All three jobs start together. The first ends at once and its report blocks for 400 ms;
    // meanwhile the second ends at about 50 ms and the third, unless it is the long sleep, at
    // about 100 ms.
    void everyJobThatEndedWellIsReported()
    {
        QFETCH(QString, third);
        QFETCH(bool, cancelFromReport);
        QFETCH(int, completed);
        const QList<ProcessJob> jobs{shellJob(QStringLiteral("premier"), QStringLiteral("exit 0")),
                                     shellJob(QStringLiteral("deuxième"), QStringLiteral("sleep 0.05")),
                                     shellJob(QStringLiteral("troisième"), third)};
        std::atomic_bool cancel{false};
        QList<int> done;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
        const ProcessRunResult result = runner.run(jobs, 3, &cancel, [&](int index, qint64) {
            done << index;
            if (index == 0) {
                QThread::msleep(400);
                // Set only after the pause, when the second job has long ended. It must still be
                // counted, while the third is stopped, which gives 2 completed.
                cancel = cancelFromReport;
            }
        });
        QCOMPARE(result.completed, completed);
        QCOMPARE(result.ok, completed == 3);
        QCOMPARE(result.cancelled, cancelFromReport);
        // Both sides are truth values: the third job's message must be there in the failure row
        // and absent in the other two.
        QCOMPARE(result.error.startsWith(QStringLiteral("troisième : échec (code 5)")), !result.ok && !cancelFromReport);
        // The reports follow the list order, so two completed jobs give exactly {0, 1}.
        QCOMPARE(done, (QList<int>{0, 1, 2}).mid(0, completed));
    }

    void firstFailureStopsEverything()
    {
        // Two slots: "rapide" ends well and frees its slot for "long"; "cassé" then
        // fails, which must kill "long" and never start "jamais".
        QTemporaryDir dir;
        // The script writes $$ and then uses exec, which keeps the pid, so this file names the
        // sleep itself.
        const QString pidFile = dir.filePath(QStringLiteral("long.pid"));
        const QString marker = dir.filePath(QStringLiteral("jamais"));
        // The failing job waits half a second so that "long" has time to take the freed slot and
        // write its pid. Without that, the list of pids checked below could be empty.
        const QList<ProcessJob> jobs{
            shellJob(QStringLiteral("rapide"), QStringLiteral("exit 0")),
            shellJob(QStringLiteral("cassé"), QStringLiteral("sleep 0.5; echo 'erreur de syntaxe'; exit 4")),
            shellJob(QStringLiteral("long"), QStringLiteral("echo $$ > \"$1\"; exec sleep 30"), {pidFile}),
            shellJob(QStringLiteral("jamais"), QStringLiteral("touch \"$1\""), {marker}),
        };
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), nullptr, false);
        QList<int> done;
        QElapsedTimer timer;
        timer.start();
        const ProcessRunResult result = runner.run(jobs, 2, nullptr, [&](int index, qint64) { done << index; });
        // Well under the 30 seconds of the sleep, so a run that waited for "long" to end by itself
        // would fail here.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(!result.ok);
        QVERIFY(!result.cancelled);
        QCOMPARE(result.error, QStringLiteral("cassé : échec (code 4)\nerreur de syntaxe"));
        QCOMPARE(result.completed, 1);
        QCOMPARE(done, QList<int>{0});
        QVERIFY(!QFile::exists(marker));
        const QList<qint64> pids = readPids(pidFile);
        QCOMPARE(pids.size(), 1);
        // The limit of 0 means that the killed job must already be gone when run() returns, not
        // some time later.
        QVERIFY(waitUntilGone(pids.first(), 0));
    }

    // Each shell records two pids, that of the sleep it put in the background ($!) and its own
    // ($$). Two slots therefore give four lines, and a sleep that outlived its shell would show
    // up.
    void cancelKillsJobsAndWhatTheyStarted()
    {
        QTemporaryDir dir;
        const QString pids = dir.filePath(QStringLiteral("pids"));
        QList<ProcessJob> jobs;
        for (int i = 0; i < 3; ++i)
            jobs << shellJob(QStringLiteral("j%1").arg(i),
                             QStringLiteral("sleep 30 & echo $! >> \"$1\"; echo $$ >> \"$1\"; wait"), {pids});

        std::atomic_bool cancel{false};
        std::thread canceller([&] {
            QElapsedTimer timer;
            timer.start();
            // Waits for all four pids, so that the cancel falls while both shells and both sleeps
            // exist. The time limit makes the cancel come anyway if a job did not start.
            while (readPids(pids).size() < 4 && timer.elapsed() < 5000)
                QThread::msleep(10);
            cancel = true;
        });
        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, false);
        int calls = 0;
        QElapsedTimer timer;
        timer.start();
        const ProcessRunResult result = runner.run(jobs, 2, &cancel, [&](int, qint64) { ++calls; });
        // Joined before the first check: a failed QVERIFY returns from the test, and destroying a
        // std::thread that is still joinable ends the program.
        canceller.join();
        QVERIFY(timer.elapsed() < 10000);

        QVERIFY(!result.ok);
        QVERIFY(result.cancelled);
        QCOMPARE(result.error, QStringLiteral("annulé"));
        QCOMPARE(result.completed, 0);
        QCOMPARE(calls, 0);
        QVERIFY(log.text().endsWith(QStringLiteral("-- annulé par l'utilisateur\n")));
        // Each started job logs its command line, so two such lines mean that the third was not
        // started.
        QCOMPARE(log.text().count(QLatin1String("$ /bin/sh")), 2);
        // Both running shells and the sleeps they started are gone; the third job never ran.
        const QList<qint64> started = readPids(pids);
        QCOMPARE(started.size(), 4);
        // The sleeps are children of the shells and not of the runner, so their end may be seen
        // slightly after run() returns. They get the default three seconds.
        for (qint64 pid : started)
            QVERIFY2(waitUntilGone(pid), qPrintable(QString::number(pid)));
    }

    void cancelBeforeStartRunsNothing()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("ran"));
        std::atomic_bool cancel{true};
        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, false);
        const ProcessRunResult result =
            runner.run({shellJob(QStringLiteral("j"), QStringLiteral("touch \"$1\""), {marker})}, 1, &cancel, {});
        QVERIFY(result.cancelled);
        // The log is compared in full: with the flag already set, not even a "$ " line is written.
        QCOMPARE(log.text(), QStringLiteral("-- annulé par l'utilisateur\n"));
        QVERIFY(!QFile::exists(marker));
    }

    void childSeesArgumentsEnvironmentAndFolder()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QVRL_PROBE"), QStringLiteral("valeur sondée"));
        Captured log;
        ProcessRunner runner(env, &log.buffer, false);
        const QList<ProcessJob> jobs{
            // No shell between the runner and the program: these reach it verbatim.
            ProcessJob{QStringLiteral("echo"),
                       {QStringLiteral("/bin/echo"), QStringLiteral("a;b"), QStringLiteral("$HOME"), QStringLiteral("*"),
                        QStringLiteral("é $(true)")},
                       QString()},
            ProcessJob{QStringLiteral("env"), {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo \"[$QVRL_PROBE]\"; pwd")},
                       dir.path()},
            // Standard input is at its end from the start: a tool that reads it ends at once.
            ProcessJob{QStringLiteral("cat"), {QStringLiteral("/bin/cat")}, QString()},
        };
        QElapsedTimer timer;
        timer.start();
        const ProcessRunResult result = runner.run(jobs, 1, nullptr, {});
        // With an open standard input, cat would wait for data and the run would not end in time.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY2(result.ok, qPrintable(result.error));
        const QString text = log.text();
        // The leading line end is needed: the logged command line holds the same text after
        // "/bin/echo ", and only the program's own output has it at the start of a line.
        QVERIFY(text.contains(QStringLiteral("\na;b $HOME * é $(true)\n")));
        // The two lines must follow each other directly, the variable and then the working folder.
        // The path is made canonical because the temporary folder may be reached through a link,
        // which pwd can show resolved.
        QVERIFY(text.contains(QStringLiteral("\n[valeur sondée]\n") + QDir(dir.path()).canonicalPath() + QLatin1Char('\n')));
    }

    void lowPriorityAndOwnProcessGroup_data()
    {
        QTest::addColumn<bool>("lowPriority");
        QTest::newRow("normal") << false;
        QTest::newRow("low") << true;
    }

    void lowPriorityAndOwnProcessGroup()
    {
        QFETCH(bool, lowPriority);
        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, lowPriority);
        // Fields 1, 5 and 19 of /proc/self/stat: pid, process group, nice value.
        const ProcessJob job{QStringLiteral("stat"),
                             {QStringLiteral("/usr/bin/cut"), QStringLiteral("-d "), QStringLiteral("-f1,5,19"),
                              QStringLiteral("/proc/self/stat")},
                             QString()};
        // /proc/self is the process that reads it, so cut prints its own record. Its name holds no
        // space, which keeps the field numbers right when splitting on spaces.
        const ProcessRunResult result = runner.run({job}, 1, nullptr, {});
        QVERIFY2(result.ok, qPrintable(result.error));
        const QStringList fields = log.text().split(QLatin1Char('\n')).value(1).split(QLatin1Char(' '));
        QCOMPARE(fields.size(), 3);
        // A group number equal to the pid means that the child leads a group of its own.
        QCOMPARE(fields.at(1), fields.at(0));
        const int base = ::getpriority(PRIO_PROCESS, 0);
        // Low priority adds 10 to the nice value this test runs with, up to the system's limit of
        // 19: from 0 it gives 10, from 12 it gives 19.
        QCOMPARE(fields.at(2).toInt(), lowPriority ? std::min(base + 10, 19) : base);
    }

    void childDiesWithTheLauncher()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("job.pid"));
        QProcess launcher;
        launcher.start(QStringLiteral(QVRL_RUNNER_ORPHAN_HELPER), {pidFile});
        QVERIFY(launcher.waitForStarted());
        QVERIFY(waitForFile(pidFile));
        const QList<qint64> pids = readPids(pidFile);
        QCOMPARE(pids.size(), 1);
        // Without this, a job that had ended by itself would pass the last check. The launcher is
        // then killed with SIGKILL, which it cannot catch, so it has no chance to stop its job on
        // the way out.
        QVERIFY(processAlive(pids.first()));
        ::kill(static_cast<pid_t>(launcher.processId()), SIGKILL);
        QVERIFY(launcher.waitForFinished());
        QVERIFY(waitUntilGone(pids.first()));
    }

    // The game runner's stand-in, made to fail on purpose through its switch,
    // which only reaches it through the runner's environment.
    void standInFailureSwitches_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("exit code") << QStringLiteral("exit:7") << QStringLiteral("vérification : échec (code 7)\n");
        QTest::newRow("crash") << QStringLiteral("crash") << QStringLiteral("vérification : échec (code -1)\n");
        QTest::newRow("hang, then cancel") << QStringLiteral("hang") << QStringLiteral("annulé");
    }

    void standInFailureSwitches()
    {
        QFETCH(QString, word);
        QFETCH(QString, errorStart);
        const QString program = QStringLiteral(QVRL_LAUNCHER_DIR "/bin/ps2-kindra");
        // Checked first because a missing program would only show up as a failed start, far less
        // clear than this text.
        QVERIFY2(QFileInfo(program).isExecutable(), "the stand-in game runner is not built");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PS2_RUNNER_GAMELIB"), QStringLiteral("/nonexistent/game.dll.new"));
        env.insert(QStringLiteral("PS2_KINDRA_CHECK_FAIL"), word);
        std::atomic_bool cancel{false};
        const bool hang = word == QLatin1String("hang");
        // Only the hanging row is cancelled, after 300 ms; in the others the thread returns at
        // once and the flag stays false.
        std::thread canceller([&] {
            if (!hang)
                return;
            QThread::msleep(300);
            cancel = true;
        });
        ProcessRunner runner(env, nullptr, false);
        const ProcessRunResult result = runner.run(
            {ProcessJob{QStringLiteral("vérification"), {program, QStringLiteral("--check-lib")}, QString()}}, 1, &cancel, {});
        canceller.join();
        QVERIFY(!result.ok);
        QCOMPARE(result.cancelled, hang);
        QVERIFY2(result.error.startsWith(errorStart), qPrintable(result.error));
        // The program's own words in the message show that the failure came from the switch and
        // not from something else that gave the same code. A cancelled run is left out, since its
        // message is about the cancel.
        if (!result.cancelled)
            QVERIFY(result.error.contains(QLatin1String("failure switch")));
    }

    void nullOrClosedLogChangesNothing()
    {
        // Left unopened on purpose; it stands for a log that exists but takes no writes.
        QBuffer closed;
        // The casts give both entries one type, which the braced list needs. Each device must
        // leave the job's message unchanged.
        for (QIODevice* device : {static_cast<QIODevice*>(nullptr), static_cast<QIODevice*>(&closed)}) {
            ProcessRunner runner(QProcessEnvironment::systemEnvironment(), device, false);
            runner.log(QStringLiteral("ligne"));
            const ProcessRunResult result =
                runner.run({shellJob(QStringLiteral("j"), QStringLiteral("echo sortie; exit 2"))}, 1, nullptr, {});
            QCOMPARE(result.error, QStringLiteral("j : échec (code 2)\nsortie"));
        }
        QVERIFY(closed.data().isEmpty());
    }

    void logAddsMissingLineEnd()
    {
        Captured log;
        ProcessRunner runner(QProcessEnvironment::systemEnvironment(), &log.buffer, false);
        runner.log(QStringLiteral("sans fin"));
        runner.log(QStringLiteral("avec fin\n"));
        // An empty text has no line end either, so it becomes an empty line, the last \n of the
        // expected log.
        runner.log(QString());
        QCOMPARE(log.text(), QStringLiteral("sans fin\navec fin\n\n"));
    }
};

// A main function without a graphical application, so no display is needed. The moc output is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
