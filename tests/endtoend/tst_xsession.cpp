// The real launcher on an X server of the test's own (Xvfb), driven as a person
// does it, with the keyboard, through xdotool: its pages are grabbed from the
// server with ImageMagick, every box it shows is recorded (and left for the keys
// to answer), and its window is closed as a window manager closes it.
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/uikit.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kWaitMs = 20000; // the longest any single step may take

// Runs a command to its end within timeoutMs; its standard output, or a null
// array when it could not start, timed out or failed (stderr goes to *error).
QByteArray runTool(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   QString* error, int timeoutMs = kWaitMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        if (error)
            *error = program + QStringLiteral(" did not finish: ") + args.join(' ');
        return QByteArray();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 %2 failed (%3): %4")
                         .arg(program, args.join(' '))
                         .arg(p.exitCode())
                         .arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return QByteArray();
    }
    const QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// An Xvfb server on a display it picks itself among the free ones.
class XServer {
public:
    ~XServer()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000)) {
                server.kill();
                server.waitForFinished();
            }
        }
    }

    QString start()
    {
        // -displayfd 1: the server writes the display number it took once it is
        // ready for clients.
        server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                              "-noreset"});
        if (!server.waitForStarted(kWaitMs))
            return QStringLiteral("Xvfb did not start");
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (!out.contains('\n') && clock.elapsed() < kWaitMs && server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok)
            return QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(server.readAllStandardError());
        display = QStringLiteral(":%1").arg(number);
        return QString();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XAUTHORITY");
        // The keyboard library of the X platform hands strndup() names that are
        // not NUL-terminated, which is valid for strndup but not under the strict
        // string checks of the test build; the rest of the checks stay on.
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        return env;
    }

    QString display;

private:
    QProcess server;
};

