// The translation step, run through the frame with the stand-in translators;
// the steps before it stand in for themselves, the steps after it are real.
#include "core/jsonfile.h"
#include "core/logger.h"
#include "pipeline/decompilepipeline.h"
#include "support/buildsteps.h"
#include "support/bytes.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/ps2disc.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace qvrl;
using namespace testsupport;
using Fixture = testsupport::BuildFixture;

class TestTranslateStep : public QObject {
    Q_OBJECT

    BuildHarness h_;

private slots:
    void initTestCase() { QVRL_SET_UP_BUILD_HARNESS(h_); }

    void translationOutputsMissing_data()
    {
        QTest::addColumn<QByteArray>("failSwitch");
        QTest::newRow("no image") << QByteArray("no-image");
        QTest::newRow("no report") << QByteArray("no-report");
    }

    // A translation without its image or report changes nothing in source/.
    void translationOutputsMissing()
    {
        QFETCH(QByteArray, failSwitch);
        Fixture f = h_.built();
        const QStringList before = QDir(f.path("source")).entryList(QDir::Files, QDir::Name);
        QVERIFY(f.forget("translate"));
        PipelineResult r;
        {
            EnvGuard guard("PS2_MORVEK_FAIL", failSwitch.constData());
            r = h_.decompile(f);
        }
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("la traduction n'a pas produit image.bin / recomp.json"));
        QCOMPARE(QDir(f.path("source")).entryList(QDir::Files, QDir::Name), before);
        QVERIFY(QFileInfo::exists(f.temporary() + "/module.c")); // left for a look
        QVERIFY(!f.step("translate").value("done").toBool());
    }

    // Extra files are moved and listed; sub-folders go with the temporary folder.
    // A second translation puts the first one's source/ aside, once.
    void translationMovesEveryPlainFile()
    {
        Fixture f(h_.disc);
        const QString tmpOf = "$(dirname \"$5\")";
        WrappedTools wrapped(h_.tools, QStringLiteral("echo extra > %1/notes.txt\nmkdir %1/sous\necho x > %1/sous/y.c\n"
                                                    "echo cachée > %1/.cache\n")
                                         .arg(tmpOf));
        QVERIFY(h_.decompile(f, wrapped.tools).status == PipelineStatus::Succeeded);
        const QJsonObject sources = f.step("translate").value("sources").toObject();
        QVERIFY(sources.contains("notes.txt"));
        QCOMPARE(sources.value("notes.txt").toString(), hexOf("extra\n"));
        QVERIFY(!sources.contains("sous") && !sources.contains("y.c") && !sources.contains(".cache"));
        QVERIFY(QFileInfo(f.path("source/notes.txt")).isFile());
        QVERIFY(!QFileInfo::exists(f.path("source/sous")));
        QVERIFY(!QFileInfo::exists(f.temporary()));

        const QByteArray oldModule = readFile(f.path("source/module.c"));
        QVERIFY(f.forget("translate"));
        f.reports.clear();
        const PipelineResult second = h_.decompile(f, h_.tools);
        QVERIFY2(second.status == PipelineStatus::Succeeded, qPrintable(second.message));
        const QStringList backups = QDir(f.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(backups.size(), 1);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(f.id) + "-source-\\d{8}-\\d{6}$")
                     .match(backups.first())
                     .hasMatch(),
                 qPrintable(backups.first()));
        const QString backup = f.backups() + "/" + backups.first();
        QCOMPARE(second.warnings, QStringList{QStringLiteral("ancien dossier source/ conservé dans %1").arg(backup)});
        QCOMPARE(readFile(backup + "/module.c"), oldModule);
        QVERIFY(QFileInfo::exists(backup + "/notes.txt"));
        QVERIFY(!QFileInfo::exists(f.path("source/notes.txt")));
        QVERIFY(!f.step("translate").value("sources").toObject().contains("notes.txt"));

        // A third one within the same second still finds a place for the second's.
        QVERIFY(f.forget("translate"));
        const PipelineResult third = h_.decompile(f, h_.tools);
        QVERIFY2(third.status == PipelineStatus::Succeeded, qPrintable(third.message));
        QCOMPARE(QDir(f.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    }

    // A source/ that a stopped translation was filling (its record written,
    // not done) is emptied without a backup while it holds only what that
    // record lists; once something in it is not the translators' own, it is
    // a user's folder again and kept in the backups.
    void sourceLeftByAnUnrecordedTranslation_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("backedUp");
        QTest::newRow("every file, as moved") << "none" << false;
        QTest::newRow("half-filled") << "remove" << false;
        QTest::newRow("a file of the user's added") << "add" << true;
        QTest::newRow("a moved file edited") << "edit" << true;
        QTest::newRow("recorded as done") << "done" << true;
    }
    void sourceLeftByAnUnrecordedTranslation()
    {
        QFETCH(QString, change);
        QFETCH(bool, backedUp);
        Fixture f = h_.built();
        QJsonObject manifest = f.manifest();
        QJsonObject steps = manifest.value("steps").toObject();
        QJsonObject record = steps.value("translate").toObject();
        for (const char* key : {"finished", "seconds"})
            record.remove(QLatin1String(key));
        record.insert("done", change == "done");
        steps.insert("translate", record);
        manifest.insert("steps", steps);
        QVERIFY(writeJsonObject(f.path("manifest.json"), manifest));
        if (change == "remove")
            QVERIFY(QFile::remove(f.path("source/vu1.json")) && QFile::remove(f.path("source/recomp.json")));
        else if (change == "add")
            QVERIFY(writeFile(f.path("source/notes.txt"), "à moi"));
        else if (change == "edit")
            QVERIFY(writeFile(f.path("source/module.c"), readFile(f.path("source/module.c")) + "/* à moi */\n"));
        else if (change == "done") // a recorded translation done again, one of its outputs gone
            QVERIFY(QFile::remove(f.path("source/vu1.c")));

        const PipelineResult r = h_.decompile(f);
        QVERIFY2(r.status == PipelineStatus::Succeeded, qPrintable(r.message));
        const QStringList backups = QDir(f.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(backups.size(), backedUp ? 1 : 0);
        QCOMPARE(r.warnings.size(), backedUp ? 1 : 0);
        QCOMPARE(QDir(f.path("source")).entryList(QDir::Files, QDir::Name),
                 f.step("translate").value("sources").toObject().keys());
        QVERIFY(f.step("translate").value("done").toBool());
    }

    // One translator ends, the other fails: the progress names the finished
    // one, the run fails with the runner's text and source/ stays empty.
    void translatorFails()
    {
        Fixture f(h_.disc);
        EnvGuard fail("PS2_VUMORVEK_FAIL", "exit:3");
        EnvGuard delay("PS2_VUMORVEK_DELAY_MS", "300");
        const PipelineResult r = h_.decompile(f);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QVERIFY2(r.message.startsWith("traduction des microprogrammes VU1 (ps2-vumorvek) : échec (code 3)"),
                 qPrintable(r.message));
        const auto half = std::find_if(f.reports.begin(), f.reports.end(),
                                       [](const PipelineProgress& p) { return p.step == 5 && p.filesDone == 1; });
        QVERIFY(half != f.reports.end());
        QCOMPARE(half->stepFraction, 0.5);
        QCOMPARE(half->filesTotal, 2);
        QCOMPARE(half->detail, QStringLiteral("traduction du code EE (ps2-morvek) : terminé"));
        QVERIFY(QDir(f.path("source")).isEmpty());
        QVERIFY(!f.step("translate").value("done").toBool());
    }

    // The source folder turned into a file while the translators ran: the
    // first output cannot be placed, and every output stays where it was made.
    void outputThatCannotBePlaced()
    {
        Fixture f(h_.disc);
        WrappedTools wrapped(h_.tools, QStringLiteral("rm -rf '%1' && echo fichier > '%1'\n").arg(f.path("source")));
        const PipelineResult r = h_.decompile(f, wrapped.tools);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("impossible de placer image.bin dans source/"));
        QVERIFY(QFileInfo(f.temporary() + "/image.bin").isFile());
        QVERIFY(QFileInfo(f.temporary() + "/recomp.json").isFile());
        QVERIFY(!f.step("translate").value("done").toBool());
    }

    // A folder the step must make or fill is a file: the step fails with the
    // folder's name, and the source folder keeps what it held.
    void foldersThatCannotBeMade_data()
    {
        QTest::addColumn<bool>("translatedBefore");
        QTest::addColumn<QString>("blocked"); // under the data root
        QTest::addColumn<QString>("message");
        QTest::newRow("temporary folder") << false << "Library/Temporary" << "impossible de créer %1";
        QTest::newRow("backups folder") << true << "Library/Backups" << "impossible de mettre de côté %1";
    }

    void foldersThatCannotBeMade()
    {
        QFETCH(bool, translatedBefore);
        QFETCH(QString, blocked);
        QFETCH(QString, message);
        Fixture f = translatedBefore ? h_.built() : Fixture(h_.disc);
        if (translatedBefore)
            QVERIFY(f.forget("translate"));
        const QString block = f.root + "/" + blocked;
        QDir(block).removeRecursively();
        QVERIFY(writeFile(block, "pas un dossier"));
        const QStringList before = QDir(f.path("source")).entryList(QDir::Files, QDir::Name);

        const PipelineResult r = h_.decompile(f);
        QCOMPARE(r.status, PipelineStatus::Failed);
        QCOMPARE(r.message, message.arg(translatedBefore ? f.path("source") : f.temporary()));
        QCOMPARE(QDir(f.path("source")).entryList(QDir::Files, QDir::Name), before);
        QVERIFY(!f.step("translate").value("done").toBool());
        if (translatedBefore) // what the translators made waits for the next run
            QVERIFY(QFileInfo(f.temporary() + "/image.bin").isFile());
    }
};

QTEST_GUILESS_MAIN(TestTranslateStep)
#include "tst_translatestep.moc"
