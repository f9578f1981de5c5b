// Placing a file under a name nothing holds yet, through the rename that
// refuses to replace and, where a file system lacks it, through a hard link;
// the C function and the launcher's wrapper of it alike. The test program's
// own renameat2 and unlink stand in for the C library's while a case asks
// them to fail.
#include "mods/runtime/placefile.h"

#include "core/fileops.h"

#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <string>

#include <dlfcn.h>

namespace {

int renameError = 0;       // renameat2 fails with it when not 0
std::string unlinkRefused; // unlink of this path fails with EACCES

} // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (renameError != 0) {
        errno = renameError;
        return -1;
    }
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
    return real(fromDir, from, toDir, to, flags);
}

extern "C" int unlink(const char* path)
{
    if (!unlinkRefused.empty() && unlinkRefused == path) {
        errno = EACCES;
        return -1;
    }
    using Real = int (*)(const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unlink"));
    return real(path);
}

class TestPlaceFile : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        renameError = 0;
        unlinkRefused.clear();
    }

    void placesWithoutReplacing_data()
    {
        QTest::addColumn<int>("renameFails");  // errno of the rename, 0 when it works
        QTest::addColumn<bool>("taken");       // something at the name already
        QTest::addColumn<bool>("sourceStays"); // its unlink refused
        QTest::addColumn<int>("error");        // 0 when placed
        QTest::newRow("renamed") << 0 << false << false << 0;
        QTest::newRow("name taken") << 0 << true << false << EEXIST;
        QTest::newRow("no such rename (EINVAL): linked") << EINVAL << false << false << 0;
        QTest::newRow("no such rename (ENOSYS): linked") << ENOSYS << false << false << 0;
        QTest::newRow("no such rename (EOPNOTSUPP): linked") << EOPNOTSUPP << false << false << 0;
        QTest::newRow("no such rename, name taken") << EINVAL << true << false << EEXIST;
        // The link placed it: a file another process puts at the name next
        // must never be the one removed.
        QTest::newRow("linked, first name not removable") << EINVAL << false << true << 0;
        QTest::newRow("rename refused otherwise") << EACCES << false << false << EACCES;
    }
    void placesWithoutReplacing()
    {
        QFETCH(int, renameFails);
        QFETCH(bool, taken);
        QFETCH(bool, sourceStays);
        QFETCH(int, error);
        for (const bool wrapper : {false, true}) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString from = dir.filePath("dump.part");
            const QString to = dir.filePath("dump.png");
            QVERIFY(testsupport::writeFile(from, "new"));
            if (taken)
                QVERIFY(testsupport::writeFile(to, "theirs"));
            const QByteArray fromName = QFile::encodeName(from);
            const QByteArray toName = QFile::encodeName(to);
            renameError = renameFails;
            if (sourceStays)
                unlinkRefused = fromName.toStdString();
            // The wrapper's reason is the C function's errno in words.
            bool placed = false;
            QString reason;
            if (wrapper) {
                placed = qvrl::renameNoReplace(from, to, &reason);
            } else {
                placed = place_file_no_replace(fromName.constData(), toName.constData()) == 0;
                if (!placed)
                    reason = QString::fromLocal8Bit(std::strerror(errno));
            }
            cleanup();
            QCOMPARE(reason, error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error)));
            QVERIFY2(placed == (error == 0), wrapper ? "renameNoReplace" : "place_file_no_replace");
            QCOMPARE(testsupport::readFile(to), QByteArray(taken ? "theirs" : error == 0 ? "new" : ""));
            QCOMPARE(QFileInfo::exists(from), error != 0 || sourceStays);
        }
    }
};

QTEST_GUILESS_MAIN(TestPlaceFile)
#include "tst_placefile.moc"
