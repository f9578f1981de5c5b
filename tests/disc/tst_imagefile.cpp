// A disc image file as the system sees it: the identity that tells a file read
// before from what the path names now, and what keeps a file there from being
// read, asked as a user without privileges (root reads everything).
#include "disc/imagefile.h"

#include "support/childprocess.h"
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvrl;
using testsupport::writeFile;

class TestImageFile : public QObject {
    Q_OBJECT

private slots:
    // Reading leaves the identity as it was; every way of changing what the
    // path holds changes it, the descriptor's too when the file itself changed.
    void identityChangesWithWhatThePathHolds_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("pathSame");
        QTest::addColumn<bool>("descriptorSame");
        QTest::newRow("read whole") << "read" << true << true;
        QTest::newRow("one byte written in place") << "write" << false << false;
        QTest::newRow("another file renamed over it") << "rename over" << false << false;
        QTest::newRow("renamed away and back") << "away and back" << false << false;
        QTest::newRow("a copy of the same bytes put in its place") << "same bytes" << false << false;
        QTest::newRow("its mode changed") << "chmod" << false << false;
    }
    void identityChangesWithWhatThePathHolds()
    {
        QFETCH(QString, change);
        QFETCH(bool, pathSame);
        QFETCH(bool, descriptorSame);
        QTemporaryDir dir;
        const QString path = dir.filePath("jeu.iso");
        const QByteArray bytes(70000, 'j');
        QVERIFY(writeFile(path, bytes));
        QVERIFY(testsupport::backdate(path));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const std::optional<FileIdentity> before = fileIdentity(path);
        QVERIFY(before);
        QCOMPARE(fileIdentity(fd), before);
        QCOMPARE(before->size, qint64(bytes.size()));

        if (change == "read") {
            QCOMPARE(testsupport::readFile(path), bytes);
        } else if (change == "write") {
            QVERIFY(testsupport::overwriteAt(path, 100, "x"));
        } else if (change == "rename over") {
            QVERIFY(testsupport::replaceByRename(path, QByteArray(70000, 'a')));
        } else if (change == "away and back") {
            QVERIFY(QFile::rename(path, path + ".ailleurs"));
            QVERIFY(QFile::rename(path + ".ailleurs", path));
        } else if (change == "same bytes") {
            QVERIFY(testsupport::replaceByRename(path, bytes));
        } else if (change == "chmod") {
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        }
        const std::optional<FileIdentity> after = fileIdentity(path);
        QVERIFY(after);
        QCOMPARE(*after == *before, pathSame);
        QCOMPARE(fileIdentity(fd) == before, descriptorSame);
        ::close(fd);

        QVERIFY(QFile::remove(path));
        QCOMPARE(fileIdentity(path), std::nullopt);
        QCOMPARE(fileIdentity(-1), std::nullopt);
    }

    // What a user without privileges is told about each path: nothing for
    // what can be read (a folder whose listing is refused still lets its
    // files be read), "missing" for what is not there, and otherwise the
    // reason, naming the folder that keeps the file out of reach. The same
    // whether the file is opened or only its permissions asked.
    void accessNamesWhatRefuses_data()
    {
        QTest::addColumn<int>("probe");
        QTest::newRow("opened") << int(AccessProbe::Open);
        QTest::newRow("permissions") << int(AccessProbe::Permissions);
    }
    void accessNamesWhatRefuses()
    {
        QFETCH(int, probe);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(writeFile(root + "/ouvert/jeu.iso", "iso"));
        QVERIFY(writeFile(root + "/ouvert/scellé.iso", "iso"));
        QVERIFY(writeFile(root + "/fermé/jeu.iso", "iso"));
        QVERIFY(writeFile(root + "/sans liste/jeu.iso", "iso"));
        QVERIFY(QFile::link(root + "/boucle.iso", root + "/boucle.iso"));
        QVERIFY(testsupport::letOthersThrough(root + "/ouvert", root));
        // Modes that refuse the owner too, so that a plain user running the
        // tests meets the same refusals as nobody does under root.
        const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(root + "/ouvert/jeu.iso", readable));
        QVERIFY(QFile::setPermissions(root + "/ouvert/scellé.iso", QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(root + "/sans liste/jeu.iso", readable));
        QVERIFY(QFile::setPermissions(root + "/sans liste", QFileDevice::ExeOwner | QFileDevice::ExeOther));
        QVERIFY(QFile::setPermissions(root + "/fermé", QFileDevice::WriteOwner));

        struct Case {
            const char* path;
            FileAccess::State state;
            QString reason;
        };
        const QString loop = QString::fromLocal8Bit(std::strerror(ELOOP));
        const QList<Case> cases{
            {"/ouvert/jeu.iso", FileAccess::Readable, ""},
            {"/sans liste/jeu.iso", FileAccess::Readable, ""},
            {"/ouvert", FileAccess::Readable, ""},
            {"/ouvert/absent.iso", FileAccess::Missing, ""},
            {"/absent/jeu.iso", FileAccess::Missing, ""},
            {"/ouvert/jeu.iso/dedans", FileAccess::Missing, ""},
            {"", FileAccess::Missing, ""},
            {"/ouvert/scellé.iso", FileAccess::Refused, "permissions insuffisantes : lecture du fichier non autorisée"},
            {"/fermé/jeu.iso", FileAccess::Refused,
             "permissions insuffisantes : accès au dossier " + root + "/fermé non autorisé"},
            {"/fermé/absent/jeu.iso", FileAccess::Refused,
             "permissions insuffisantes : accès au dossier " + root + "/fermé non autorisé"},
            {"/boucle.iso", FileAccess::Refused, loop},
        };
        QString why;
        const std::optional<QString> seen = testsupport::unprivileged(
            [&] {
                QStringList lines;
                for (const Case& c : cases) {
                    const QString path = *c.path ? root + QString::fromUtf8(c.path) : QString();
                    const FileAccess access = fileAccess(path, AccessProbe(probe));
                    lines << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(c.path)).arg(access.state).arg(access.reason);
                }
                return lines.join('\n');
            },
            &why);
        for (const char* folder : {"/fermé", "/sans liste"})
            QFile::setPermissions(root + folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!seen)
            QSKIP(qPrintable(why));
        QStringList expected;
        for (const Case& c : cases)
            expected << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(c.path)).arg(c.state).arg(c.reason);
        QCOMPARE(seen->split('\n'), expected);
    }

    void unreadableMessageQuotesPathAndReason()
    {
        QCOMPARE(unreadableIsoMessage("/jeux/%2 <b>.iso", "permissions insuffisantes : lecture du fichier non autorisée"),
                 QStringLiteral("ISO illisible : /jeux/%2 <b>.iso\nLe fichier ne peut pas être lu (permissions "
                                "insuffisantes : lecture du fichier non autorisée)."));
    }
};

QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_imagefile.moc"
