// The toolkit's runtime folder in the suite: a test program, and a program the
// kit starts as a user without privileges, each find one that suits them, so
// that Qt makes none of its own in the temporary folder (runtime-<user>),
// where it would stay after the run.
#include "support/childprocess.h"
#include "support/envguard.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// The names in a folder, joined for a readable failure.
QString entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(", ");
}

} // namespace

class TestRuntimeFolder : public QObject {
    Q_OBJECT

private slots:
    // The environment every test runs in names a runtime folder this user
    // owns with the mode Qt asks of it.
    void testProgramMakesNoneInTheTemporaryFolder()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const EnvGuard tmpdir("TMPDIR", QFile::encodeName(temp.path()).constData());
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^QStandardPaths: ")));
        QVERIFY(!QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty());
        QCOMPARE(entries(temp.path()), QString());
    }

    // Root's child becomes nobody, who may not use root's folder: it gets one
    // of its own, removed once it has ended; a plain user's child keeps the
    // suite's, which is its own.
    void unprivilegedProgramHasOneOfItsOwn()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(testsupport::letOthersThrough(temp.path(), temp.path()));
        const EnvGuard tmpdir("TMPDIR", QFile::encodeName(temp.path()).constData());
        QString why;
        const QString script =
            QStringLiteral("printf '%s\\n' \"$XDG_RUNTIME_DIR\"; stat -c '%u %a' \"$XDG_RUNTIME_DIR\"");
        const std::optional<QString> printed =
            testsupport::unprivilegedOutput(QStringLiteral("sh"), {QStringLiteral("-c"), script}, &why);
        if (!printed)
            QSKIP(qPrintable(why));
        const QStringList lines = printed->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const bool root = ::geteuid() == 0;
        QCOMPARE(lines.at(1), QStringLiteral("%1 700").arg(root ? 65534 : ::geteuid()));
        if (root)
            QVERIFY2(!QFileInfo::exists(lines.at(0)), qPrintable(lines.at(0)));
        QCOMPARE(entries(temp.path()), QString());
    }
};

QTEST_GUILESS_MAIN(TestRuntimeFolder)
#include "tst_runtimefolder.moc"
