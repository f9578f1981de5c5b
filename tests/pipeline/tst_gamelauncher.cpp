// Preparing the game runner's start for projects laid out by hand in a
// temporary data folder.
#include "pipeline/gamelauncher.h"

#include "support/builtproject.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/workgate.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace qvrl;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
// Handed to makeBuiltProject for each project built here; no test in this class compares it.
const QString kSha = "0123456789ab0000000000000000000000000000000000000000000000000001";
// Expected display.ini, byte for byte, when prepare finds no such file and SteamDeck is anything
// but "1". Comparisons are on raw bytes, so key order and the final newline count too.
const QByteArray kDesktop = "window = 1440x1080\nfullscreen = 0\nfilter = sharp\ninteger_scale = 0\n";
// Same keys as the desktop preset; the window size and the fullscreen flag are what differ.
const QByteArray kHandheld = "window = 1280x800\nfullscreen = 1\nfilter = sharp\ninteger_scale = 0\n";

// Catalogue entry where just the serial, folder, window title and legacy flag vary. The fixed
// title is the same text a built project shows when no entry matches, so a test that must see the
// entry's influence on the title passes a windowTitle.
GameVersion entry(const QString& serial, const QString& folder, const QString& windowTitle = QString(),
                  bool legacyData = false)
{
    GameVersion v;
    v.serial = serial;
    v.gameId = "qvr1";
    v.title = "Quorvane Tessarok";
    v.platform = "ps2";
    v.support = GameSupport::Playable;
    v.folder = folder;
    v.windowTitle = windowTitle;
    v.legacyData = legacyData;
    return v;
}
} // namespace

// Each test lays out a project under a fresh data root, asks GameLauncher for a LaunchPlan and
// inspects the plan and the files prepare left behind. The plan is never executed, so the program
// and the game files can be placeholders. Tests share nothing but the members below, which init
// rebuilds before each test function and each data row.
class TestGameLauncher : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    // Data root given to the launcher. It is a subfolder of the temporary directory, so the tools
    // folder sits beside it and not inside it.
    QString root_;
    // Reset by init, which fills in root and binDir and leaves the other fields at their defaults.
    ToolSet tools_;
    // The variables the runner receives must not leak in from the test's own
    // environment.
    std::vector<std::unique_ptr<EnvGuard>> env_;

    Project built(const QString& serial = "SLES-12345")
    {
        Project p = testsupport::makeBuiltProject(root_, serial, kSha);
        // QVERIFY expands to a plain return on failure, which does not compile in a function that
        // returns a Project, hence the lambda. A failure is recorded but leaves only the lambda,
        // so the calling test carries on with a project whose id is empty.
        [&] { QVERIFY(!p.id.isEmpty()); }();
        return p;
    }
    // Builds a new launcher on each call, so between two calls in one test only the disk and the
    // environment carry anything over. With the default empty catalogue no version can match and
    // the plan runs from the workspace.
    LaunchPlan prepare(const Project& p, const QList<GameVersion>& catalogue = {}) const
    {
        return GameLauncher(root_, tools_, catalogue).prepare(p);
    }

