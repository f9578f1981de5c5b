// The real launcher on an X server of the test's own (Xvfb), driven as a person
// does it, with the keyboard, through xdotool: its pages are grabbed from the
// server with ImageMagick, every box it shows is recorded (and left for the keys
// to answer), and its window is closed as a window manager closes it.
#include "core/paths.h"
#include "mods/runtime/modsini.h"
#include "support/files.h"
#include "support/modfixture.h"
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
#include <QRegularExpression>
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

    // `screen` is Xvfb's "<width>x<height>x<depth>".
    QString start(const QString& screen = QStringLiteral("1280x800x24"))
    {
        // -displayfd 1: the server writes the display number it took once it is
        // ready for clients.
        server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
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
        screenLog = QFileInfo(configHome).absolutePath() + QStringLiteral("/screen-%1.txt").arg(++instances);
        QDir().mkpath(QFileInfo(configHome).absolutePath());
        QProcessEnvironment env = x.environment();
        env.insert("QVR_LAUNCHER_DATA", dataRoot);
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("QVRL_TEST_BOX_LOG", boxLog);
        env.insert("QVRL_TEST_BOX_KEEP", "1");
        env.insert("QVRL_TEST_SCREEN_LOG", screenLog);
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
        if (!waitFor([&] {
                window = windowNamed(QStringLiteral("QVR Launcher"));
                return !window.isEmpty();
            }))
            return QStringLiteral("no window");
        if (!waitFor([this] { return boxes().contains(QStringLiteral("window\tshown")); }))
            return QStringLiteral("the window never said it was shown");
        if (runTool("xdotool", {"windowfocus", "--sync", window}, x.environment(), &error).isNull())
            return error;
        // Ready for keys once it shows where its focus is and has settled.
        if (!waitFor([&] { return !focused().isEmpty(); }))
            return QStringLiteral("the window took no keyboard focus:\n") + screen().join('\n');
        settle();
        return QString();
    }

    // A visible window of this process (other than `except`) whose title is
    // exactly `title`; empty when there is none. xdotool's own filters are not
    // combined reliably (a name search with a process filter also lists other
    // processes' windows), so each candidate is checked by name and process.
    QString windowNamed(const QString& title, const QString& except = QString()) const
    {
        const QByteArray ids =
            runTool("xdotool", {"search", "--onlyvisible", "--name", "."}, x.environment(), nullptr);
        for (const QByteArray& candidate : ids.split('\n')) {
            const QString w = QString::fromLatin1(candidate.trimmed());
            if (w.isEmpty() || w == except)
                continue;
            const QByteArray pid = runTool("xdotool", {"getwindowpid", w}, x.environment(), nullptr);
            if (pid.trimmed().toLongLong() != process.processId())
                continue;
            const QByteArray name = runTool("xdotool", {"getwindowname", w}, x.environment(), nullptr);
            if (QString::fromUtf8(name).trimmed() == title)
                return w;
        }
        return QString();
    }

    // Waits for a top-level window of the program, other than the main one,
    // whose title is exactly `title` (a dialog), and gives it the keyboard.
    QString focusWindowNamed(const QString& title)
    {
        QString id;
        QString error;
        const bool found = waitFor([&] {
            id = windowNamed(title, window);
            return !id.isEmpty();
        });
        if (!found)
            return QStringLiteral("no window \"%1\"").arg(title);
        if (runTool("xdotool", {"windowfocus", "--sync", id}, x.environment(), &error).isNull())
            return error;
        return QString();
    }

    // A file dialog answered as a person does: the path typed, Return. Once
    // the dialog is gone, the program's window in front (a box it opened by
    // then, else the main window) gets the keyboard, as a window manager
    // gives it back.
    QString answerFileDialog(const QString& title, const QString& path)
    {
        if (QString e = focusWindowNamed(title); !e.isEmpty())
            return e;
        if (QString e = type(path); !e.isEmpty())
            return e;
        if (QString e = keys({"Return"}); !e.isEmpty())
            return e;
        if (!waitFor([&] { return windowInFront() != title; }))
            return QStringLiteral("the dialog \"%1\" stayed open:\n%2").arg(title, screen().join('\n'));
        return focusFront();
    }

    // Keys pressed in the box in front (its title is `title`); once it has
    // closed, the keyboard goes back to the program's window in front.
    QString answerBox(const QString& title, const QStringList& names)
    {
        if (windowInFront() != title)
            return QStringLiteral("no box \"%1\" in front:\n%2").arg(title, screen().join('\n'));
        if (QString e = keys(names); !e.isEmpty())
            return e;
        if (!waitFor([&] { return windowInFront() != title; }))
            return QStringLiteral("the box \"%1\" stayed open:\n%2").arg(title, screen().join('\n'));
        return focusFront();
    }

    // Without a window manager, the keyboard goes nowhere once the window
    // that had it closes: it is given to the program's window in front (a
    // box it opened by then, else the main window), as a window manager does.
    QString focusFront()
    {
        QTest::qWait(300);
        const QString front = windowInFront();
        if (front == QLatin1String("QVR Launcher")) {
            QString error;
            if (runTool("xdotool", {"windowfocus", "--sync", window}, x.environment(), &error).isNull())
                return error;
        } else if (QString e = focusWindowNamed(front); !e.isEmpty()) {
            return e;
        }
        // The program has the keyboard once it shows where its focus is.
        if (!waitFor([&] { return !focused().isEmpty(); }))
            return QStringLiteral("the window in front took no keyboard focus:\n") + screen().join('\n');
        return QString();
    }

    // One of the window's page buttons, reached backwards from the page's
    // own widgets, pressed, and the page drawn.
    QString openPage(const QString& button)
    {
        if (QString e = tabTo(button, QStringLiteral("shift+Tab")); !e.isEmpty())
            return e;
        return keysToNewScreen({"space"});
    }

    // From the home page: SÉLECTIONNER ISO, the disc's path typed into the
    // file dialog, and the report of a new disc with its DÉCOMPILER.
    QString chooseDisc(const QString& disc)
    {
        if (QString e = tabTo(QStringLiteral("SÉLECTIONNER ISO")); !e.isEmpty())
            return e;
        if (QString e = keys({"space"}); !e.isEmpty())
            return e;
        if (QString e = answerFileDialog(QStringLiteral("Choisir l'ISO de votre jeu"), disc); !e.isEmpty())
            return e;
        return waitForText(QStringLiteral("QVR Launcher"), QStringLiteral("DÉCOMPILER"));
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

    // Keys that change what the window shows: returns once the screen has
    // changed and then stayed as it is for a moment (the page is drawn).
    QString keysToNewScreen(const QStringList& names)
    {
        const QStringList before = screen();
        if (QString e = keys(names); !e.isEmpty())
            return e;
        if (!waitFor([&] { return screen() != before; }))
            return QStringLiteral("the keys %1 changed nothing:\n%2").arg(names.join(' '), before.join('\n'));
        settle();
        return QString();
    }

    // Waits until what the window shows has not changed for 400 ms (at most
    // kWaitMs in all).
    void settle() const
    {
        QStringList last = screen();
        QElapsedTimer still, overall;
        still.start();
        overall.start();
        while (still.elapsed() < 400 && overall.elapsed() < kWaitMs) {
            QTest::qWait(50);
            if (const QStringList now = screen(); now != last) {
                last = now;
                still.restart();
            }
        }
    }

    // The whole screen grabbed from the server into the test's artefacts, and
    // its number of colours as ImageMagick counts it: a blank grab fails.
    QString screenshot(const QString& name, QImage* image = nullptr)
    {
        const QString dir = testsupport::testArtefactsDir();
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        QFile::remove(path);
        // A page that has just been asked for may still be on its way to the
        // screen: a blank grab is taken again for a few seconds.
        QString error;
        QByteArray colours;
        QElapsedTimer clock;
        clock.start();
        do {
            if (!colours.isNull())
                QTest::qWait(250);
            if (runTool("import", {"-window", "root", path}, x.environment(), &error).isNull())
                return error;
            colours = runTool("identify", {"-format", "%k", path}, x.environment(), &error);
            if (colours.isNull())
                return error;
        } while (colours.trimmed().toInt() < 5 && clock.elapsed() < 5000);
        if (colours.trimmed().toInt() < 5)
            return QStringLiteral("%1: blank, %2 colour(s)").arg(path, QString::fromLatin1(colours));
        if (image)
            *image = QImage(path);
        return QString();
    }

    // WM_DELETE_WINDOW, as a window manager sends it for the close button,
    // then the program's end: empty once it has exited with code 0.
    QString closeWindow()
    {
        QString error;
        if (runTool(QStringLiteral(QVRL_WMDELETE_HELPER), {window}, x.environment(), &error).isNull())
            return error;
        if (!process.waitForFinished(kWaitMs))
            return QStringLiteral("still running after the close button");
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("ended after the close button with %1 %2")
                .arg(process.exitStatus() == QProcess::NormalExit ? QStringLiteral("code") : QStringLiteral("signal"))
                .arg(process.exitCode());
        return QString();
    }

    QStringList boxes() const
    {
        QFile f(boxLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // What the window in front shows, as the program's screen hook writes it:
    // "window\t<title>", "focus\t<text>", then "text\t<text>" lines.
    QStringList screen() const
    {
        QFile f(screenLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QString screenValue(const QString& kind) const
    {
        const QStringList lines = screen().filter(QRegularExpression(QStringLiteral("^") + kind + QStringLiteral("\t")));
        return lines.isEmpty() ? QString() : lines.first().mid(kind.size() + 1);
    }
    QString windowInFront() const { return screenValue(QStringLiteral("window")); }
    QString focused() const { return screenValue(QStringLiteral("focus")); }
    QStringList texts() const
    {
        QStringList out;
        for (const QString& line : screen()) {
            if (line.startsWith(QLatin1String("text\t")))
                out << line.mid(5);
        }
        return out;
    }

    // Waits until the window in front is `title` and one of its texts is
    // exactly `text` (any text holding it when `whole` is false).
    QString waitForText(const QString& title, const QString& text, bool whole = true)
    {
        if (waitFor([&] {
                if (windowInFront() != title)
                    return false;
                for (const QString& shown : texts()) {
                    if (whole ? shown == text : shown.contains(text))
                        return true;
                }
                return false;
            }))
            return QString();
        return QStringLiteral("\"%1\" never showed \"%2\"; the screen:\n%3")
            .arg(title, text, screen().join('\n'));
    }

    // Moves the focus with `key` until it is on the widget showing `text`, as
    // a person Tabs along watching where the focus goes.
    QString tabTo(const QString& text, const QString& key = QStringLiteral("Tab"), int most = 40)
    {
        // The screen is read once it has settled: a change that something else
        // made (the window getting the keyboard, a refresh) must not be taken
        // for the key's effect.
        settle();
        for (int i = 0; i <= most; ++i) {
            if (focused() == text)
                return QString();
            const QString before = focused();
            QString error;
            if (runTool("xdotool", {"key", key}, x.environment(), &error).isNull())
                return error;
            waitFor([&] { return focused() != before; }, 1000);
            settle();
        }
        return QStringLiteral("the focus never reached \"%1\"; the screen:\n%2").arg(text, screen().join('\n'));
    }

    // The program's own virtual game controller, pressed as the test says
    // (asked for before `start`).
    void usePad()
    {
        padFile = QFileInfo(boxLog).absolutePath() + QStringLiteral("/pad.txt");
        QFile::remove(padFile);
        QFile::remove(padFile + QStringLiteral(".done"));
        QProcessEnvironment env = process.processEnvironment();
        env.insert("QVRL_TEST_PAD", padFile);
        process.setProcessEnvironment(env);
    }

    // Buttons of the pad ("a", "b", "up", "down", "left", "right"), pushed one
    // after another, each once the program has taken the one before in; then
    // a moment for the program to act on them.
    QString pad(const QStringList& buttons)
    {
        QFile out(padFile);
        if (!out.open(QIODevice::Append))
            return QStringLiteral("cannot write ") + padFile;
        out.write(buttons.join('\n').toUtf8() + '\n');
        out.close();
        padSent += int(buttons.size());
        if (!waitFor([&] { return testsupport::readFile(padFile + ".done").trimmed().toInt() >= padSent; }))
            return QStringLiteral("the pad's buttons %1 were not taken in").arg(buttons.join(' '));
        QTest::qWait(400);
        return QString();
    }

    // Pushes `button` until the focus is on the widget showing `text`, as a
    // person moves along watching where the focus goes.
    QString padTo(const QString& text, const QString& button, int most = 30)
    {
        settle();
        for (int i = 0; i <= most; ++i) {
            if (focused() == text)
                return QString();
            if (QString e = pad({button}); !e.isEmpty())
                return e;
            settle();
        }
        return QStringLiteral("the pad's %1 never brought the focus to \"%2\"; the screen:\n%3")
            .arg(button, text, screen().join('\n'));
    }

    // Buttons that change what the window shows: returns once the screen has
    // changed and then settled.
    QString padToNewScreen(const QStringList& buttons)
    {
        const QStringList before = screen();
        if (QString e = pad(buttons); !e.isEmpty())
            return e;
        if (!waitFor([&] { return screen() != before; }))
            return QStringLiteral("the pad's %1 changed nothing:\n%2").arg(buttons.join(' '), before.join('\n'));
        settle();
        return QString();
    }

    // What a failure message needs to show of this program's state, short
    // enough to be printed whole.
    QString diagnosis() const
    {
        const QString text = log();
        return QStringLiteral("[in front: %1; focus: %2; last boxes: %3; log ends: %4]")
            .arg(windowInFront(), focused(), boxes().mid(qMax(0, int(boxes().size()) - 2)).join(" | "),
                 text.right(500));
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
    QString screenLog;
    QString padFile;
    int padSent = 0;
    QString window;
    static inline int instances = 0;
    QProcess process;
};

#define QVRL_STEP(expr)                                                                                    \
    do {                                                                                                   \
        const QString qvrlStepError = (expr);                                                              \
        QVERIFY2(qvrlStepError.isEmpty(), qPrintable(qvrlStepError));                                     \
    } while (false)


} // namespace

class TestXSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVRL_SKIP_WITHOUT_TOOL("Xvfb", "xvfb");
        QVRL_SKIP_WITHOUT_TOOL("xdotool", "xdotool");
        QVRL_STEP(x.start());
    }

    // A new user's first minutes: the home page, the library, the mods, the settings where
    // the theme is switched, every page again in the other theme, then the close
    // button. Nothing asks a question on the way, and the program ends with 0.
    void pagesByKeyboardInBothThemesThenTheCloseButton()
    {
        QTemporaryDir dir;
        Launcher app(x, dir.filePath("data"), dir.filePath("config"));
        QVRL_STEP(app.start());

        // Each button leads to a page of its own: no two grabs are alike.
        QImage home, library, mods, settings;
        QVRL_STEP(app.screenshot("home-dark", &home));
        QVRL_STEP(app.openPage(QStringLiteral("Mes jeux")));
        QVRL_STEP(app.screenshot("library-dark", &library));
        QVRL_STEP(app.keysToNewScreen({"Escape"}));
        QVRL_STEP(app.openPage(QStringLiteral("Mods")));
        QVRL_STEP(app.screenshot("mods-dark", &mods));
        QVRL_STEP(app.keysToNewScreen({"Escape"}));
        QVRL_STEP(app.openPage(QStringLiteral("Paramètres")));
        QVRL_STEP(app.screenshot("settings-dark", &settings));
        const QList<QImage> pages{home, library, mods, settings};
        for (int i = 0; i < pages.size(); ++i)
            for (int j = i + 1; j < pages.size(); ++j)
                QVERIFY2(pages[i] != pages[j], qPrintable(QStringLiteral("pages %1 and %2 look alike").arg(i).arg(j)));

        // The theme's choice, one step down: the change is saved at once.
        QVRL_STEP(app.tabTo(QStringLiteral("Sombre")));
        QVRL_STEP(app.keys({"Down"}));
        QVERIFY2(Launcher::waitFor([&] {
                     return app.settings().value("general").toObject().value("theme").toString() == "light";
                 }),
                 QJsonDocument(app.settings()).toJson().constData());
        app.settle();
        QImage light;
        QVRL_STEP(app.screenshot("settings-light", &light));
        QVERIFY2(light != settings, "the light theme did not reach the screen");
        QVRL_STEP(app.keysToNewScreen({"Escape"}));
        QVRL_STEP(app.screenshot("home-light"));
        QVRL_STEP(app.openPage(QStringLiteral("Mes jeux")));
        QVRL_STEP(app.screenshot("library-light"));
        QVRL_STEP(app.keysToNewScreen({"Escape"}));
        QVRL_STEP(app.openPage(QStringLiteral("Mods")));
        QVRL_STEP(app.screenshot("mods-light"));

        QVRL_STEP(app.closeWindow());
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
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(disc, testsupport::Ps2Disc(), &error), qPrintable(error));
        {
            Launcher app(x, dir.filePath("data"), dir.filePath("config"));
            QVRL_STEP(app.start());

            // SÉLECTIONNER ISO is a button of the window, pressed with the
            // space bar (Return belongs to a dialog's default button).
            QVRL_STEP(app.tabTo(QStringLiteral("SÉLECTIONNER ISO")));
            QVRL_STEP(app.keys({"space"}));
            QVRL_STEP(app.focusWindowNamed(QStringLiteral("Choisir l'ISO de votre jeu")));
            // The toolkit's own dialog speaks French, as the program does.
            QVRL_STEP(app.waitForText(QStringLiteral("Choisir l'ISO de votre jeu"), QStringLiteral("Voir dans :")));
            for (const char* text : {"&Nom de fichier :", "Fichiers de type :", "Ouvrir", "Annuler"})
                QVERIFY2(app.texts().contains(QString::fromUtf8(text)),
                         qPrintable(QStringLiteral("no \"%1\" in the file dialog:\n").arg(QString::fromUtf8(text)) +
                                    app.screen().join('\n')));
            QVRL_STEP(app.screenshot("file-dialog"));
            QVRL_STEP(app.answerFileDialog(QStringLiteral("Choisir l'ISO de votre jeu"), disc));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("] ui: verdict "); }), qPrintable(app.log()));
            QVERIFY2(app.log().contains("] ui: vérification de " + disc + "\n"), qPrintable(app.log()));
            QVERIFY2(app.log().contains("] ui: verdict ready : "), qPrintable(app.log()));
            // The report names the file as it is called.
            QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QFileInfo(disc).fileName()));
            QVRL_STEP(app.screenshot("iso-report"));

            // DÉCOMPILER on the report; CONTINUER once the seven steps are
            // done, then JOUER on the project's page.
            QVRL_STEP(app.tabTo(QStringLiteral("DÉCOMPILER")));
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("décompilation de "); }), qPrintable(app.log()));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("] ui: fin : "); }, 120000),
                     qPrintable(app.log()));
            QVRL_STEP(app.screenshot("progress-done"));
            QVRL_STEP(app.tabTo(QStringLiteral("CONTINUER")));
            QVRL_STEP(app.keysToNewScreen({"space"}));
            QVRL_STEP(app.screenshot("project"));
            QVRL_STEP(app.tabTo(QStringLiteral("▶  JOUER")));
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("jeu terminé (code "); }, 120000),
                     qPrintable(app.log()));
            QVERIFY2(app.log().contains("jeu terminé (code 0)"), qPrintable(app.log()));
            QDirIterator frames(app.dataRoot, {"last.ppm"}, QDir::Files, QDirIterator::Subdirectories);
            QVERIFY2(frames.hasNext(), "the game wrote no last.ppm");
            QVERIFY(QFileInfo(frames.next()).size() > 0);

            // The library lists the project under its file's own name.
            QVRL_STEP(app.focusFront());
            QVRL_STEP(app.keysToNewScreen({"Escape"}));
            QVRL_STEP(app.openPage(QStringLiteral("Mes jeux")));
            QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QFileInfo(disc).fileName() + "  (", false));
            QVRL_STEP(app.screenshot("library-with-project"));

            QVRL_STEP(app.closeWindow());
            QCOMPARE(app.boxes(), (QStringList{"app\tQT_SCALE_FACTOR=", "window\tshown"}));
        }
        {
            QFile::remove(dir.filePath("boxes.txt"));
            Launcher app(x, dir.filePath("data"), dir.filePath("config"), {"PS2_KINDRA_FAIL=exit:1"});
            QVRL_STEP(app.start());
            // The project is the current one, with its JOUER.
            QVRL_STEP(app.tabTo(QStringLiteral("▶  JOUER")));
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] {
                         return app.boxes().join('\n').contains("Le jeu s'est arrêté\t");
                     }, 120000),
                     qPrintable(app.boxes().join('\n') + "\n" + app.log()));
            const QString box = app.boxes().filter("Le jeu s'est arrêté\t").first();
            QVERIFY2(box.contains("Le jeu s'est terminé avec le code 1."), qPrintable(box));
            QVERIFY2(!box.contains("\tformat="), qPrintable(box));
            QVERIFY2(!box.contains("\tbutton icons"), qPrintable(box));
            // The box's own button for the end of the game's log reads French.
            QVRL_STEP(app.waitForText(QStringLiteral("Le jeu s'est arrêté"), QStringLiteral("Montrer les détails...")));
            QVRL_STEP(app.screenshot("game-failed-box"));
            QVRL_STEP(app.keys({"Return"}));
            QVRL_STEP(app.closeWindow());
        }
    }

    // The mods page by keyboard, with mods whose names read as markup, as an
    // entity and as format arguments: two .zip archives imported through the
    // file dialog, the critical conflict between them kept, one switched off,
    // then the original state restored. Every page and box shows the names as
    // they are written, and mods.ini follows each step.
    void modsPageImportSwitchOffRestoreWithHostileNames()
    {
        QTemporaryDir dir;
        // xdotool types ASCII reliably only: the folder's name stays ASCII.
        const QString downloads = dir.filePath("<b>downloads & %1");
        QDir().mkpath(downloads);
        const QString boldName = QStringLiteral("<b>Gras & %1");
        const QString italicName = QStringLiteral("<i>Autre &amp; %2</i>");
        // Both replace one entry of one disc archive with bytes of their own.
        auto archive = [](const QByteArray& id, const QString& name, const QByteArray& bytes) {
            return testsupport::ZipEntries{
                {QStringLiteral("mod.json"),
                 testsupport::modJson(id, name.toUtf8(),
                                      R"("enabled_by_default": true, "files": [{"archive": "/DATA/MENU.AFS", )"
                                      R"("entry": 3, "file": "menu.bin"}])")},
                {QStringLiteral("menu.bin"), bytes}};
        };
        // The mods folder takes plain archive names only (it says so for others).
        const QString boldZip = downloads + "/gras.zip";
        const QString italicZip = downloads + "/autre.zip";
        QString error;
        QVERIFY2(testsupport::writeZip(boldZip, archive("gras", boldName, "AAAA"), &error), qPrintable(error));
        QVERIFY2(testsupport::writeZip(italicZip, archive("autre", italicName, "BBBB"), &error), qPrintable(error));

        Launcher app(x, dir.filePath("data"), dir.filePath("config"));
        QVRL_STEP(app.start());
        QVRL_STEP(app.openPage(QStringLiteral("Mods")));
        QVRL_STEP(app.screenshot("mods-empty"));
        const QString modsIni = qvrl::paths::modsStatePath(app.dataRoot);
        auto enabled = [&](const char* id) {
            return mods_ini_enabled(testsupport::readFile(modsIni).constData(), id, -1);
        };

        // An import: the archive's button, the path typed into the dialog, the
        // report box, which names the mod as it is written.
        // An import: the archive's button, the path typed into the dialog,
        // until the first box it brings.
        auto importArchive = [&](const QString& zip) -> QString {
            if (QString e = app.tabTo(QStringLiteral("Importer une archive (.zip)…")); !e.isEmpty())
                return e;
            const int before = app.boxes().size();
            if (QString e = app.keys({"space"}); !e.isEmpty())
                return e;
            if (QString e = app.answerFileDialog(QStringLiteral("Choisir l'archive du mod"), zip); !e.isEmpty())
                return e;
            if (!Launcher::waitFor([&] { return app.boxes().size() > before; }))
                return QStringLiteral("no box after the import");
            return QString();
        };
        const QString imported = QStringLiteral("Mod ajouté et activé : ");

        QVRL_STEP(importArchive(boldZip));
        QVRL_STEP(app.waitForText(QStringLiteral("Mods"), imported + boldName, false));
        QVRL_STEP(app.screenshot("mods-imported-box"));
        QVRL_STEP(app.answerBox(QStringLiteral("Mods"), {"Return"}));
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), boldName, false));
        QCOMPARE(enabled("gras"), 1);

        // The second one changes the same data: besides its report, the
        // critical conflict's question (which the end of the run raises while
        // the report is still open, so it may come in front of it) names both
        // mods, in its text and on its buttons. The user keeps both.
        QVRL_STEP(importArchive(italicZip));
        bool reportRead = false, conflictAnswered = false;
        while (!reportRead || !conflictAnswered) {
            QVERIFY2(Launcher::waitFor([&] {
                         const QString front = app.windowInFront();
                         return (front == "Mods" && !reportRead) || (front == "Conflit critique" && !conflictAnswered);
                     }),
                     qPrintable(app.diagnosis()));
            if (app.windowInFront() == "Mods") {
                QVRL_STEP(app.waitForText(QStringLiteral("Mods"), imported + italicName, false));
                QVRL_STEP(app.answerBox(QStringLiteral("Mods"), {"Return"}));
                reportRead = true;
                continue;
            }
            const QString conflictBox = app.boxes().filter(QRegularExpression("^Conflit critique\t")).first();
            const bool boldWins = conflictBox.startsWith(QStringLiteral("Conflit critique\t« ") + italicName + " »");
            const QString winner = boldWins ? boldName : italicName;
            const QString loser = boldWins ? italicName : boldName;
            QVERIFY2(conflictBox.startsWith(QStringLiteral("Conflit critique\t« ") + loser + " »"),
                     qPrintable(conflictBox));
            const QString keepBoth = QStringLiteral("Garder les deux (%1 gagne)").replace("%1", winner);
            QVRL_STEP(app.waitForText(QStringLiteral("Conflit critique"), keepBoth));
            QVRL_STEP(app.waitForText(QStringLiteral("Conflit critique"), QStringLiteral("Désactiver « ") + loser + " »"));
            QVRL_STEP(app.screenshot("mods-critical-conflict"));
            QVRL_STEP(app.tabTo(keepBoth));
            QVRL_STEP(app.answerBox(QStringLiteral("Conflit critique"), {"space"}));
            conflictAnswered = true;
        }
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), italicName, false));
        QCOMPARE(enabled("gras"), 1);
        QCOMPARE(enabled("autre"), 1);
        for (const QString& text : {boldName, italicName}) {
            QVERIFY2(app.texts().filter(QStringLiteral("CRITIQUE")).join('\n').contains(text),
                     qPrintable(app.screen().join('\n')));
        }
        QVRL_STEP(app.screenshot("mods-two"));

        // The first row's switch, whose mod the details name as the focus
        // reaches it.
        QVRL_STEP(app.tabTo(QStringLiteral("[ ON ]")));
        QVERIFY(Launcher::waitFor([&] { return !app.texts().filter("Identifiant : ").isEmpty(); }));
        const bool boldFirst = app.texts().filter("Identifiant : ").first().contains("Identifiant : gras");
        // The details open with the mod's name as its title (lines escaped).
        QVERIFY2(app.texts().filter("Identifiant : ").first().startsWith((boldFirst ? boldName : italicName) + "\\n"),
                 qPrintable(app.screen().join('\n')));
        QVRL_STEP(app.keys({"space"}));
        QVERIFY2(Launcher::waitFor([&] { return enabled(boldFirst ? "gras" : "autre") == 0; }),
                 testsupport::readFile(modsIni).constData());
        QCOMPARE(enabled(boldFirst ? "autre" : "gras"), 1);
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QStringLiteral("Mod désactivé.")));
        const QByteArray beforeRestore = testsupport::readFile(modsIni);

        // The original state: the question, its "Restaurer", the report.
        QVRL_STEP(app.tabTo(QStringLiteral("Restaurer l'état d'origine…")));
        const int before = app.boxes().size();
        QVRL_STEP(app.keys({"space"}));
        QVRL_STEP(app.waitForText(QStringLiteral("Restaurer l'état d'origine"), QStringLiteral("Restaurer")));
        QVRL_STEP(app.tabTo(QStringLiteral("Restaurer")));
        QVRL_STEP(app.answerBox(QStringLiteral("Restaurer l'état d'origine"), {"space"}));
        QVERIFY2(Launcher::waitFor([&] { return app.boxes().size() > before + 1; }), qPrintable(app.boxes().join('\n')));
        QVRL_STEP(app.waitForText(QStringLiteral("Mods"), QStringLiteral("aucun mod n'est actif."), false));
        QVRL_STEP(app.screenshot("mods-restored-box"));
        QVRL_STEP(app.answerBox(QStringLiteral("Mods"), {"Return"}));
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QStringLiteral("État d'origine restauré : aucun mod actif.")));
        QCOMPARE(enabled("gras"), 0);
        QCOMPARE(enabled("autre"), 0);
        // The state before it is kept among the backups.
        bool backedUp = false;
        QDirIterator backups(qvrl::paths::backupsDir(app.dataRoot), QDir::Files, QDirIterator::Subdirectories);
        while (backups.hasNext())
            backedUp = backedUp || testsupport::readFile(backups.next()) == beforeRestore;
        QVERIFY2(backedUp, "no backup holds mods.ini as it was");

        QVRL_STEP(app.closeWindow());
        for (const QString& box : app.boxes()) {
            QVERIFY2(!box.contains("\tformat="), qPrintable(box));
            QVERIFY2(!box.contains("\tbutton icons"), qPrintable(box));
        }
    }

    // Two launchers on one data folder: while the first decompiles, the
    // second one's decompilation is refused with its box and starts nothing;
    // once the first is done, the second goes through.
    void secondInstanceWaitsForTheFirstDecompilation()
    {
        QTemporaryDir dir;
        const QString disc = dir.filePath("disc.iso");
        QString error;
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(disc, testsupport::Ps2Disc(), &error), qPrintable(error));
        const QString data = dir.filePath("data");
        // A slow first translator keeps the first run, and its lock, going.
        Launcher first(x, data, dir.filePath("first/config"), {"PS2_MORVEK_DELAY_MS=20000"});
        Launcher second(x, data, dir.filePath("second/config"));
        auto count = [](const QString& text, const QString& what) { return int(text.count(what)); };

        QVRL_STEP(first.start());
        // This user prefers the light theme: the pages of a decompilation are
        // grabbed in it (the other test grabs them in the dark one).
        QVRL_STEP(first.openPage(QStringLiteral("Paramètres")));
        QVRL_STEP(first.tabTo(QStringLiteral("Sombre")));
        QVRL_STEP(first.keys({"Down"}));
        QVERIFY(Launcher::waitFor([&] {
            return first.settings().value("general").toObject().value("theme").toString() == "light";
        }));
        QVRL_STEP(first.keysToNewScreen({"Escape"}));
        QVRL_STEP(first.chooseDisc(disc));
        QVRL_STEP(first.screenshot("iso-report-light"));
        QVRL_STEP(first.tabTo(QStringLiteral("DÉCOMPILER")));
        QVRL_STEP(first.keysToNewScreen({"space"}));
        QVRL_STEP(first.screenshot("progress-light"));
        QVERIFY2(Launcher::waitFor([&] { return first.log().contains("décompilation de "); }),
                 qPrintable(first.log() + first.screen().join('\n')));

        // The second one finds the project on its home page and resumes it.
        QVRL_STEP(second.start());
        QVRL_STEP(second.tabTo(QStringLiteral("REPRENDRE")));
        const int starts = count(second.log(), "décompilation de ");
        QVRL_STEP(second.keys({"space"}));
        QVRL_STEP(second.waitForText(QStringLiteral("Opération en cours"),
                                     QStringLiteral("Une autre décompilation est en cours (dans une autre fenêtre du "
                                                    "lanceur ?). Attendez qu'elle se termine.")));
        QVRL_STEP(second.screenshot("second-instance-refused"));
        QVERIFY2(!first.log().contains("] ui: fin : "), "the first run ended before the second asked");
        QCOMPARE(count(second.log(), "décompilation de "), starts);
        QVERIFY2(second.boxes().last().startsWith(QStringLiteral("Opération en cours\tUne autre décompilation est en cours")),
                 qPrintable(second.boxes().join('\n')));
        QVRL_STEP(second.answerBox(QStringLiteral("Opération en cours"), {"Return"}));

        // The first run ends on its own; then the second one may decompile.
        QVERIFY2(Launcher::waitFor([&] { return first.log().contains("] ui: fin : "); }, 120000), qPrintable(first.log()));
        QVRL_STEP(first.focusFront());
        QVRL_STEP(first.tabTo(QStringLiteral("CONTINUER")));
        QVRL_STEP(first.keysToNewScreen({"space"}));
        QVRL_STEP(first.screenshot("project-light"));
        QVRL_STEP(second.focusFront());
        QVRL_STEP(second.tabTo(QStringLiteral("REPRENDRE")));
        QVRL_STEP(second.keys({"space"}));
        // Its own window says it succeeded: the log both share would also
        // count the first run's end, or a failed second run.
        QVERIFY2(Launcher::waitFor(
                     [&] {
                         return second.windowInFront() == QStringLiteral("QVR Launcher")
                                && !second.texts().filter(QStringLiteral("Décompilation terminée et vérifiée en ")).isEmpty();
                     },
                     120000),
                 qPrintable(second.diagnosis() + first.diagnosis() + "\n" + second.screen().join('\n')));
        QCOMPARE(second.boxes().filter(QRegularExpression("^Opération en cours\t")).size(), 1);

        for (Launcher* app : {&first, &second}) {
            QVRL_STEP(app->closeWindow());
        }
    }

    // A decompilation cut short by SIGTERM: the program and the translator it
    // ran end at once, and a launcher started afterwards resumes the project
    // to its end (the dead instance's lock does not stand in its way).
    void terminateDuringADecompilationThenResume()
    {
        QTemporaryDir dir;
        const QString disc = dir.filePath("disc.iso");
        QString error;
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(disc, testsupport::Ps2Disc(), &error), qPrintable(error));
        const QString data = dir.filePath("data");
        // The programs whose command line names the data folder: the
        // translators and compilers a run starts.
        auto runningUnderData = [&] {
            QStringList found;
            for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
                QFile cmdline("/proc/" + pid + "/cmdline");
                if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(data.toUtf8()))
                    found << pid;
            }
            return found;
        };
        {
            Launcher app(x, data, dir.filePath("first/config"), {"PS2_MORVEK_DELAY_MS=60000"});
            QVRL_STEP(app.start());
            QVRL_STEP(app.chooseDisc(disc));
            QVRL_STEP(app.tabTo(QStringLiteral("DÉCOMPILER")));
            QVRL_STEP(app.keys({"space"}));
            QVERIFY2(Launcher::waitFor([&] { return app.log().contains("étape 5/7"); }), qPrintable(app.diagnosis()));
            QVERIFY(Launcher::waitFor([&] { return !runningUnderData().isEmpty(); }));
            QCOMPARE(::kill(pid_t(app.process.processId()), SIGTERM), 0);
            QVERIFY2(app.process.waitForFinished(2000), "still running 2 s after SIGTERM");
            QCOMPARE(app.process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(app.process.exitCode(), int(SIGTERM));
            QVERIFY2(Launcher::waitFor([&] { return runningUnderData().isEmpty(); }, 2000),
                     qPrintable(runningUnderData().join(' ')));
        }
        Launcher app(x, data, dir.filePath("second/config"));
        QVRL_STEP(app.start());
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QStringLiteral("Décompilation interrompue")));
        QVRL_STEP(app.tabTo(QStringLiteral("REPRENDRE")));
        QVRL_STEP(app.keys({"space"}));
        QVERIFY2(Launcher::waitFor([&] { return app.log().count("] ui: fin : ") == 1; }, 120000),
                 qPrintable(app.diagnosis()));
        QVERIFY2(app.log().contains("] ui: fin : Décompilation terminée et vérifiée"), qPrintable(app.diagnosis()));
        QVERIFY2(app.boxes().filter(QRegularExpression("^Opération en cours\t")).isEmpty(),
                 qPrintable(app.boxes().join('\n')));
        QVRL_STEP(app.closeWindow());
    }

    // The whole road with a game controller alone, no key and no mouse: the
    // cover card's A opens the disc dialog, which the pad walks into a folder
    // to pick the disc; the report's DÉCOMPILER, CONTINUER, JOUER; a mod
    // switched off; the theme changed. (Only the window manager's part, giving
    // the keyboard to the window in front, is played by the test.)
    void padOnlyRoadFromTheDiscToTheTheme()
    {
        QTemporaryDir dir;
        const QString downloads = dir.filePath("downloads");
        const QString disc = downloads + "/jeux/disc.iso";
        QDir().mkpath(QFileInfo(disc).absolutePath());
        QString error;
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(disc, testsupport::Ps2Disc(), &error), qPrintable(error));
        // The disc dialog opens on the user's downloads folder.
        QDir().mkpath(dir.filePath("config"));
        QVERIFY(testsupport::writeFile(dir.filePath("config/user-dirs.dirs"),
                                       "XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n"));
        const QString data = dir.filePath("data");
        QVERIFY(testsupport::writeModFolder(qvrl::paths::modsDir(data) + "/manette",
                                            testsupport::modJson("manette", R"("enabled_by_default": true)")));
        Launcher app(x, data, dir.filePath("config"));
        app.usePad();
        QVRL_STEP(app.start());
        QVRL_STEP(app.screenshot("pad-home"));

        // A new user's home page has the cover card in focus; its A opens the dialog.
        QVRL_STEP(app.pad({"a"}));
        QVRL_STEP(app.focusWindowNamed(QStringLiteral("Choisir l'ISO de votre jeu")));
        QVRL_STEP(app.padTo(QStringLiteral("jeux"), QStringLiteral("up")));
        QVRL_STEP(app.pad({"down", "a"}));
        QVRL_STEP(app.padTo(QStringLiteral("disc.iso"), QStringLiteral("up")));
        QVRL_STEP(app.pad({"down"}));
        QVRL_STEP(app.screenshot("pad-file-dialog"));
        QVRL_STEP(app.pad({"a"}));
        QVERIFY2(Launcher::waitFor([&] { return app.windowInFront() != "Choisir l'ISO de votre jeu"; }),
                 qPrintable(app.screen().join('\n')));
        QVRL_STEP(app.focusFront());
        QVERIFY2(Launcher::waitFor([&] { return app.log().contains("] ui: verdict ready : "); }), qPrintable(app.log()));
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QStringLiteral("DÉCOMPILER")));
        QVRL_STEP(app.screenshot("pad-iso-report"));

        QVRL_STEP(app.padTo(QStringLiteral("DÉCOMPILER"), QStringLiteral("down")));
        QVRL_STEP(app.pad({"a"}));
        QVERIFY2(Launcher::waitFor([&] { return app.log().contains("] ui: fin : "); }, 120000), qPrintable(app.log()));
        QVRL_STEP(app.padTo(QStringLiteral("CONTINUER"), QStringLiteral("down")));
        QVRL_STEP(app.padToNewScreen({"a"}));
        QVRL_STEP(app.screenshot("pad-project"));
        QVRL_STEP(app.padTo(QStringLiteral("▶  JOUER"), QStringLiteral("up")));
        QVRL_STEP(app.pad({"a"}));
        QVERIFY2(Launcher::waitFor([&] { return app.log().contains("jeu terminé (code "); }, 120000),
                 qPrintable(app.log()));
        QVERIFY2(app.log().contains("jeu terminé (code 0)"), qPrintable(app.log()));
        QVRL_STEP(app.focusFront());

        // The mods page from the top bar; its first row's switch has the focus.
        QVRL_STEP(app.padTo(QStringLiteral("Accueil"), QStringLiteral("up")));
        QVRL_STEP(app.padTo(QStringLiteral("Mods"), QStringLiteral("right")));
        QVRL_STEP(app.padToNewScreen({"a"}));
        const QString modsIni = qvrl::paths::modsStatePath(app.dataRoot);
        // The page may have put the focus on an import button before its rows
        // were read: the first one lies under the rows' switches.
        app.settle();
        if (app.focused() != QLatin1String("[ ON ]"))
            QVRL_STEP(app.padTo(QStringLiteral("Importer un dossier…"), QStringLiteral("left")));
        QVRL_STEP(app.padTo(QStringLiteral("[ ON ]"), QStringLiteral("up")));
        QVRL_STEP(app.pad({"a"}));
        QVERIFY2(Launcher::waitFor([&] {
                     return mods_ini_enabled(testsupport::readFile(modsIni).constData(), "manette", -1) == 0;
                 }),
                 testsupport::readFile(modsIni).constData());
        QVRL_STEP(app.waitForText(QStringLiteral("QVR Launcher"), QStringLiteral("Mod désactivé.")));
        QVRL_STEP(app.screenshot("pad-mods"));
        QVRL_STEP(app.padToNewScreen({"b"}));

        // The theme, one push to the right on its combo box.
        QVRL_STEP(app.padTo(QStringLiteral("Accueil"), QStringLiteral("up")));
        QVRL_STEP(app.padTo(QStringLiteral("Paramètres"), QStringLiteral("right")));
        QVRL_STEP(app.padToNewScreen({"a"}));
        // From the sections' list into the section's controls, then up to the theme.
        QVRL_STEP(app.pad({"right"}));
        QVRL_STEP(app.padTo(QStringLiteral("Sombre"), QStringLiteral("up")));
        QVRL_STEP(app.pad({"right"}));
        QVERIFY2(Launcher::waitFor([&] {
                     return app.settings().value("general").toObject().value("theme").toString() == "light";
                 }),
                 QJsonDocument(app.settings()).toJson().constData());
        app.settle();
        QVRL_STEP(app.screenshot("pad-settings-light"));
        QVRL_STEP(app.padToNewScreen({"b"}));
        QVRL_STEP(app.screenshot("pad-home-light"));

        QVRL_STEP(app.closeWindow());
        QCOMPARE(app.boxes(), (QStringList{"app\tQT_SCALE_FACTOR=", "window\tshown"}));
    }

    // A screen smaller than the window is made for, and a full HD one at the
    // interface scales of 150 % and 200 % as start-up applies the setting: the
    // window opens whole inside the screen, in its device pixels. A panel the
    // desktop reserves leaves a work area (told the way a window manager tells
    // it, in the root window's _NET_WORKAREA) whose odd height no scale divides:
    // the window stays inside it to the last device pixel. The screens are kept
    // as screen-<width>x<height>-<percent>.png.
    void theWindowOpensInsideTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QRect>("workArea"); // null: the whole screen
        QTest::newRow("1366 x 768 at 100 %") << QSize(1366, 768) << 100 << QRect();
        QTest::newRow("1920 x 1080 at 150 %") << QSize(1920, 1080) << 150 << QRect();
        QTest::newRow("1920 x 1080 at 200 %") << QSize(1920, 1080) << 200 << QRect();
        QTest::newRow("a bottom panel of 47 px at 150 %") << QSize(1920, 1080) << 150 << QRect(0, 0, 1920, 1033);
        QTest::newRow("a top panel of 47 px at 150 %") << QSize(1920, 1080) << 150 << QRect(0, 47, 1920, 1033);
        QTest::newRow("a bottom panel of 47 px at 200 %") << QSize(1920, 1080) << 200 << QRect(0, 0, 1920, 1033);
        QTest::newRow("side panels of 44 and 45 px at 150 %") << QSize(1920, 1080) << 150 << QRect(44, 0, 1831, 1080);
    }
    void theWindowOpensInsideTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(int, percent);
        QFETCH(QRect, workArea);
        XServer server;
        QVRL_STEP(server.start(QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())));
        if (!workArea.isNull()) {
            QVRL_SKIP_WITHOUT_TOOL("xprop", "x11-utils");
            QString error;
            const QString value = QStringLiteral("%1,%2,%3,%4")
                                      .arg(workArea.x()).arg(workArea.y()).arg(workArea.width()).arg(workArea.height());
            QVERIFY2(!runTool("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", value},
                              server.environment(), &error)
                          .isNull(),
                     qPrintable(error));
        }
        const QRect room = workArea.isNull() ? QRect(QPoint(0, 0), screen) : workArea;
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        if (percent != 100) {
            const QJsonObject settings{{"version", 1}, {"interface", QJsonObject{{"scalePercent", percent}}}};
            QVERIFY(testsupport::writeFile(data + "/Library/settings.json", QJsonDocument(settings).toJson()));
        }
        Launcher app(server, data, dir.filePath("config"));
        QVRL_STEP(app.start());
        QString error;
        const QByteArray shell =
            runTool("xdotool", {"getwindowgeometry", "--shell", app.window}, server.environment(), &error);
        QVERIFY2(!shell.isNull(), qPrintable(error));
        QHash<QString, int> geometry;
        for (const QByteArray& line : shell.split('\n'))
            if (const int eq = line.indexOf('='); eq > 0)
                geometry.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toInt());
        const QRect window(geometry.value("X"), geometry.value("Y"), geometry.value("WIDTH"), geometry.value("HEIGHT"));
        QVERIFY2(!window.isEmpty() && room.contains(window),
                 qPrintable(QStringLiteral("the window %1,%2 %3 x %4 in a work area %5,%6 %7 x %8")
                                .arg(window.x())
                                .arg(window.y())
                                .arg(window.width())
                                .arg(window.height())
                                .arg(room.x())
                                .arg(room.y())
                                .arg(room.width())
                                .arg(room.height())));
        const QString factor = percent == 100 ? QString() : QString::number(percent / 100.0, 'f', 2);
        QCOMPARE(app.boxes().value(0), QStringLiteral("app\tQT_SCALE_FACTOR=") + factor);
        QVRL_STEP(app.screenshot(QStringLiteral("screen-%1x%2-%3%4")
                                     .arg(screen.width())
                                     .arg(screen.height())
                                     .arg(percent)
                                     .arg(workArea.isNull() ? QString()
                                                            : QStringLiteral("-area-%1-%2-%3x%4")
                                                                  .arg(workArea.x())
                                                                  .arg(workArea.y())
                                                                  .arg(workArea.width())
                                                                  .arg(workArea.height()))));
        QVRL_STEP(app.closeWindow());
    }

    // The end of a session or a `kill`: the program on the X server ends at once.
    void terminateEndsTheProgram()
    {
        QTemporaryDir dir;
        Launcher app(x, dir.filePath("data"), dir.filePath("config"));
        QVRL_STEP(app.start());
        QVRL_STEP(app.openPage(QStringLiteral("Paramètres")));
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
