// The launcher program as a black box: run with the offscreen platform and a data
// folder of the test's own; its boxes are recorded and answered by the test hooks.
#include "support/files.h"
#include "support/scratchmount.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using testsupport::writeFile;

namespace {

// Runs the launcher as a child process on a throwaway data folder and judges it from outside, by
// its exit code, the boxes it recorded, its log and the files it leaves. A test prepares the
// folder, calls runLauncher and compares the Run it gets back; launcherEnv supplies the variables
// that steer the child. The signal test starts the process itself, since it has to act while a box
// is still open. The tests share no state, so their order does not matter.
struct Run {
    // Stays -1 when the program did not start or had to be killed for running too long; a crash
    // gives -2. Neither can pass for a code a test expects.
    int exitCode = -1;
    QString scale;     // QT_SCALE_FACTOR as the toolkit was started with
    QStringList boxes; // "title\ttext" lines, and "window" where the window showed
    QString log;       // launcher.log
};

QString launcher()
{
    // QVRL_LAUNCHER_DIR has to be a string literal, since it is joined to the file name at compile
    // time.
    return QStringLiteral(QVRL_LAUNCHER_DIR "/qvr-launcher");
}

// The program's environment: offscreen, the data folder, its boxes recorded in
// boxLog, then each "NAME=value" of extraEnv.
QProcessEnvironment launcherEnv(const QString& dataRoot, const QString& boxLog, const QStringList& extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QVR_LAUNCHER_DATA", dataRoot);
    env.insert("QVRL_TEST_BOX_LOG", boxLog);
    // A scale set in the tester's own environment would hide the one the launcher works out. It
    // goes before extraEnv is applied, so that a row can still set it on purpose.
    env.remove("QT_SCALE_FACTOR");
    for (const QString& kv : extraEnv) {
        // Split at the first "=", so a value may itself hold one. "QT_SCALE_FACTOR=" gives a
        // variable that is set but empty, which is not the same as an absent one.
        const int eq = kv.indexOf('=');
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    return env;
}

// Runs the program to its end, then reads what it recorded. An entry of extraEnv is applied last
// and wins over a variable set here or in launcherEnv.
Run runLauncher(const QString& dataRoot, const QString& program = launcher(),
                const QStringList& extraEnv = {})
{
    // Kept apart from dataRoot, so that the box record never mixes with the files under test; it
    // must live until the record has been read below.
    QTemporaryDir scratch;
    const QString boxLog = scratch.filePath("boxes.txt");
    QProcess p;
    p.setProcessEnvironment(launcherEnv(dataRoot, boxLog, QStringList{"QVRL_TEST_QUIT=1"} + extraEnv));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, {});
    Run run;
    // After a failed start or a timeout the other fields stay empty and exitCode stays -1, so the
    // caller's first comparison fails. The wait after kill() keeps QProcess from being destroyed
    // with its child still running.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    // QProcess gives no meaningful exit code after a crash, hence a value of its own.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    QFile boxes(boxLog);
    if (boxes.open(QIODevice::ReadOnly))
        run.boxes = QString::fromUtf8(boxes.readAll()).split('\n', Qt::SkipEmptyParts);
    const QString scalePrefix = QStringLiteral("app\tQT_SCALE_FACTOR=");
    // The first record, such as "app<tab>QT_SCALE_FACTOR=1.25", is taken off the list and leaves
    // "1.25" as the scale. A missing record gives "(not recorded)", so it cannot be confused with
    // an empty scale.
    if (!run.boxes.isEmpty() && run.boxes.first().startsWith(scalePrefix))
        run.scale = run.boxes.takeFirst().mid(scalePrefix.size());
    else
        run.scale = QStringLiteral("(not recorded)");
    // Only the fact that the window showed, and its place among the boxes, is compared; the
    // details after the tab are dropped.
    run.boxes.replaceInStrings(QRegularExpression("^window\t.*$"), QStringLiteral("window"));
    QFile log(dataRoot + "/Library/logs/launcher.log");
    if (log.open(QIODevice::ReadOnly))
        run.log = QString::fromUtf8(log.readAll());
    return run;
}

} // namespace

