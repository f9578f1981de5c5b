// From a test disc to a running game: the disc is registered and decompiled
// with the stand-in tools, the start is prepared, and the runner is started as
// a child process exactly as the plan says.
#include "core/catalogue.h"
#include "core/toolset.h"
#include "mods/runtime/inflate.h"
#include "pipeline/gamelauncher.h"
#include "support/afsimage.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/gamestart.h"
#include "support/isotools.h"
#include "support/modfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <vector>

using namespace qvrl;
using testsupport::readFile;

// Drives a small made-up disc through the whole chain and judges the result by the runner's exit
// code, its log and the frame it leaves as last.ppm. The tools are looked up once, and each test
// then gets a new, empty data folder. A test first obtains a project, then writes the mods or
// settings it needs into the data folder, because GameLauncher::prepare turns that folder's state
// into a plan. testsupport::startGame runs the plan, and the log named by the plan is read
// afterwards. The checks depend on the exact wording of the runner's log lines.
class TestGameStart : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    // The data folder handed to GameLauncher. It is a subfolder of tmp_, so the disc image and
    // scratch files can lie beside it without being part of the launcher's data.
    QString root_;
    ToolSet tools_;

    // A decompiled project for a disc whose boot file is boot, with the extra
    // files; empty when the test has failed or been skipped.
    std::optional<Project> decompiled(const QString& boot, const QList<testsupport::TreeFile>& extraFiles = {})
    {
        testsupport::Ps2Disc disc;
        disc.boot = boot;
        disc.extraFiles = extraFiles;
        QString error;
        bool skipped = false;
        const std::optional<Project> project =
            testsupport::decompiledProject(root_, tools_, tmp_->path() + "/disc.iso", disc, &error, &skipped);
        // qSkip and qFail are called directly because the QSKIP and QFAIL macros contain a bare
        // return, which does not compile in a function with a return value. By default they only
        // record the outcome and execution goes on, so a caller has to test the result and return
        // by itself.
        if (!project && skipped)
            QTest::qSkip(qPrintable(error), __FILE__, __LINE__);
        else if (!project)
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return project;
    }

