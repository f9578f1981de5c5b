// The test kit's scratch mounts: a test program stays in the namespaces it
// was started in, and a function that mounts runs again, with its data row,
// in a child of its own whose mounts no one else sees.
#include "support/files.h"
#include "support/scratchmount.h"

#include <QFile>
#include <QtTest>

#include <sys/statvfs.h>
#include <unistd.h>

using testsupport::MountedRun;

namespace {

// What /proc/<pid>/ns/<kind> leads to ("mnt:[4026531841]"), or why not.
QString namespaceOf(const QString& pid, const QString& kind)
{
    const QString link = QStringLiteral("/proc/%1/ns/%2").arg(pid, kind);
    const QString target = QFile::symLinkTarget(link);
    return target.isEmpty() ? QStringLiteral("<%1 unreadable>").arg(link) : QFileInfo(target).fileName();
}

QString parentPid()
{
    return QString::number(::getppid());
}

// Whether the mount table of that process has something mounted at path.
bool mountedAt(const QString& pid, const QString& path)
{
    const QByteArray table = testsupport::readFile(QStringLiteral("/proc/%1/mountinfo").arg(pid));
    // The fifth field of each line is the mount point.
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == QFile::encodeName(path))
            return true;
    }
    return false;
}

} // namespace

class TestScratchMount : public QObject {
    Q_OBJECT
private slots:
    // As the user who started it, in the same namespaces as the process that
    // did (CTest, a shell): a user namespace would make it a root that cannot
    // become another user.
    void functionsWithoutAMountRunAsStarted()
    {
        for (const QString& kind : {QStringLiteral("user"), QStringLiteral("mnt")})
            QCOMPARE(namespaceOf(QStringLiteral("self"), kind), namespaceOf(parentPid(), kind));
    }

    void mountsStayInTheChild_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("1 MiB") << qint64(1 << 20);
        QTest::newRow("3 MiB") << qint64(3 << 20);
    }
    void mountsStayInTheChild()
    {
        QFETCH(qint64, bytes);
        testsupport::ScratchMount disk(bytes);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        // The row's own disk: the function ran again with its data.
        struct statvfs fs;
        QCOMPARE(::statvfs(QFile::encodeName(disk.path()).constData(), &fs), 0);
        QCOMPARE(qint64(fs.f_blocks) * qint64(fs.f_frsize), bytes);
        // In a mount namespace of its own, which the test program it is a
        // child of does not share.
        QVERIFY(namespaceOf(QStringLiteral("self"), QStringLiteral("mnt"))
                != namespaceOf(parentPid(), QStringLiteral("mnt")));
        QVERIFY(mountedAt(QStringLiteral("self"), disk.path()));
        QVERIFY(!mountedAt(parentPid(), disk.path()));
    }

    // The child's end is the function's: passed, skipped with its reason, or
    // failed with its output.
    void childsEndIsTheFunctions_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text"); // that the outcome's text holds
        QTest::newRow("passed") << int(MountedRun::Passed) << QString();
        QTest::newRow("skipped") << int(MountedRun::Skipped) << QStringLiteral("skipped in the child");
        QTest::newRow("failed") << int(MountedRun::Failed)
                                << QStringLiteral("FAIL!  : TestScratchMount::childsEndIsTheFunctions(failed) "
                                                  "failed in the child");
    }
    void childsEndIsTheFunctions()
    {
        QFETCH(int, outcome);
        QFETCH(QString, text);
        testsupport::ScratchMount disk(1 << 20);
        if (disk.isValid()) {
            // The child.
            if (outcome == MountedRun::Skipped)
                QSKIP("skipped in the child");
            if (outcome == MountedRun::Failed)
                QFAIL("failed in the child");
            return;
        }
        const MountedRun run = testsupport::runAgainMounted(disk);
        if (run.outcome == MountedRun::Skipped && run.text.startsWith(QStringLiteral("cannot mount a tmpfs here")))
            QSKIP(qPrintable(run.text));
        QCOMPARE(int(run.outcome), outcome);
        QVERIFY2(run.text.contains(text), qPrintable(run.text));
    }
};

QTEST_GUILESS_MAIN(TestScratchMount)
#include "tst_scratchmount.moc"