private slots:
    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which deletes its folder from
        // disk.
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        root_ = tmp_->path() + "/data";
        QVERIFY(QDir().mkpath(root_));
        tools_ = ToolSet();
        tools_.root = tmp_->path() + "/tools";
        tools_.binDir = tools_.root + "/bin";
        QVERIFY(QDir().mkpath(tools_.binDir));
        // Old guards must go before new ones are made, otherwise the two sets would overlap on the
        // same variables.
        env_.clear();
        // A null value unsets the variable. For example, PS2_RUNNER_THREADS=4 in the developer's
        // shell would be kept by prepare, and the test expecting the default "1" would fail.
        for (const char* name : {"SteamDeck", "PS2_RUNNER_ISO", "PS2_RUNNER_TITLE", "PS2_RUNNER_THREADS",
                                 "PS2_VK_HARDWARE", "PS2_RUNNER_HOLD", "PS2_RUNNER_PAD_DB",
                                 "PS2_RUNNER_PAD_DB_USER", "PS2_RUNNER_PAD", "PS2_RUNNER_TEXTURE_PACK",
                                 "PS2_RUNNER_MODS_DIR", "PS2_RUNNER_MODS_STATE", "PS2_RUNNER_TEXTURE_EXPORT"})
            env_.push_back(std::make_unique<EnvGuard>(name, nullptr));
    }
    // Qt Test calls this after a failed test as well, so the guards end before the next init. The
    // temporary folder stays until init replaces it or the test object is destroyed.
    void cleanup() { env_.clear(); }

    void refusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error"); // %1: data root, %2: workspace, %4: project id
        // The rows fill in %3 on a copy, because replace changes the string in place. The other
        // markers stay until refusals knows the real paths.
        const QString missing = "Fichier du jeu manquant : %2/%3. Relancez DÉCOMPILER pour le reconstruire.";
        QTest::newRow("registered") << "registered" << "Ce projet n'est pas décompilé : cliquez sur DÉCOMPILER d'abord.";
        QTest::newRow("interrupted") << "decompiling" << "Ce projet n'est pas décompilé : cliquez sur DÉCOMPILER d'abord.";
        QTest::newRow("failed") << "failed" << "Ce projet n'est pas décompilé : cliquez sur DÉCOMPILER d'abord.";
        QTest::newRow("image gone") << "iso" << "ISO introuvable : %1/discs/%4.iso";
        // The image is replaced by a symbolic link to itself: the name exists, but following it
        // fails with ELOOP. This separates "unreadable" from "gone". The reason is taken from
        // strerror at run time, so the row follows the platform's wording.
        QTest::newRow("image there but unreadable")
            << "loop"
            << "ISO illisible : %1/discs/%4.iso\nLe fichier ne peut pas être lu (" + QString::fromLocal8Bit(std::strerror(ELOOP)) + ").";
        // Both files are removed, yet the message must name game.dll: the library is checked
        // before the report.
        QTest::newRow("no game.dll (and no report)") << "game.dll" << QString(missing).replace("%3", "build/game.dll");
        // Existing under the right name is not enough; a folder there counts as a missing file.
        QTest::newRow("image.bin is a folder") << "image.bin" << QString(missing).replace("%3", "source/image.bin");
        QTest::newRow("no recomp.json") << "recomp.json" << QString(missing).replace("%3", "source/recomp.json");
        QTest::newRow("no entry") << "no entry" << "Rapport de traduction illisible : %2/source/recomp.json";
        // "0010000" has 7 digits where the accepted "00100008" has 8, so the length is checked and
        // no zero is added.
        QTest::newRow("entry of 7 digits") << "short entry" << "Rapport de traduction illisible : %2/source/recomp.json";
        // The entry in this report is valid; the 5 MiB of padding alone puts it over the 4 MiB
        // limit.
        QTest::newRow("report over 4 MiB") << "huge" << "Rapport de traduction illisible : %2/source/recomp.json";
    }
    // Applies one fault to an otherwise complete project. A fault name that matches no branch
    // leaves the project intact, so prepare reports no error and the row fails instead of passing
    // unnoticed.
    void refusals()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        Project p = built();
        const QString recomp = p.workspace + "/source/recomp.json";
        if (fault == "registered")
            p.state = ProjectState::Registered;
        else if (fault == "decompiling")
            p.state = ProjectState::Decompiling;
        else if (fault == "failed")
            p.state = ProjectState::Failed;
        else if (fault == "iso")
            QVERIFY(QFile::remove(p.isoPath));
        else if (fault == "loop")
            QVERIFY(QFile::remove(p.isoPath) && QFile::link(p.isoPath, p.isoPath));
        else if (fault == "game.dll")
            QVERIFY(QFile::remove(p.workspace + "/build/game.dll") && QFile::remove(recomp));
        else if (fault == "image.bin")
            QVERIFY(QFile::remove(p.workspace + "/source/image.bin") && QDir().mkpath(p.workspace + "/source/image.bin"));
        else if (fault == "recomp.json")
            QVERIFY(QFile::remove(recomp));
        else if (fault == "no entry")
            QVERIFY(writeFile(recomp, "{\"functions\": 3}"));
        else if (fault == "short entry")
            QVERIFY(writeFile(recomp, "{\"entry\": \"0010000\"}"));
        else if (fault == "huge")
            QVERIFY(writeFile(recomp, "{\"entry\": \"00100008\", \"pad\": \"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}"));

        const LaunchPlan plan = prepare(p);
        QCOMPARE(plan.error, error.replace("%1", root_).replace("%2", p.workspace).replace("%4", p.id));
        QVERIFY(plan.program.isEmpty());
        QVERIFY(plan.arguments.isEmpty());
        // A refusal must come before anything is written: the same call on a healthy project would
        // have created this file.
        QVERIFY(!QFileInfo::exists(root_ + "/display.ini"));
    }

    // The window's thread prepares the start: it asks whether the image may
    // be read and never opens it (the game runner does, and says so if it
    // cannot).
    void imageIsNeverOpened()
    {
        const Project p = built();
        // In place before prepare runs, so that an opening during the preparation is noticed.
        testsupport::WorkGate gate(p.isoPath);
        const LaunchPlan plan = prepare(p, {entry("SLES-12345", "QVR1/EUR")});
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
        // No waiting time is needed, since prepare has already returned. A false result alone does
        // not say why, so the next check requires the reason to be that nobody opened the file.
        QVERIFY(!gate.waitHeld(0));
        QVERIFY2(gate.failure().startsWith("no thread opened "), qPrintable(gate.failure()));
    }

    // The catalogue holds one version, but its serial is not the project's, so neither its folder
    // nor its title "Autre titre" may show up in the plan.
    void withoutVersionRunsFromTheWorkspace()
    {
        const Project p = built("SLUS-99999");
        const QList<GameVersion> catalogue = {entry("SLES-12345", "QVR1/EUR", "Autre titre")};
        const LaunchPlan plan = prepare(p, catalogue);
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));

        QCOMPARE(plan.program, tools_.binDir + "/ps2-kindra");
        // Positional arguments, so their order is part of the contract: the image, the entry read
        // from recomp.json, then last.ppm in the data root.
        QCOMPARE(plan.arguments,
                 QStringList({p.workspace + "/source/image.bin", "00100008", root_ + "/last.ppm"}));
        QCOMPARE(plan.logPath, p.workspace + "/logs/game.log");
        QVERIFY(plan.versionFolder.isEmpty());

        const QProcessEnvironment& env = plan.environment;
        QCOMPARE(env.value("PS2_RUNNER_ISO"), p.isoPath);
        QCOMPARE(env.value("PS2_RUNNER_GAMELIB"), p.workspace + "/build/game.dll");
        QCOMPARE(env.value("PS2_RUNNER_MC_DIR"), root_ + "/save");
        QCOMPARE(env.value("PS2_RUNNER_DISPLAY"), root_ + "/display.ini");
        QCOMPARE(env.value("PS2_RUNNER_TEXTURE_USAGE"), root_ + "/texture-usage.txt");
        QCOMPARE(env.value("PS2_RUNNER_TITLE"), "Quorvane Tessarok");
        // This value and the next two are defaults, present because init unset the variables;
        // inheritedEnvironment covers the case where they are already set.
        QCOMPARE(env.value("PS2_RUNNER_THREADS"), "1");
        QCOMPARE(env.value("PS2_VK_HARDWARE"), "1");
        QCOMPARE(env.value("PS2_RUNNER_HOLD"), "0");
        QCOMPARE(env.value("PS2_RUNNER_GAME_ID"), "SLUS-99999");
        // Optional variables must be absent, not merely empty. Nothing that would call for them
        // exists here: no pad database, no mods folder, no launcher.ini.
        for (const char* absent : {"PS2_RUNNER_PAD_DB", "PS2_RUNNER_PAD_DB_USER", "PS2_RUNNER_PAD",
                                   "PS2_RUNNER_TEXTURE_PACK", "PS2_RUNNER_MODS_DIR", "PS2_RUNNER_MODS_STATE",
                                   "PS2_RUNNER_TEXTURE_EXPORT"})
            QVERIFY2(!env.contains(absent), absent);
        QVERIFY(env.contains("PATH")); // the launcher's own environment is passed on

        // prepare creates the save folder itself; the test never does.
        QVERIFY(QFileInfo(root_ + "/save").isDir());
        QCOMPARE(readFile(root_ + "/display.ini"), kDesktop);
        QVERIFY(!QFileInfo::exists(root_ + "/QVR1"));
    }

    void versionFolderRunsFromTheInstalledCopy()
    {
        const Project p = built();
        // The lower-case serial must still match the project's "SLES-12345": the comparison
        // ignores case.
        const QList<GameVersion> catalogue = {entry("sles-12345", "QVR1/EUR", "Quorvane Tessarok (EUR)")};
        const LaunchPlan plan = prepare(p, catalogue);
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));

        const QString dir = root_ + "/QVR1/EUR";
        QCOMPARE(plan.versionFolder, "QVR1/EUR");
        // The installed copy is flat: image.bin and game.dll lie side by side, without the
        // workspace's source and build subfolders. The log stays in the workspace all the same.
        QCOMPARE(plan.arguments, QStringList({dir + "/image.bin", "00100008", dir + "/last.ppm"}));
        QCOMPARE(plan.logPath, p.workspace + "/logs/game.log");
        const QProcessEnvironment& env = plan.environment;
        QCOMPARE(env.value("PS2_RUNNER_GAMELIB"), dir + "/game.dll");
        // The version folder is appended below save and config, so two versions with different
        // folders share neither saves nor display settings.
        QCOMPARE(env.value("PS2_RUNNER_MC_DIR"), root_ + "/save/QVR1/EUR");
        QCOMPARE(env.value("PS2_RUNNER_DISPLAY"), root_ + "/config/QVR1/EUR/display.ini");
        QCOMPARE(env.value("PS2_RUNNER_TEXTURE_USAGE"), root_ + "/config/QVR1/EUR/texture-usage.txt");
        QCOMPARE(env.value("PS2_RUNNER_TITLE"), "Quorvane Tessarok (EUR)");

        QCOMPARE(readFile(dir + "/game.dll"), readFile(p.workspace + "/build/game.dll"));
        QVERIFY(QFileInfo::exists(dir + "/version.json"));
        QCOMPARE(readFile(root_ + "/config/QVR1/EUR/display.ini"), kDesktop);
        // The shared display.ini belongs to starts without a version and must not appear here.
        QVERIFY(!QFileInfo::exists(root_ + "/display.ini"));
    }

    // The entry point comes from the installed report, not the workspace's.
    void installedReportIsTheOneRead()
    {
        const Project p = built();
        const QList<GameVersion> catalogue = {entry("SLES-12345", "QVR1/EUR")};
        // The first start installs the version with the original entry, which gives the second
        // start an older copy to deal with.
        QVERIFY(prepare(p, catalogue).error.isEmpty());
        const QString recomp = p.workspace + "/source/recomp.json";
        QVERIFY(writeFile(recomp, "{\"entry\": \"0020abcd\"}"));
        const LaunchPlan plan = prepare(p, catalogue);
        // The second start must give the new entry, so the one installed first, "00100008", must
        // not stick. The eight digits are passed on as written, in lower case.
        QCOMPARE(plan.arguments.value(1), "0020abcd");
        QCOMPARE(plan.environment.value("PS2_RUNNER_TITLE"), "Quorvane Tessarok");
    }

    // The serial matches, but an empty folder means there is nowhere to install. The whole entry
    // is then set aside, its window title included.
    void entryWithoutFolderRunsFromTheWorkspace()
    {
        const Project p = built();
        const LaunchPlan plan = prepare(p, {entry("SLES-12345", "", "Titre ignoré")});
        QVERIFY(plan.error.isEmpty());
        QVERIFY(plan.versionFolder.isEmpty());
        QCOMPARE(plan.environment.value("PS2_RUNNER_GAMELIB"), p.workspace + "/build/game.dll");
        QCOMPARE(plan.environment.value("PS2_RUNNER_TITLE"), "Quorvane Tessarok");
    }

    void versionFailuresRefuseTheStart()
    {
        const Project p = built();
        const QList<GameVersion> catalogue = {entry("SLES-12345", "QVR1/EUR", QString(), true)};

        // A plain file named QVR1 makes it impossible to create QVR1/EUR below it.
        QVERIFY(writeFile(root_ + "/QVR1", "a file where the version folder goes"));
        QCOMPARE(prepare(p, catalogue).error, "Impossible de créer " + root_ + "/QVR1/EUR");
        // Without this the next call would stop at the same error and never reach the save
        // folders.
        QVERIFY(QFile::remove(root_ + "/QVR1"));

        // Blocks save/QVR1/EUR in the same way. The config folder has no obstacle, but the message
        // names both paths whichever one failed.
        QVERIFY(writeFile(root_ + "/save", "a file where the saves go"));
        QCOMPARE(prepare(p, catalogue).error,
                 QString("Impossible de créer les dossiers de la version : %1/save/QVR1/EUR, %1/config/QVR1/EUR")
                     .arg(root_));
    }

    void legacyVersionReceivesTheSharedData()
    {
        const Project p = built();
        QVERIFY(QDir().mkpath(root_ + "/save"));
        QVERIFY(writeFile(root_ + "/save/card0.ps2", "card"));
        QVERIFY(writeFile(root_ + "/display.ini", "window = 640x480\n"));
        // The last argument sets legacyData, which makes prepare carry the shared card and display
        // settings over to the version's own folders.
        const LaunchPlan plan = prepare(p, {entry("SLES-12345", "QVR1/EUR", QString(), true)});
        QVERIFY(plan.error.isEmpty());
        QCOMPARE(readFile(root_ + "/save/QVR1/EUR/card0.ps2"), QByteArray("card"));
        // The 640x480 setting must survive, so the shared file has to arrive before a preset is
        // written: a preset goes only where no display.ini exists.
        QCOMPARE(readFile(root_ + "/config/QVR1/EUR/display.ini"), QByteArray("window = 640x480\n"));
    }

    void displayPresets_data()
    {
        QTest::addColumn<QByteArray>("steamDeck"); // "-" leaves it unset
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("handheld") << QByteArray("1") << false << kHandheld;
        QTest::newRow("unset") << QByteArray("-") << false << kDesktop;
        QTest::newRow("empty") << QByteArray("") << false << kDesktop;
        // Only the exact value "1" selects the handheld preset; "true" counts as a desktop.
        QTest::newRow("other value") << QByteArray("true") << false << kDesktop;
        // The player's own file wins over the preset, even on the handheld.
        QTest::newRow("1 with a file already") << QByteArray("1") << true << QByteArray("mine\n");
    }
    void displayPresets()
    {
        QFETCH(QByteArray, steamDeck);
        QFETCH(bool, existing);
        QFETCH(QByteArray, expected);
        // Sits on top of init's guard for the same variable and ends with this function, before
        // cleanup ends the outer one.
        EnvGuard deck("SteamDeck", steamDeck == "-" ? nullptr : steamDeck.constData());
        const Project p = built();
        if (existing)
            QVERIFY(writeFile(root_ + "/display.ini", "mine\n"));
        QVERIFY(prepare(p).error.isEmpty());
        QCOMPARE(readFile(root_ + "/display.ini"), expected);
    }

    void inheritedEnvironment()
    {
        EnvGuard threads("PS2_RUNNER_THREADS", "4");
        // The exception among these variables: the image must be the project's own, so prepare
        // overwrites an inherited path, while the other values set here pass through.
        EnvGuard iso("PS2_RUNNER_ISO", "/elsewhere/other.iso");
        EnvGuard title("PS2_RUNNER_TITLE", "Mon titre");
        // Set but empty. It must stay empty and not receive the default "1".
        EnvGuard vk("PS2_VK_HARDWARE", "");
        EnvGuard hold("PS2_RUNNER_HOLD", "1");
        EnvGuard padDb("PS2_RUNNER_PAD_DB", "/my/pads.txt");
        EnvGuard textures("PS2_RUNNER_TEXTURE_EXPORT", "/my/textures");
        const Project p = built();
        // On its own this file would set PS2_RUNNER_PAD_DB, as gamepadDatabases shows; here the
        // inherited path must win over it.
        QVERIFY(writeFile(tools_.binDir + "/gamecontrollerdb.txt", "db"));
        const QProcessEnvironment env = prepare(p).environment;
        QCOMPARE(env.value("PS2_RUNNER_THREADS"), "4");
        QCOMPARE(env.value("PS2_RUNNER_ISO"), p.isoPath);
        QCOMPARE(env.value("PS2_RUNNER_TITLE"), "Mon titre");
        QVERIFY(env.contains("PS2_VK_HARDWARE"));
        // The fallback "unset" tells an empty variable from a missing one, since value returns it
        // only when the name is absent.
        QCOMPARE(env.value("PS2_VK_HARDWARE", "unset"), "");
        QCOMPARE(env.value("PS2_RUNNER_HOLD"), "1");
        QCOMPARE(env.value("PS2_RUNNER_PAD_DB"), "/my/pads.txt");
        // Not asked for by launcher.ini: the inherited value passes through.
        QCOMPARE(env.value("PS2_RUNNER_TEXTURE_EXPORT"), "/my/textures");
    }

    // The user's database does not replace the one beside the tools; each has its own variable and
    // both are passed.
    void gamepadDatabases()
    {
        const Project p = built();
        QVERIFY(writeFile(tools_.binDir + "/gamecontrollerdb.txt", "db"));
        QVERIFY(writeFile(root_ + "/gamecontrollerdb.txt", "user db"));
        const QProcessEnvironment env = prepare(p).environment;
        QCOMPARE(env.value("PS2_RUNNER_PAD_DB"), tools_.binDir + "/gamecontrollerdb.txt");
        QCOMPARE(env.value("PS2_RUNNER_PAD_DB_USER"), root_ + "/gamecontrollerdb.txt");
    }

    void modsFolder()
    {
        const Project p = built();
        QVERIFY(QDir().mkpath(root_ + "/mods"));
        const QProcessEnvironment env = prepare(p).environment;
        QCOMPARE(env.value("PS2_RUNNER_MODS_DIR"), root_ + "/mods");
        // The state path is given although mods.ini does not exist yet.
        QCOMPARE(env.value("PS2_RUNNER_MODS_STATE"), root_ + "/mods.ini");

        // The folder has to go first so that a plain file can take its name; the variable must
        // then be left out, because only a real folder counts.
        QVERIFY(QDir(root_ + "/mods").removeRecursively());
        QVERIFY(writeFile(root_ + "/mods", "not a folder"));
        QVERIFY(!prepare(p).environment.contains("PS2_RUNNER_MODS_DIR"));
    }

    void launcherIni_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("expected"); // %1: the data root; empty: not set
        // The line ends in CRLF, and the carriage return must not end up in the value.
        QTest::newRow("pad") << QByteArray("pad=03000000de280000ff11000001000000\r\n") << "PS2_RUNNER_PAD"
                             << "03000000de280000ff11000001000000";
        QTest::newRow("pad in UTF-8") << QByteArray("pad=manette \xc3\xa9\n") << "PS2_RUNNER_PAD"
                                      << QString::fromUtf8("manette \xc3\xa9");
        // An empty value counts as no setting, so the variable is left out.
        QTest::newRow("empty pad") << QByteArray("pad=\n") << "PS2_RUNNER_PAD" << "";
        QTest::newRow("pack file") << QByteArray("pack=hd.zip\n") << "PS2_RUNNER_TEXTURE_PACK" << "%1/mods/hd.zip";
        QTest::newRow("pack folder") << QByteArray("pack=hd\n") << "PS2_RUNNER_TEXTURE_PACK" << "%1/mods/hd";
        QTest::newRow("pack missing") << QByteArray("pack=absent.zip\n") << "PS2_RUNNER_TEXTURE_PACK" << "";
        // mods/../outside is the data root's "outside", which launcherIni does create. The refusal
        // is thus about the location, not about a missing file.
        QTest::newRow("pack climbing out") << QByteArray("pack=../outside\n") << "PS2_RUNNER_TEXTURE_PACK" << "";
        QTest::newRow("pack absolute") << QByteArray("pack=/etc\n") << "PS2_RUNNER_TEXTURE_PACK" << "";
        // This folder exists too, but a pack must be a direct child of the mods folder.
        QTest::newRow("pack in a subfolder") << QByteArray("pack=hd/inner\n") << "PS2_RUNNER_TEXTURE_PACK" << "";
        QTest::newRow("pack is the mods folder") << QByteArray("pack=.\n") << "PS2_RUNNER_TEXTURE_PACK" << "";
        QTest::newRow("export") << QByteArray("export_textures=1\n") << "PS2_RUNNER_TEXTURE_EXPORT" << "%1/textures";
        QTest::newRow("no export") << QByteArray("export_textures=0\n") << "PS2_RUNNER_TEXTURE_EXPORT" << "";
        // The pad line is 8 bytes, so the file is 8 bytes over 4 MiB. It is then ignored as a
        // whole, even though the setting stands at its very start.
        QTest::newRow("over 4 MiB") << "pad=big\n" + QByteArray(4 * 1024 * 1024, '#') << "PS2_RUNNER_PAD" << "";
    }
    void launcherIni()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, variable);
        QFETCH(QString, expected);
        const Project p = built();
        // Every row gets the same set of candidate packs, so a row that expects nothing is refused
        // for its value, apart from absent.zip, which is really missing. mkpath creates mods, hd
        // and inner in one go.
        QVERIFY(QDir().mkpath(root_ + "/mods/hd/inner"));
        QVERIFY(writeFile(root_ + "/mods/hd.zip", "PK"));
        QVERIFY(writeFile(root_ + "/outside", "not a mod"));
        QVERIFY(writeFile(root_ + "/launcher.ini", ini));

        const LaunchPlan plan = prepare(p);
        QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
        if (expected.isEmpty()) {
            QVERIFY(!plan.environment.contains(variable));
        } else {
            QCOMPARE(plan.environment.value(variable), expected.replace("%1", root_));
        }
        // Checked on each row: the textures folder is created when the export is requested and
        // must not appear as a side effect of another setting.
        QCOMPARE(QFileInfo(root_ + "/textures").isDir(), variable == "PS2_RUNNER_TEXTURE_EXPORT" && !expected.isEmpty());
        QCOMPARE(readFile(root_ + "/launcher.ini"), ini); // only ever read
    }

    // A project without a serial must leave the variable out altogether, where an empty string
    // would still count as set.
    void serialOnlyWhenKnown()
    {
        Project p = testsupport::makeBuiltProject(root_, QString(), kSha);
        QVERIFY(!p.id.isEmpty());
        const LaunchPlan plan = prepare(p);
        QVERIFY(plan.error.isEmpty());
        QVERIFY(!plan.environment.contains("PS2_RUNNER_GAME_ID"));
    }

    void setEnvDefaultKeepsWhatIsThere()
    {
        // Starts empty and does not copy the process environment, so only the two names inserted
        // here are present.
        QProcessEnvironment env;
        env.insert("EMPTY", "");
        env.insert("SET", "mine");
        setEnvDefault(env, QLatin1String("EMPTY"), QLatin1String("x"));
        setEnvDefault(env, QLatin1String("SET"), QLatin1String("x"));
        setEnvDefault(env, QLatin1String("NEW"), QLatin1String("x"));
        // An empty value is still a value: the default goes only to names that are absent, which
        // is what lets a user blank a variable on purpose.
        QCOMPARE(env.value("EMPTY", "unset"), "");
        QCOMPARE(env.value("SET"), "mine");
        QCOMPARE(env.value("NEW"), "x");
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGameLauncher)
#include "tst_gamelauncher.moc"