private slots:
    void initTestCase()
    {
        QString error;
        tools_ = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
        // When initTestCase fails, Qt Test runs none of the test functions, so they can rely on
        // tools_ being filled.
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        // Qt Test calls init before each test function. Assigning the new folder destroys the
        // previous QTemporaryDir, which deletes that test's files, so nothing carries over from
        // one test to the next.
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        root_ = tmp_->path() + "/data";
        QVERIFY(QDir().mkpath(root_));
    }

    // Once from the catalogue's version folder, once from the workspace, as a
    // launch without a catalogue entry does.
    void decompiledDiscStarts()
    {
        // The guard is a local object made before the project, so it is in force while the disc is
        // processed and during both starts.
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        const std::optional<Project> project = decompiled("SLUS_211.87");
        if (!project)
            return;
        QCOMPARE(project->state, ProjectState::Decompiled);

        struct Case {
            QList<GameVersion> catalogue;
            QString folder;
        };
        // Both cases start the same project. With the catalogue the plan must name QVR1/USA as its
        // folder, and with an empty catalogue the folder must be empty too.
        for (const Case& c : {Case{loadCatalogue(), "QVR1/USA"}, Case{{}, ""}}) {
            const LaunchPlan plan = GameLauncher(root_, tools_, c.catalogue).prepare(*project);
            QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
            QCOMPARE(plan.versionFolder, c.folder);
            const QString runDir = c.folder.isEmpty() ? project->workspace : root_ + "/" + c.folder;
            // The image lies directly in the version folder, as in QVR1/USA/image.bin, but under
            // source in the workspace. QStringList::value gives an empty string for a missing
            // argument, so a short list fails the comparison instead of reading out of range.
            QCOMPARE(plan.arguments.value(0), runDir + (c.folder.isEmpty() ? "/source" : "") + "/image.bin");
            // Without a catalogue entry the frame goes to the data folder, not the workspace. The
            // two cases therefore use different files, and a frame left by the first cannot
            // satisfy the second.
            const QString lastPpm = (c.folder.isEmpty() ? root_ : runDir) + "/last.ppm";
            QCOMPARE(plan.arguments.value(2), lastPpm);

            const int code = testsupport::startGame(plan);
            // Read before the exit code is checked, so that a failed start reports the runner's
            // own log.
            const QByteArray log = readFile(plan.logPath);
            QVERIFY2(code == 0, log.constData());
            const QByteArray frame = readFile(lastPpm);
            QVERIFY2(frame.startsWith("P6\n160 120\n255\n"), log.constData());
            // The header takes 3 + 8 + 4 = 15 bytes and the pixels 160 x 120 x 3 = 57600, so a
            // complete frame has 57615 bytes.
            QCOMPARE(frame.size(), qsizetype(15 + 160 * 120 * 3));
            // The library that ran is the one of the folder the game runs from.
            const QString gameLib = c.folder.isEmpty() ? project->workspace + "/build/game.dll" : runDir + "/game.dll";
            QVERIFY2(log.contains(("PS2_RUNNER_GAMELIB=" + gameLib).toUtf8()), log.constData());
        }
    }

    // The mods folder and mods.ini of the data folder reach the runner through
    // the plan, with the disc's serial choosing the mods made for it.
    void modsReachTheRunner()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        const std::optional<Project> project = decompiled("SLUS_211.87");
        if (!project)
            return;
        // The serial goes into the first mod's JSON below; an empty one would leave that mod made
        // for no particular disc and the test without its point.
        QVERIFY(!project->serial.isEmpty());
        // Both mods carry the same patch and are switched on in mods.ini, so the game they name is
        // what separates them.
        const QByteArray patch = "\"patches\":[{\"address\":64,\"value\":1}]";
        QVERIFY(QDir().mkpath(root_ + "/mods/this"));
        QVERIFY(QDir().mkpath(root_ + "/mods/other"));
        QVERIFY(testsupport::writeFile(root_ + "/mods/this/mod.json",
                                       "{\"format\":1,\"id\":\"for.this\",\"name\":\"a\",\"game\":\"" +
                                           project->serial.toUtf8() + "\"," + patch + "}"));
        QVERIFY(testsupport::writeFile(root_ + "/mods/other/mod.json",
                                       "{\"format\":1,\"id\":\"for.other\",\"name\":\"b\",\"game\":\"SLES-00000\"," +
                                           patch + "}"));
        QVERIFY(testsupport::writeFile(root_ + "/mods.ini", "for.other=1\nfor.this=1\n"));

        const LaunchPlan plan = GameLauncher(root_, tools_, {}).prepare(*project);
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
        QCOMPARE(testsupport::startGame(plan), 0);
        const QByteArray log = readFile(plan.logPath);
        // The lines are looked for one by one, so their order in the log is not tested. The single
        // patch is expected to be written twice, once before the entry and once after it.
        for (const QByteArray& line : {QByteArray("ps2-kindra: mod for.other: on, made for SLES-00000, left out\n"),
                                      QByteArray("ps2-kindra: mod for.this: on, 1 patches\n"),
                                      QByteArray("ps2-kindra: mods: 1 of 2 on for this game\n"),
                                      QByteArray("ps2-kindra: mod patches before the entry: 1 writes\n"),
                                      QByteArray("ps2-kindra: mod patches after the entry: 1 writes\n")})
            QVERIFY2(log.contains(line), log.constData());
    }

    // Mods replace entries of an archive on the disc: two the same entry, one
    // with a file larger than its entry's room, one with a file it lacks. The
    // runner lays them over the disc from the lowest priority up, refuses the
    // two others, and the archive the game reads is the one rebuilt with the
    // highest's file in place.
    void modsReplaceDiscFiles()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        // The sizes set up the cases below. Entry 0 holds 3000 bytes yet must take a 4096-byte
        // file, so room is not the same as the length of the data. Entry 1 fills its 2048 bytes
        // exactly, so 2049 is the smallest file that must be refused.
        const std::vector<std::uint8_t> archive = testsupport::makeAfs(
            {{std::vector<std::uint8_t>(3000, 1), ""}, {std::vector<std::uint8_t>(2048, 2), ""},
             {std::vector<std::uint8_t>(500, 3), ""}},
            false, 2048);
        const QByteArray archiveBytes(reinterpret_cast<const char*>(archive.data()), qsizetype(archive.size()));
        const std::optional<Project> project = decompiled("SLUS_211.87", {{"DATA/MAIN.AFS", archiveBytes}});
        if (!project)
            return;

        const QByteArray low = "the lowest priority's entry 0";
        QByteArray high(4096, '\0');
        // The values run 7, 38, 69 and so on modulo 256. As 31 is odd, they repeat only after 256
        // bytes, so a shifted or cut copy is very likely to change the checksum.
        for (int i = 0; i < high.size(); ++i)
            high[i] = char(i * 31 + 7);
        const QString mods = root_ + "/mods";
        struct Mod {
            QString id;
            std::uint32_t entry;
            QString file;
            QByteArray data;
        };
        for (const Mod& m : {Mod{"low", 0, "a.bin", low}, Mod{"high", 0, "data/b.bin", high},
                             Mod{"big", 1, "c.bin", QByteArray(2049, 'b')}, Mod{"gone", 2, "gone.bin", {}}}) {
            // Each arg call fills the lowest-numbered marker still present, wherever it occurs, so
            // the id lands in both %1 places and the calls must stay in the order id, entry, file.
            const QByteArray json = QStringLiteral(R"({"format": 1, "id": "%1", "name": "%1", "scope": "game",
 "enabled_by_default": true, "files": [{"archive": "/DATA/MAIN.AFS", "entry": %2, "file": "%3"}]})")
                                        .arg(m.id)
                                        .arg(m.entry)
                                        .arg(m.file)
                                        .toUtf8();
            QList<testsupport::TreeFile> files = {{"mod.json", json}};
            // Only the mod named gone has null data. Its mod.json still names gone.bin, but the
            // file is not written, which gives the runner something it cannot read.
            if (!m.data.isNull())
                files.append({m.file, m.data});
            QVERIFY(testsupport::writeTree(mods + "/" + m.id, files));
        }
        // The highest priority stands first. Since high is listed before low and also sorts before
        // it by name, finding low first in the log shows that the list is applied from its end
        // upwards.
        QVERIFY(testsupport::writeFile(root_ + "/mods.ini",
                                       testsupport::modsIniHeader() + "high=1\nbig=1\nlow=1\ngone=1\n"));

        const LaunchPlan plan = GameLauncher(root_, tools_, {}).prepare(*project);
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
        const int code = testsupport::startGame(plan);
        const QByteArray log = readFile(plan.logPath);
        // The refused file and the unreadable one must not keep the game from starting.
        QVERIFY2(code == 0, log.constData());

        const qsizetype lowAt = log.indexOf("mod low: /DATA/MAIN.AFS entry 0 replaced by a.bin (29 bytes)\n");
        const qsizetype highAt = log.indexOf("mod high: /DATA/MAIN.AFS entry 0 replaced by data/b.bin (4096 bytes)\n");
        // indexOf gives -1 for a missing line, so the two conditions together prove that both
        // lines exist and that high came after low.
        QVERIFY2(lowAt >= 0 && highAt > lowAt, log.constData());
        QVERIFY2(log.contains("mod big: /DATA/MAIN.AFS entry 1 refused: /DATA/MAIN.AFS entry 1: 2049 bytes, the "
                              "original's room is 2048 bytes (a larger file is not supported)\n"),
                 log.constData());
        QVERIFY2(log.contains("mod gone: /DATA/MAIN.AFS entry 2: gone.bin cannot be read\n"), log.constData());
        // Built from the untouched archive with only high's bytes in entry 0, so any remnant of
        // low, big or gone in the runner's archive changes the checksum.
        const std::vector<std::uint8_t> expected =
            testsupport::withEntryReplaced(archive, 0, std::vector<std::uint8_t>(high.begin(), high.end()));
        // Padded to eight digits with zeros, as a checksum such as 0x00ab12cd would otherwise lose
        // its leading digits and not match the log.
        const QString crc = QStringLiteral("%1").arg(crc32_update(0, expected.data(), expected.size()), 8, 16,
                                                     QLatin1Char('0'));
        QVERIFY2(log.contains(QStringLiteral("disc archive /DATA/MAIN.AFS: %1 bytes, CRC-32 %2\n")
                                  .arg(expected.size())
                                  .arg(crc)
                                  .toUtf8()),
                 log.constData());
    }

    // A texture dumped at one start, changed and zipped as the launcher's
    // pack, replaces the game's own at the next start.
    void packReplacesDumpedTexture()
    {
        EnvGuard noFailure("PS2_KINDRA_FAIL", nullptr);
        EnvGuard noExport("PS2_RUNNER_TEXTURE_EXPORT", nullptr);
        EnvGuard noPack("PS2_RUNNER_TEXTURE_PACK", nullptr);
        const std::optional<Project> project = decompiled("SLUS_211.87");
        if (!project)
            return;
        // One launcher serves both starts, so prepare has to take up the launcher.ini that is
        // rewritten between them.
        const GameLauncher launcher(root_, tools_, {});
        const QString lastPpm = root_ + "/last.ppm";

        QVERIFY(testsupport::writeFile(root_ + "/launcher.ini", "export_textures=1\n"));
        const LaunchPlan dumping = launcher.prepare(*project);
        QVERIFY2(dumping.error.isEmpty(), qPrintable(dumping.error));
        QCOMPARE(testsupport::startGame(dumping), 0);
        const QByteArray firstLog = readFile(dumping.logPath);
        const QStringList dumps = QDir(root_ + "/textures").entryList(QDir::Files);
        // A name is 16 characters of hash plus the 4 of .png. The count is tested first, so
        // dumps[0] is not touched when the list is empty.
        QVERIFY2(dumps.size() == 1 && dumps[0].size() == 20 && dumps[0].endsWith(".png"), firstLog.constData());
        const QString hash = dumps[0].left(16);
        QVERIFY2(firstLog.contains(("ps2-kindra: texture " + hash + " dumped to " + root_ + "/textures/" + dumps[0])
                                       .toUtf8()),
                 firstLog.constData());
        // Must be read before the second start, which writes its frame to the same path.
        const QByteArray original = readFile(lastPpm);
        QCOMPARE(original.size(), qsizetype(15 + 160 * 120 * 3));

        // A magenta square drawn by ImageMagick over the dumped picture.
        const QString work = tmp_->path() + "/pack";
        QVERIFY(QDir().mkpath(work));
        QString error;
        // The rectangle includes both corners, so it covers 16 x 16 pixels. The output keeps the
        // dumped file's name, since the hash in it ties the picture to its texture.
        QVERIFY2(testsupport::runTool("convert", {root_ + "/textures/" + dumps[0], "-fill", "#ff00ff", "-draw",
                                                  "rectangle 8,8 23,23", "png32:" + work + "/" + dumps[0]},
                                      nullptr, &error),
                 qPrintable(error));
        QVERIFY(QDir().mkpath(root_ + "/mods"));
        // Run from the work folder so that the archive stores the bare file name and no leading
        // path.
        QVERIFY2(testsupport::runTool("zip", {"-q", "-X", root_ + "/mods/hd.zip", dumps[0]}, nullptr, &error, 60000,
                                      work),
                 qPrintable(error));
        QVERIFY(testsupport::writeFile(root_ + "/launcher.ini", "pack=hd.zip\n"));

        const LaunchPlan replacing = launcher.prepare(*project);
        QVERIFY2(replacing.error.isEmpty(), qPrintable(replacing.error));
        // The settings give only the file name; the plan must turn it into the full path in the
        // mods folder.
        QCOMPARE(replacing.environment.value("PS2_RUNNER_TEXTURE_PACK"), root_ + "/mods/hd.zip");
        QCOMPARE(testsupport::startGame(replacing), 0);
        const QByteArray log = readFile(replacing.logPath);
        QVERIFY2(log.contains(("ps2-kindra: texture " + hash + " replaced by the texture pack's 64x64 picture\n")
                                  .toUtf8()),
                 log.constData());
        QVERIFY2(!log.contains("dumped to"), log.constData());
        const QByteArray frame = readFile(lastPpm);
        QCOMPARE(frame.size(), original.size());
        int magenta = 0, changedOutside = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                // Pixel (8, 8) starts at 15 + (8 x 160 + 8) x 3 = 3879. The last pixel starts at
                // 57612 and ends exactly at the size checked above.
                const qsizetype at = 15 + (qsizetype(y) * 160 + x) * 3;
                // The same coordinates as in the drawn rectangle, because the texture is expected
                // at the frame's top left corner without scaling.
                const bool inSquare = x >= 8 && x <= 23 && y >= 8 && y <= 23;
                if (inSquare)
                    magenta += frame.mid(at, 3) == QByteArray("\xff\x00\xff", 3);
                else
                    changedOutside += frame.mid(at, 3) != original.mid(at, 3);
            }
        QCOMPARE(magenta, 16 * 16);
        QCOMPARE(changedOutside, 0);
    }
};

// Supplies a main without a GUI application. The moc file is included after it because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGameStart)
#include "tst_gamestart.moc"