// The launcher as a user starts it: a data folder and a configuration folder of
// its own, every box recorded in boxes.txt and left open for the keys.
class Launcher {
public:
    Launcher(const XServer& x, const QString& dataRoot, const QString& configHome, const QStringList& extraEnv = {})
        : x(x), dataRoot(dataRoot)
    {
        boxLog = QFileInfo(configHome).absolutePath() + QStringLiteral("/boxes.txt");
        QProcessEnvironment env = x.environment();
        env.insert("QVR_LAUNCHER_DATA", dataRoot);
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("QVRL_TEST_BOX_LOG", boxLog);
        env.insert("QVRL_TEST_BOX_KEEP", "1");
        env.remove("QVRL_TEST_QUIT");
        env.remove("QT_SCALE_FACTOR");
        for (const QString& kv : extraEnv) {
            const int eq = kv.indexOf('=');
            env.insert(kv.left(eq), kv.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~Launcher()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Starts the program and waits for its main window on the screen, then gives
    // it the keyboard (there is no window manager to do it).
    QString start()
    {
        process.start(QStringLiteral(QVRL_LAUNCHER_DIR "/qvr-launcher"), {});
        if (!process.waitForStarted(kWaitMs))
            return QStringLiteral("the launcher did not start");
        QString error;
        const QByteArray found =
            runTool("timeout", {QString::number(kWaitMs / 1000), "xdotool", "search", "--sync", "--onlyvisible",
                                "--pid", QString::number(process.processId()), "--name", "^QVR Launcher$"},
                    x.environment(), &error, kWaitMs + 2000);
        if (found.isNull())
            return QStringLiteral("no window: ") + error;
        window = QString::fromLatin1(found.split('\n').first().trimmed());
        if (!waitFor([this] { return boxes().contains(QStringLiteral("window\tshown")); }))
            return QStringLiteral("the window never said it was shown");
        if (runTool("xdotool", {"windowfocus", "--sync", window}, x.environment(), &error).isNull())
            return error;
        return QString();
    }

    // Waits for a top-level window of the program, other than the main one,
    // whose title is exactly `title` (a dialog), and gives it the keyboard.
    QString focusWindowNamed(const QString& title)
    {
        QString id;
        QString error;
        const bool found = waitFor([&] {
            // xdotool's name search also lists windows whose name does not match
            // once a process filter is given: each candidate's name is checked.
            const QByteArray ids = runTool("xdotool", {"search", "--onlyvisible", "--pid",
                                                       QString::number(process.processId()), "--name", "."},
                                           x.environment(), nullptr);
            for (const QByteArray& candidate : ids.split('\n')) {
                const QString w = QString::fromLatin1(candidate.trimmed());
                if (w.isEmpty() || w == window)
                    continue;
                const QByteArray name = runTool("xdotool", {"getwindowname", w}, x.environment(), nullptr);
                if (QString::fromUtf8(name).trimmed() == title) {
                    id = w;
                    return true;
                }
            }
            return false;
        });
        if (!found)
            return QStringLiteral("no window \"%1\"").arg(title);
        if (runTool("xdotool", {"windowfocus", "--sync", id}, x.environment(), &error).isNull())
            return error;
        return QString();
    }

    // Text typed as keys into whatever has the keyboard.
    QString type(const QString& text)
    {
        QString error;
        if (runTool("xdotool", {"type", "--delay", "20", text}, x.environment(), &error).isNull())
            return error;
        QTest::qWait(500);
        return QString();
    }

    // Key names as xdotool spells them ("Tab", "shift+Tab", "space", "Down"),
    // pressed one after another, then a moment for the program to take them in.
    QString keys(const QStringList& names)
    {
        QString error;
        if (runTool("xdotool", QStringList{"key", "--delay", "60"} + names, x.environment(), &error).isNull())
            return error;
        QTest::qWait(400);
        return QString();
    }

    // The whole screen grabbed from the server into the test's artefacts, and
    // its number of colours as ImageMagick counts it: a blank grab fails.
    QString screenshot(const QString& name, QImage* image = nullptr)
    {
        const QString dir = testsupport::testArtefactsDir();
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        QFile::remove(path);
        QString error;
        if (runTool("import", {"-window", "root", path}, x.environment(), &error).isNull())
            return error;
        const QByteArray colours = runTool("identify", {"-format", "%k", path}, x.environment(), &error);
        if (colours.isNull())
            return error;
        if (colours.trimmed().toInt() < 5)
            return QStringLiteral("%1: blank, %2 colour(s)").arg(path, QString::fromLatin1(colours));
        if (image)
            *image = QImage(path);
        return QString();
    }

    // WM_DELETE_WINDOW, as a window manager sends it for the close button.
    QString closeWindow()
    {
        QString error;
        if (runTool(QStringLiteral(QVRL_WMDELETE_HELPER), {window}, x.environment(), &error).isNull())
            return error;
        return QString();
    }

    QStringList boxes() const
    {
        QFile f(boxLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QString log() const
    {
        QFile f(dataRoot + "/Library/logs/launcher.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QJsonObject settings() const
    {
        QFile f(dataRoot + "/Library/settings.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    template <typename Condition> static bool waitFor(Condition condition, int timeoutMs = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    const XServer& x;
    QString dataRoot;
    QString boxLog;
    QString window;
    QProcess process;
};

#define QVRL_STEP(expr)                                                                                    \
    do {                                                                                                   \
        const QString qvrlStepError = (expr);                                                              \
        QVERIFY2(qvrlStepError.isEmpty(), qPrintable(qvrlStepError));                                     \
    } while (false)

// From the home page's default focus (the cover, while JOUER is disabled), the
// navigation buttons are the widgets just before it.
const QStringList kToSettings{"shift+Tab", "shift+Tab", "shift+Tab", "space"};
const QStringList kToLibrary{"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"};

} // namespace

class TestXSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVRL_STEP(x.start());
    }

    // A new user's first minutes: the home page, the library, the settings where
    // the theme is switched, every page again in the other theme, then the close
    // button. Nothing asks a question on the way, and the program ends with 0.
    void pagesByKeyboardInBothThemesThenTheCloseButton()
    {
        QTemporaryDir dir;
        Launcher app(x, dir.filePath("data"), dir.filePath("config"));
        QVRL_STEP(app.start());

        QImage home, library, settings;
        QVRL_STEP(app.screenshot("home-dark", &home));
        QVRL_STEP(app.keys(kToLibrary));
        QVRL_STEP(app.screenshot("library-dark", &library));
        QVERIFY2(library != home, "Mes jeux did not change the page");
        QVRL_STEP(app.keys({"Escape"}));
        QVRL_STEP(app.keys(kToSettings));
        QVRL_STEP(app.screenshot("settings-dark", &settings));
        QVERIFY2(settings != home && settings != library, "Paramètres did not change the page");

        // The categories list has the focus, on the first category; its theme
        // choice is three Tab stops on. The change is saved at once.
        QVRL_STEP(app.keys({"Tab", "Tab", "Tab", "Down"}));
        QVERIFY2(Launcher::waitFor([&] {
                     return app.settings().value("general").toObject().value("theme").toString() == "light";
                 }),
                 QJsonDocument(app.settings()).toJson().constData());
        QImage light;
        QVRL_STEP(app.screenshot("settings-light", &light));
        QVERIFY2(light != settings, "the light theme did not reach the screen");
        QVRL_STEP(app.keys({"Escape"}));
        QVRL_STEP(app.screenshot("home-light"));
        QVRL_STEP(app.keys(kToLibrary));
        QVRL_STEP(app.screenshot("library-light"));

        QVRL_STEP(app.closeWindow());
        QVERIFY2(app.process.waitForFinished(kWaitMs), "still running after the close button");
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        QCOMPARE(app.boxes(), (QStringList{"app\tQT_SCALE_FACTOR=", "window\tshown"}));
    }

    // The disc road as a person walks it: SÉLECTIONNER ISO, the path typed into
    // the file dialog, the report, DÉCOMPILER and its seven steps, CONTINUER,
    // JOUER and the stand-in game's clean end, with no box on the way; then the
    // same project again with a game that fails, which gets its box. The disc's
    // name reads as markup and as format arguments: it reaches the log as it is.
    void discRoadFromTheFileDialogToTheGamesEnd()
    {
        QTemporaryDir dir;
        const QString disc = dir.filePath("<b>jeux & %1/Quorvane <i>gras & %2.iso");
        QDir().mkpath(QFileInfo(disc).absolutePath());
        QString error;
        if (!testsupport::makePs2Disc(disc, testsupport::Ps2Disc(), &error))
            QSKIP(qPrintable(error));
        {
            Launcher app(x, dir.filePath("data"), dir.filePath("config"));
            QVRL_STEP(app.start());

            // JOUER is off with no project: the focus is on the cover, and the
            // next Tab stop is SÉLECTIONNER ISO (a button of the window, pressed
            // with the space bar; Return belongs to a dialog's default button).
            QVRL_STEP(app.keys({"Tab", "space"}));
            QVRL_STEP(app.focusWindowNamed(QStringLiteral("Choisir l'ISO de votre jeu")));
            QVRL_STEP(app.screenshot("file-dialog"));
            QVRL_STEP(app.type(disc));
            QVRL_STEP(app.keys({"Return"}));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("] ui: verdict "); }), qPrintable(app.log()));
            QVERIFY2(app.log().contains("] ui: vérification de " + disc + "\n"), qPrintable(app.log()));
            QVERIFY2(app.log().contains("] ui: verdict ready : "), qPrintable(app.log()));
            QVRL_STEP(app.screenshot("iso-report"));

            // The report puts the focus on DÉCOMPILER; the progress page on
            // CONTINUER once the seven steps are done.
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("décompilation de "); }), qPrintable(app.log()));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("] ui: fin : "); }, 120000),
                     qPrintable(app.log()));
            QVRL_STEP(app.screenshot("progress-done"));
            QVRL_STEP(app.keys({"space"}));
            QVRL_STEP(app.screenshot("project"));
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("jeu terminé (code "); }, 120000),
                     qPrintable(app.log()));
            QVERIFY2(app.log().contains("jeu terminé (code 0)"), qPrintable(app.log()));
            QDirIterator frames(app.dataRoot, {"last.ppm"}, QDir::Files, QDirIterator::Subdirectories);
            QVERIFY2(frames.hasNext(), "the game wrote no last.ppm");
            QVERIFY(QFileInfo(frames.next()).size() > 0);

            QVRL_STEP(app.closeWindow());
            QVERIFY2(app.process.waitForFinished(kWaitMs), "still running after the close button");
            QCOMPARE(app.process.exitCode(), 0);
            QCOMPARE(app.boxes(), (QStringList{"app\tQT_SCALE_FACTOR=", "window\tshown"}));
        }
        {
            QFile::remove(dir.filePath("boxes.txt"));
            Launcher app(x, dir.filePath("data"), dir.filePath("config"), {"PS2_KINDRA_FAIL=exit:1"});
            QVRL_STEP(app.start());
            // The project is the current one: JOUER has the focus.
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] {
                         return app.boxes().join('\n').contains("Le jeu s'est arrêté\t");
                     }, 120000),
                     qPrintable(app.boxes().join('\n') + "\n" + app.log()));
            const QString box = app.boxes().filter("Le jeu s'est arrêté\t").first();
            QVERIFY2(box.contains("Le jeu s'est terminé avec le code 1."), qPrintable(box));
            QVERIFY2(!box.contains("\tformat="), qPrintable(box));
            QVRL_STEP(app.screenshot("game-failed-box"));
            QVRL_STEP(app.keys({"Return"}));
            QVRL_STEP(app.closeWindow());
            QVERIFY2(app.process.waitForFinished(kWaitMs), "still running after the close button");
            QCOMPARE(app.process.exitCode(), 0);
        }
    }

    // The end of a session or a `kill`: the program on the X server ends at once.
    void terminateEndsTheProgram()
    {
        QTemporaryDir dir;
        Launcher app(x, dir.filePath("data"), dir.filePath("config"));
        QVRL_STEP(app.start());
        QVRL_STEP(app.keys(kToSettings));
        QCOMPARE(::kill(pid_t(app.process.processId()), SIGTERM), 0);
        QVERIFY2(app.process.waitForFinished(2000), "still running 2 s after SIGTERM");
        QCOMPARE(app.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(app.process.exitCode(), int(SIGTERM));
    }

private:
    XServer x;
};

QTEST_GUILESS_MAIN(TestXSession)
#include "tst_xsession.moc"
