// The autostart entry put back as it was found, when it is a symbolic link (a
// set of configuration files kept elsewhere and linked in) that a change
// wrote through or removed.
#include "core/autostart.h"
#include "support/envguard.h"
#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace qvrl;

class TestAutostart : public QObject {
    Q_OBJECT
    QTemporaryDir config;
    std::unique_ptr<EnvGuard> configHome;

    QString linked() const { return config.filePath(QStringLiteral("dotfiles/qvr-launcher.desktop")); }

    // The entry's name (a link or not, and where it leads as it says it), its
    // bytes, and those of the file kept elsewhere (or that there is none).
    QStringList state() const
    {
        const QString path = autostartEntryPath();
        const QFileInfo info(path);
        const QFileInfo kept(linked());
        return {info.isSymLink() ? QStringLiteral("link to ") + QFile::symLinkTarget(path) : QStringLiteral("no link"),
                QString::fromUtf8(testsupport::readFile(path)),
                kept.exists() ? QString::fromUtf8(testsupport::readFile(linked())) : QStringLiteral("nothing kept")};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        configHome = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", qPrintable(config.path()));
    }
    void init()
    {
        QVERIFY(testsupport::removeTree(config.filePath(QStringLiteral("autostart"))));
        QVERIFY(testsupport::removeTree(config.filePath(QStringLiteral("dotfiles"))));
    }

    // The switch moved, then put back as a save that failed puts it back:
    // the link is made again as it was, and what it leads to has its bytes
    // again, or is gone where the link led nowhere.
    void aLinkedEntryIsPutBack_data()
    {
        QTest::addColumn<bool>("leadsSomewhere");
        QTest::addColumn<bool>("enabled"); // the switch as it is moved
        QTest::newRow("an entry of another program, written through") << true << true;
        QTest::newRow("a link that led nowhere, written through") << false << true;
        QTest::newRow("an entry of another program, removed") << true << false;
    }
    void aLinkedEntryIsPutBack()
    {
        QFETCH(bool, leadsSomewhere);
        QFETCH(bool, enabled);
        if (leadsSomewhere)
            QVERIFY(testsupport::writeFile(linked(), autostartDesktopEntry(QStringLiteral("/opt/qvr")).toUtf8()));
        else
            QVERIFY(QDir().mkpath(QFileInfo(linked()).absolutePath()));
        QVERIFY(QDir().mkpath(QFileInfo(autostartEntryPath()).absolutePath()));
        QVERIFY(QFile::link(QStringLiteral("../dotfiles/qvr-launcher.desktop"), autostartEntryPath()));
        const QStringList before = state();
        const AutostartEntry entry = currentAutostartEntry();
        QCOMPARE(entry.present, leadsSomewhere);

        QVERIFY(setStartWithSystem(enabled));
        const QStringList moved = state();
        QVERIFY2(moved != before, qPrintable(moved.join(QStringLiteral(" | "))));
        if (enabled)
            QVERIFY2(moved.at(2).contains(QCoreApplication::applicationFilePath()),
                     qPrintable(QStringLiteral("not written through the link: ") + moved.join(QStringLiteral(" | "))));

        QString error = QStringLiteral("untouched");
        QVERIFY(restoreAutostartEntry(entry, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(state(), before);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
