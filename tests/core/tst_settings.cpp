// The settings document: defaults, tolerant load, strict setValue, save.
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/childprocess.h"
#include "support/files.h"

#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace qvrl;

namespace {
const QByteArray kMixedFile = R"({
  "general": {"theme": "light", "extra": 5},
  "custom": {"a": 1},
  "games": 3,
  "performance": {"threads": "8", "memoryLimitMiB": 512.5},
  "interface": {"scalePercent": 150.5},
  "version": 7
})";
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void missingFileMeansDefaults()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        SettingsManager s(path);
        QString error = "untouched";
        QVERIFY(s.load(&error));
        QCOMPARE(error, QString("untouched"));
        QCOMPARE(s.value("general/theme").toString(), QString("dark"));
        QCOMPARE(s.value("advanced/legacyLauncherShortcut").toString(), QString("Ctrl+Shift+Alt+L+T"));
        QVERIFY(!QFileInfo::exists(path));
    }

    void defaultDocumentOnDisk()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        SettingsManager s(path);
        QVERIFY(s.save());
        QCOMPARE(testsupport::readFile(path), QByteArray(R"({
    "advanced": {
        "developerMode": false,
        "legacyLauncherShortcut": "Ctrl+Shift+Alt+L+T",
        "logLevel": "info"
    },
    "games": {
        "copyIsoIntoWorkspace": false,
        "isoFolder": "",
        "reverifyExtracted": false,
        "verifyBeforePlay": true
    },
    "general": {
        "checkUpdates": true,
        "language": "fr",
        "notifications": true,
        "startWithSystem": false,
        "theme": "dark"
    },
    "interface": {
        "animations": true,
        "lastProject": "",
        "scalePercent": 100,
        "showTechnicalInfo": false
    },
    "performance": {
        "cacheEnabled": true,
        "lowPriority": true,
        "memoryLimitMiB": 0,
        "threads": 0
    },
    "version": 1
}
)"));
        QCOMPARE(s.keys().first(), QString("advanced/developerMode"));
        QCOMPARE(s.keys().last(), QString("performance/threads"));
        QCOMPARE(s.keys().size(), 20);
    }

    void tolerantLoad()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        QVERIFY(testsupport::writeFile(path, kMixedFile));
        SettingsManager s(path);
        QVERIFY(s.load());
        QCOMPARE(s.value("general/theme").toString(), QString("light"));
        QCOMPARE(s.value("general/extra").toInt(), 5);
        QCOMPARE(s.value("general/language").toString(), QString("fr"));
        QCOMPARE(s.value("custom/a").toInt(), 1);
        QCOMPARE(s.value("games").type(), QJsonValue::Undefined);
        QCOMPARE(s.document().value("games").toObject(), SettingsManager::defaults().value("games").toObject());
        QCOMPARE(s.document().value("version"), QJsonValue(1));
        QCOMPARE(s.value("performance/threads"), QJsonValue(0));      // text dropped for a number
        QCOMPARE(s.value("performance/memoryLimitMiB"), QJsonValue(512.5)); // any number is a number
        QCOMPARE(s.value("interface/scalePercent"), QJsonValue(150.5));

        // What came without a default goes back to disk.
        QVERIFY(s.save());
        const QJsonObject saved = QJsonDocument::fromJson(testsupport::readFile(path)).object();
        QCOMPARE(saved.value("custom").toObject().value("a"), QJsonValue(1));
        QCOMPARE(saved.value("general").toObject().value("extra"), QJsonValue(5));
        QCOMPARE(saved.value("version"), QJsonValue(1));

        s.resetToDefaults();
        QCOMPARE(s.value("custom/a").type(), QJsonValue::Undefined);
        QCOMPARE(s.value("general/extra").type(), QJsonValue::Undefined);
        QCOMPARE(s.value("general/theme").toString(), QString("dark"));
    }

    void valueAndSetValueKeys()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        QVERIFY(testsupport::writeFile(path, kMixedFile));
        SettingsManager s(path);
        QVERIFY(s.load());
        struct Case {
            const char* key;
            QJsonValue value;
            bool accepted;
        };
        const Case cases[] = {
            {"general/theme", QJsonValue("light"), true},
            {"general/theme", QJsonValue(true), false},
            {"performance/threads", QJsonValue(8.5), true},
            {"custom/a", QJsonValue(2), false}, // readable, but has no default
            {"general/extra", QJsonValue(6), false},
            {"/theme", QJsonValue("light"), false},
            {"general", QJsonValue("light"), false},
            {"general/theme/x", QJsonValue("light"), false},
            {"", QJsonValue("light"), false},
        };
        for (const Case& c : cases)
            QVERIFY2(s.setValue(c.key, c.value) == c.accepted, c.key);
        QCOMPARE(s.value("custom/a").toInt(), 1);
        QCOMPARE(s.value("general/extra").toInt(), 5); // other keys of the section stay
        QCOMPARE(s.value("general/theme/x").type(), QJsonValue::Undefined);
        QCOMPARE(s.value("version").type(), QJsonValue::Undefined);
        QCOMPARE(s.value("/version").type(), QJsonValue::Undefined);
        QVERIFY(!QFileInfo::exists(path + ".tmp"));
        QCOMPARE(testsupport::readFile(path), kMixedFile); // setValue never saves
    }

    // An unreadable file leaves the defaults in force and stays as it is; the
    // first save keeps it aside as settings.json.bad instead of losing it.
    void unreadableFileIsKeptAside()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        const QByteArray broken = "{\"general\": {\"theme\": \"light\",";
        QVERIFY(testsupport::writeFile(path, broken));
        QVERIFY(testsupport::writeFile(path + ".bad", "older bad"));
        QVERIFY(Logger::instance().open(tmp.filePath("logs"), 1 << 20));
        SettingsManager s(path);
        QString error;
        QVERIFY(!s.load(&error));
        QVERIFY2(error.startsWith(path + " : JSON invalide ("), qPrintable(error));
        QCOMPARE(s.value("advanced/logLevel").toString(), QString("info"));
        QCOMPARE(s.value("general/theme").toString(), QString("dark"));
        QCOMPARE(testsupport::readFile(path), broken);

        QVERIFY(s.setValue("general/theme", "light"));
        QVERIFY(s.save(&error));
        QCOMPARE(testsupport::readFile(path + ".bad"), broken);
        Logger::instance().close();
        QVERIFY(testsupport::readFile(tmp.filePath("logs/launcher.log"))
                    .endsWith(QString("[warning] settings: fichier de paramètres illisible conservé sous %1.bad\n")
                                  .arg(path)
                                  .toUtf8()));
        QCOMPARE(QJsonDocument::fromJson(testsupport::readFile(path)).object().value("general").toObject().value("theme"),
                 QJsonValue("light"));

        // Only once: a later save does not replace the kept file.
        QVERIFY(s.save(&error));
        QCOMPARE(testsupport::readFile(path + ".bad"), broken);
    }

    void topLevelNotAnObject()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        QVERIFY(testsupport::writeFile(path, "[1, 2]"));
        SettingsManager s(path);
        QString error;
        QVERIFY(!s.load(&error));
        QCOMPARE(error, QString("%1 : JSON invalide (le document n'est pas un objet)").arg(path));
    }

    // Two launchers on one data folder: a save lays only the keys its window
    // changed over the file as it is by then, so that neither undoes what the
    // other saved; a reset writes the whole document. While the other holds
    // the lock nothing is written, and the message says why.
    void savesOfTwoLaunchersKeepEachOthers()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        const auto stored = [&](const char* section, const char* key) {
            return QJsonDocument::fromJson(testsupport::readFile(path)).object().value(section).toObject().value(key);
        };
        SettingsManager first(path);
        SettingsManager second(path);
        QVERIFY(first.load());
        QVERIFY(second.load());
        QVERIFY(first.setValue("general/theme", "light"));
        QVERIFY(first.save());
        QVERIFY(second.setValue("advanced/logLevel", "debug"));
        QVERIFY(second.save());
        QCOMPARE(stored("general", "theme"), QJsonValue("light"));
        QCOMPARE(stored("advanced", "logLevel"), QJsonValue("debug"));
        QCOMPARE(second.value("general/theme"), QJsonValue("light"));
        // A key the other set back to the value this one loaded is the other's change.
        QVERIFY(first.setValue("general/theme", "dark"));
        QVERIFY(first.save());
        QCOMPARE(stored("advanced", "logLevel"), QJsonValue("debug"));
        QCOMPARE(stored("general", "theme"), QJsonValue("dark"));

        // Saved by the other since this one's last save, at a value this one never changed.
        QVERIFY(first.setValue("general/notifications", false));
        QVERIFY(first.save());
        second.resetToDefaults();
        QVERIFY(second.save());
        QCOMPARE(stored("general", "notifications"), QJsonValue(true));
        QCOMPARE(stored("advanced", "logLevel"), QJsonValue("info"));
        QCOMPARE(stored("general", "theme"), QJsonValue("dark"));
        QVERIFY(!QFileInfo::exists(paths::settingsLockPath(path)));

        QLockFile held(paths::settingsLockPath(path));
        QVERIFY(held.lock());
        const QByteArray before = testsupport::readFile(path);
        QVERIFY(first.setValue("general/checkUpdates", false));
        QString error;
        QVERIFY(!first.save(&error));
        QCOMPARE(error, QString::fromUtf8("Un autre lanceur enregistre ses paramètres (%1) : rien n'a été écrit. "
                                          "Réessayez dans un instant.")
                            .arg(path));
        QCOMPARE(testsupport::readFile(path), before);
    }

    // Two saves at one moment: another launcher that holds the lock for a
    // moment is waited for, and what this one changed is then saved. A save
    // that must not wait hears at once that the lock is held, and nothing is
    // written.
    void aLockHeldForAMomentIsWaitedFor()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        SettingsManager s(path);
        QVERIFY(s.setValue("general/theme", "light"));
        testsupport::LockHeldElsewhere other(paths::settingsLockPath(path));
        QVERIFY(other.held);
        QString error;
        QCOMPARE(s.trySave(&error, 0), SettingsManager::SaveResult::LockHeld);
        QVERIFY(error.startsWith(QString::fromUtf8("Un autre lanceur enregistre ses paramètres")));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(s.value("general/theme"), QJsonValue("light"));

        // The other lets it go a little later, while this one waits.
        std::thread releaser([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.release();
        });
        const bool saved = s.save(&error);
        releaser.join();
        QVERIFY2(saved, qPrintable(error));
        QCOMPARE(QJsonDocument::fromJson(testsupport::readFile(path)).object().value("general").toObject().value("theme"),
                 QJsonValue("light"));
    }

    // A lock file without a launcher's identity, as one that ended between
    // making it and writing it leaves, is taken over at once once it is more
    // than a moment old; one just made, or held by a process that runs
    // before it wrote its identity, is not.
    void aLockThatNamesNoLauncher_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("heldByARunningProcess");
        QTest::addColumn<bool>("takenAtOnce");
        QTest::newRow("empty, left seconds ago") << QByteArray() << 5 << false << true;
        QTest::newRow("not a lock's text, left seconds ago") << QByteArray("\x01\x02") << 5 << false << true;
        QTest::newRow("empty, made just now") << QByteArray() << 0 << false << false;
        QTest::newRow("empty, held by a running process") << QByteArray() << 5 << true << false;
    }
    void aLockThatNamesNoLauncher()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ageSeconds);
        QFETCH(bool, heldByARunningProcess);
        QFETCH(bool, takenAtOnce);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        const QString lockPath = paths::settingsLockPath(path);
        QVERIFY(testsupport::writeFile(lockPath, content));
        if (ageSeconds > 0)
            QVERIFY(testsupport::backdate(lockPath, ageSeconds));
        // A launcher takes the system's lock on its file before it writes it.
        const int holder = heldByARunningProcess ? ::open(QFile::encodeName(lockPath).constData(), O_RDONLY) : -1;
        QVERIFY(!heldByARunningProcess || ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        const auto letGo = qScopeGuard([holder] {
            if (holder >= 0)
                ::close(holder);
        });

        SettingsManager s(path);
        QVERIFY(s.setValue("general/notifications", false));
        QString error;
        const SettingsManager::SaveResult result = s.trySave(&error, 0);
        QCOMPARE(result, takenAtOnce ? SettingsManager::SaveResult::Saved : SettingsManager::SaveResult::LockHeld);
        QCOMPARE(QFileInfo::exists(path), takenAtOnce);
        if (takenAtOnce) {
            QVERIFY(!QFileInfo::exists(lockPath));
            return;
        }
        QCOMPARE(testsupport::readFile(lockPath), content);
        if (heldByARunningProcess)
            return;
        // Once past the moment a launcher takes to write its identity, it is nobody's.
        QVERIFY2(s.save(&error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(lockPath));
    }

    // A file that another program made unreadable after this one loaded it
    // is kept as settings.json.bad when a save reads it again, and the save
    // writes this document whole.
    void aFileMadeUnreadableSinceTheLoadIsKeptAside()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        SettingsManager s(path);
        QVERIFY(s.setValue("advanced/logLevel", "debug"));
        QVERIFY(s.save());
        const QByteArray broken = "{\"general\": {\"theme\": \"light\",";
        QVERIFY(testsupport::replaceByRename(path, broken));
        QVERIFY(s.setValue("general/notifications", false));
        QString error;
        QVERIFY2(s.save(&error), qPrintable(error));
        QCOMPARE(testsupport::readFile(path + ".bad"), broken);
        const QJsonObject written = QJsonDocument::fromJson(testsupport::readFile(path)).object();
        QCOMPARE(written.value("general").toObject().value("notifications"), QJsonValue(false));
        QCOMPARE(written.value("advanced").toObject().value("logLevel"), QJsonValue("debug"));
    }

    void failedSaveLeavesDocument()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("missing/settings.json");
        SettingsManager s(path);
        QVERIFY(s.setValue("general/theme", "light"));
        QString error;
        QVERIFY(!s.save(&error));
        QVERIFY2(error.startsWith(path + " : "), qPrintable(error));
        QCOMPARE(s.value("general/theme").toString(), QString("light"));
    }

    void threadCount_data()
    {
        QTest::addColumn<QJsonValue>("threads");
        QTest::addColumn<int>("ideal");
        QTest::addColumn<int>("expected");
        QTest::newRow("auto, 1 thread") << QJsonValue(0) << 1 << 1;
        QTest::newRow("auto, 2 threads") << QJsonValue(0) << 2 << 1;
        QTest::newRow("auto, 3 threads") << QJsonValue(0) << 3 << 2;
        QTest::newRow("auto, 8 threads") << QJsonValue(0) << 8 << 7;
        QTest::newRow("auto, 128 threads") << QJsonValue(0) << 128 << 64;
        QTest::newRow("100 asked") << QJsonValue(100) << 8 << 64;
        QTest::newRow("negative") << QJsonValue(-3) << 8 << 7;
        QTest::newRow("explicit 4") << QJsonValue(4) << 16 << 4;
        QTest::newRow("fraction") << QJsonValue(4.5) << 8 << 7;
    }
    void threadCount()
    {
        QFETCH(QJsonValue, threads);
        QFETCH(int, ideal);
        QFETCH(int, expected);
        QCOMPARE(SettingsManager::threadCountFor(threads, ideal), expected);
    }

    void threadCountReadsSetting()
    {
        SettingsManager s("unused");
        QVERIFY(s.setValue("performance/threads", 5));
        QCOMPARE(s.threadCount(), 5);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