// Tests that use runLauncher compare the exit code first: a failed check leaves the function, so a
// run that never ended is reported as such and not as a missing box or log line.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void normalStartLaysOutTheDataFolder()
    {
        QTemporaryDir dir;
        // This path does not exist yet: the program has to make the data folder as well as its
        // subfolders.
        const QString root = dir.filePath("data");
        const Run run = runLauncher(root);
        QCOMPARE(run.exitCode, 0);
        for (const char* sub : {"Games", "covers", "Cache", "Backups", "Temporary", "logs"})
            QVERIFY2(QFileInfo(root + "/Library/" + sub).isDir(), sub);
        QVERIFY2(run.log.contains("[info] ui: QVR Launcher dev, données " + root), qPrintable(run.log));
        // The tools tree laid out beside the program is found: no tools warning.
        QVERIFY2(!run.log.contains("] tools: "), qPrintable(run.log));
        QCOMPARE(run.boxes, QStringList{"window"});
        // Without a settings file no scale is set: empty here, where a lost record would read
        // "(not recorded)".
        QCOMPARE(run.scale, QString());
    }

    void unusableDataFolderEndsWithCodeOne()
    {
        QTemporaryDir dir;
        // A plain file in the middle of the path makes folder creation fail even for root, whom
        // folder permissions would not stop.
        QVERIFY(writeFile(dir.filePath("blocker"), "a file where a folder must go"));
        const QString root = dir.filePath("blocker/data");
        const Run run = runLauncher(root);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.boxes.size(), 1);
        // A line break inside a box's text is recorded as a backslash and an "n", which keeps each
        // box on one line of the record.
        QCOMPARE(run.boxes.first(), "QVR Launcher\tDossier de données inutilisable :\\nimpossible de créer le dossier "
                                        + root + "/Library/Games (Not a directory)");
        QVERIFY(!QFileInfo::exists(root + "/Library/logs/launcher.log"));

        // A data folder that is only partly usable: the scale is still read from its
        // settings, before the box, and nothing reaches a log.
        const QString partial = dir.filePath("partial");
        QVERIFY(writeFile(partial + "/Library/settings.json", "{\"interface\": {\"scalePercent\": 125}, \"version\": 1}"));
        QVERIFY(writeFile(partial + "/Library/Games", "a file where a folder must go"));
        const Run second = runLauncher(partial);
        QCOMPARE(second.exitCode, 1);
        QCOMPARE(second.scale, "1.25");
        QCOMPARE(second.boxes, QStringList{"QVR Launcher\tDossier de données inutilisable :\\nimpossible de créer le "
                                           "dossier " + partial + "/Library/Games (Not a directory)"});
        QVERIFY(!QFileInfo::exists(partial + "/Library/logs"));
    }

    // A data folder whose folders are all there but that takes no file
    // (read-only, full): the window opens, then one warning names the folder
    // and the system's reason, and the launcher goes on; the trial file of
    // Library/Temporary is not left behind.
    void unwritableDataFolderIsSaidOnce_data() { testsupport::addUnwritableRows(); }
    void unwritableDataFolderIsSaidOnce()
    {
        QFETCH(bool, full);
        QFETCH(QString, reason);
        testsupport::ScratchMount disk(8 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QString root = disk.path() + "/data";
        // The first run lays the folders out while the disk still takes writes. Without it, the
        // second run would be refused the folders themselves and end as an unusable data folder,
        // not with this warning.
        const Run first = runLauncher(root);
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(first.boxes, QStringList{"window"});
        QVERIFY(full ? disk.fill() : disk.setReadOnly(true));
        const Run run = runLauncher(root);
        QCOMPARE(run.exitCode, 0);
        // The order counts: the window shows first, then the single warning.
        QCOMPARE(run.boxes, (QStringList{"window", "Dossier de données\tImpossible d'écrire dans le dossier de données "
                                                       + root + " (" + reason + ").\\nLe lanceur démarre, mais ce que "
                                                       "vous changez ne sera pas enregistré."}));
        QCOMPARE(testsupport::entryNames(root + "/Library/Temporary"), QStringList());
    }

    void badSettingsAreReportedAndKept()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("data");
        // The text breaks off after a readable level of "error". Were that level taken from it,
        // the warning looked for below would be filtered out of the log.
        const QByteArray bad = "{ \"advanced\": { \"logLevel\": \"error\" }, oops";
        QVERIFY(writeFile(root + "/Library/settings.json", bad));
        const Run run = runLauncher(root);
        QCOMPARE(run.exitCode, 0);
        // Logged before the configured level applies.
        QVERIFY2(run.log.contains("[warning] settings: "), qPrintable(run.log));
        QVERIFY(run.log.contains(" (valeurs par défaut utilisées, fichier conservé)"));
        QCOMPARE(run.boxes.size(), 2);
        QCOMPARE(run.boxes.at(0), "window");
        QVERIFY2(run.boxes.at(1).startsWith("Paramètres\t"), qPrintable(run.boxes.at(1)));
        // Only the start and the end of the box are compared; the text between them is left open.
        QVERIFY(run.boxes.at(1).endsWith("\\nLes valeurs par défaut sont utilisées ; le fichier n'est pas remplacé "
                                         "tant que vous ne modifiez rien."));
        QFile f(root + "/Library/settings.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared byte for byte: neither the start nor the exit may write the defaults over the
        // user's broken file.
        QCOMPARE(f.readAll(), bad);
    }

    void libraryBoxComesBeforeSettingsBox()
    {
        QTemporaryDir dir;
        // A folder name that reads as markup: the boxes show it as it is.
        const QString root = dir.filePath("<b>jeux</b>&amp;/data");
        QVERIFY(writeFile(root + "/Library/settings.json", "not json"));
        // An index that can be neither read, set aside nor rewritten.
        QVERIFY(writeFile(root + "/Library/library.json/blocker", "x"));
        // A folder holding a file cannot be read as a file or replaced by a rename, so both the
        // index and the name for setting it aside are blocked.
        QVERIFY(writeFile(root + "/Library/library.json.bad/blocker", "x"));
        const Run run = runLauncher(root);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.boxes.size(), 3);
        QVERIFY2(run.boxes.at(1).startsWith("Bibliothèque\t"), qPrintable(run.boxes.at(1)));
        QVERIFY2(run.boxes.at(2).startsWith("Paramètres\t"), qPrintable(run.boxes.at(2)));
        QVERIFY(run.log.contains("[warning] library: "));
        // Skips the first entry, the window, and checks the two boxes.
        for (const QString& box : run.boxes.mid(1)) {
            // The slash in "</b>" also separates folders, so root is several levels deep; what
            // counts is that the box holds the whole path with its tags and "&amp;" unchanged.
            QVERIFY2(box.contains(root), qPrintable(box));
            QVERIFY2(!box.contains("\tformat="), qPrintable(box)); // plain text
        }
    }

    void logLevelFromSettings()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("data");
        // The level is given in capitals, so its case must not matter. The start-up line that a
        // normal run logs at info level then has to be absent.
        QVERIFY(writeFile(root + "/Library/settings.json", "{\"advanced\": {\"logLevel\": \"WARNING\"}, \"version\": 1}"));
        const Run run = runLauncher(root);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.log.contains("QVR Launcher dev"), qPrintable(run.log));
    }

    void scaleFactor_data()
    {
        // The accepted range is 50 to 300, whole numbers only, written with two decimals: 50 gives
        // "0.50". The rows 49 and 301 sit just outside it, and 100 needs no variable.
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("expected");
        QTest::newRow("125") << QByteArray("125") << QStringList{} << "1.25";
        QTest::newRow("50") << QByteArray("50") << QStringList{} << "0.50";
        QTest::newRow("300") << QByteArray("300") << QStringList{} << "3.00";
        QTest::newRow("100") << QByteArray("100") << QStringList{} << "";
        QTest::newRow("49") << QByteArray("49") << QStringList{} << "";
        QTest::newRow("301") << QByteArray("301") << QStringList{} << "";
        QTest::newRow("fraction") << QByteArray("125.5") << QStringList{} << "";
        // A variable already in the environment wins over the settings, and so does an empty one:
        // the next row would read "1.25" if the launcher had replaced it.
        QTest::newRow("already set") << QByteArray("125") << QStringList{"QT_SCALE_FACTOR=1"} << "1";
        QTest::newRow("set but empty") << QByteArray("125") << QStringList{"QT_SCALE_FACTOR="} << "";
        QTest::newRow("not a number") << QByteArray("\"125\"") << QStringList{} << "";
    }
    void scaleFactor()
    {
        QFETCH(QByteArray, scale);
        QFETCH(QStringList, env);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString root = dir.filePath("data");
        // The value is inserted as raw JSON, so the row with inner quotes yields a string and the
        // others a number.
        QVERIFY(writeFile(root + "/Library/settings.json", "{\"interface\": {\"scalePercent\": " + scale + "}, \"version\": 1}"));
        const Run run = runLauncher(root, launcher(), env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.scale, expected);
        // A refused value is passed over without a box.
        QCOMPARE(run.boxes, QStringList{"window"});
    }

    void missingToolsOnlyWarn()
    {
        QTemporaryDir dir;
        // If the copy failed, this is an empty path: the start fails and the exit code stays -1.
        const QString program = lonelyCopy(dir);
        const QString root = dir.filePath("data");
        const Run run = runLauncher(root, program, {"PS2_VEYRA_TOOLS="});
        QCOMPARE(run.exitCode, 0);
        // Exactly one line about the tools, and a warning; the single entry among the boxes shows
        // that no box is raised for them.
        QCOMPARE(run.log.count("] tools: "), 1);
        QVERIFY(run.log.contains("[warning] tools: "));
        QCOMPARE(run.boxes.size(), 1);
    }

    void logLinesInStartUpOrderAndLoopExitCode()
    {
        QTemporaryDir dir;
        const QString program = lonelyCopy(dir);
        const QString root = dir.filePath("data");
        // Each file written here provokes one of the log lines expected below; the missing tools
        // provoke the last.
        QVERIFY(writeFile(root + "/Library/settings.json", "not json"));
        QVERIFY(writeFile(root + "/Library/theme/user.qss", "QLabel#mine { color: $accent; }\n"));
        QVERIFY(writeFile(root + "/Library/library.json/blocker", "x"));
        QVERIFY(writeFile(root + "/Library/library.json.bad/blocker", "x"));
        const Run run = runLauncher(root, program, {"PS2_VEYRA_TOOLS=", "QVRL_TEST_EXIT_CODE=3"});
        // A code other than 0 shows that the result of the event loop reaches the process's exit
        // code.
        QCOMPARE(run.exitCode, 3);
        const QStringList expected{
            "[warning] settings: ",
            "[info] ui: QVR Launcher dev, données " + root,
            "[info] theme: feuille personnelle ajoutée : " + root + "/Library/theme/user.qss",
            "[warning] library: ",
            "[warning] tools: ",
        };
        // indexOf gives -1 for a missing line, which is never greater than at, so one check covers
        // both absence and wrong order, the first line included.
        qsizetype at = -1;
        for (const QString& line : expected) {
            const qsizetype next = run.log.indexOf(line);
            QVERIFY2(next > at, qPrintable(line + "\n--- in ---\n" + run.log));
            at = next;
        }
    }

    // The signals a terminal, kill, timeout or the end of a session send: the
    // program ends of them even while a start-up box waits for an answer.
    void signalEndsTheProgramWithABoxOpen_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalEndsTheProgramWithABoxOpen()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString root = dir.filePath("data");
        QVERIFY(writeFile(root + "/Library/settings.json", "not json"));
        const QString boxLog = dir.filePath("boxes.txt");
        QProcess p;
        // runLauncher is not used, as it returns only once the program has ended; here the box has
        // to stay open.
        p.setProcessEnvironment(launcherEnv(root, boxLog, {"QVRL_TEST_BOX_KEEP=1"}));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(launcher(), {});
        QVERIFY(p.waitForStarted(10000));
        // Reads the record afresh at each poll; a file not yet made just counts as not shown.
        const auto boxShown = [&] {
            QFile f(boxLog);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("Paramètres\t");
        };
        // The signal may only go out once the box is up, or an earlier stage of the start would be
        // tested.
        QTRY_VERIFY_WITH_TIMEOUT(boxShown(), 60000);
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        // The outcome is kept and checked after the clean-up, so that a program that ignored the
        // signal is not left running when the test fails.
        const bool ended = p.waitForFinished(2000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY2(ended, "still running 2 s after the signal");
        // The program must die of the signal itself, not catch it and exit. On Unix, QProcess then
        // gives the signal's number as the exit code, 15 for SIGTERM.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), signal);
    }

    // What `cmake --install` lays out must start on its own, through the command
    // in bin/, and find its tools and assets in its own folder, not in the build.
    void installedCopyStartsWithItsToolsAndDesktopEntry()
    {
        QTemporaryDir dir;
        const QString prefix = dir.filePath("prefix");
        QProcess install;
        // Errors join the normal output, so that a failed install shows its whole text in the
        // message below.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(QVRL_CMAKE_COMMAND),
                      {"--install", QStringLiteral(QVRL_BINARY_DIR), "--prefix", prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());

        const QString folder = prefix + "/lib/qvr-launcher";
        for (const char* file : {"qvr-launcher", "bin/ps2-morvek", "bin/ps2-vumorvek", "bin/ps2-kindra"})
            QVERIFY2(QFileInfo(folder + "/" + file).isExecutable(), file);
        for (const char* file : {"bin/ps2-kindra.dll.a", "include/runtime/ps2_runtime.h", "assets/launcher_icon.png"})
            QVERIFY2(QFileInfo(folder + "/" + file).isFile(), file);
        // The command in bin/ must resolve to the very file in the program's folder. That file was
        // found above, so two empty paths cannot match here.
        QCOMPARE(QFileInfo(prefix + "/bin/qvr-launcher").canonicalFilePath(),
                 QFileInfo(folder + "/qvr-launcher").canonicalFilePath());

        // Started through the command in bin/, so the program has to find its tools from where its
        // file really lies, not from the path it was called by.
        const Run run = runLauncher(dir.filePath("data"), prefix + "/bin/qvr-launcher", {"PS2_VEYRA_TOOLS="});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.log.contains("[info] ui: QVR Launcher dev"), qPrintable(run.log));
        QVERIFY2(!run.log.contains("] tools: "), qPrintable(run.log));
        QCOMPARE(run.boxes, QStringList{"window"});

        const QString entry = prefix + "/share/applications/qvr-launcher.desktop";
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start("desktop-file-validate", {entry});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray complaints = validate.readAll();
        // The validator may print warnings and still exit with 0, so its output must be empty too.
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        // Whole lines are compared, so a key with anything added to its value does not count.
        for (const char* line : {"Name=QVR Launcher", "Comment=Reconstruction native des ISO PS2 · sans émulation",
                                 "Exec=qvr-launcher", "Icon=qvr-launcher", "Categories=Game;"})
            QVERIFY2(lines.contains(QString::fromUtf8(line)), line);

        const QImage icon(prefix + "/share/icons/hicolor/256x256/apps/qvr-launcher.png");
        // An icon that is missing or unreadable loads as a null image of size 0 by 0 and fails
        // here too.
        QCOMPARE(icon.size(), QSize(256, 256));
    }

private:
    // A copy of the program in a folder of its own has no tools tree beside it.
    static QString lonelyCopy(const QTemporaryDir& dir)
    {
        // The copy lies in the caller's temporary folder and goes with it, so that folder must
        // outlive the run.
        const QString program = dir.filePath("qvr-launcher");
        if (!QFile::copy(launcher(), program))
            return QString();
        // The copy needs the original's execute permission to be started.
        QFile(program).setPermissions(QFile::permissions(launcher()));
        return program;
    }
};

// The test program needs no display of its own: the windows belong to the child process, and
// QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
