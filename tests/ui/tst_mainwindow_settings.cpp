// The main window's reactions to the settings page and its project actions, as a
// person meets them: the summary, starting with the system, the secret chord,
// the cache, the reset, removing a project, the cover and the earlier launcher.
#include "core/autostart.h"
#include "core/logger.h"
#include "core/paths.h"
#include "support/childprocess.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/ps2disc.h"
#include "support/readrights.h"
#include "support/scratchmount.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/animation.h"
#include "ui/librarypage.h"
#include "ui/mainwindow.h"
#include "ui/secretshortcut.h"
#include "ui/settingspage.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <thread>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::ProjectSpec;
using testsupport::WindowFixture;

namespace {

// Digs the summary out of the settings page, where it is the label whose object name is "mono".
// Neither lookup is checked for null, so the window must already own a settings page. The text is
// what the label shows now, so a test that changes a setting must call this again.
QString diagnostic(QWidget* window)
{
    // As it reads: the break opportunities of its long paths are not drawn.
    return withoutBreaks(window->findChild<SettingsPage*>()->findChild<QLabel*>(QStringLiteral("mono"))->text());
}

// The text is the caption as the user reads it, ellipsis character included, so a reworded or
// translated caption has to be changed in the tests too.
QPushButton* button(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QPushButton>(root, text);
}

QCheckBox* checkBox(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QCheckBox>(root, text);
}

// The window's settings page, on one of its categories.
SettingsPage* settingsPageOn(QWidget* window, int category)
{
    auto* settingsPage = window->findChild<SettingsPage*>();
    // The tests use row 0 for the theme, the notifications and the start with the system, row 3
    // for the size and the animations, and row 4 for the log level, the secret chord and the
    // reset. Moving a setting to another category means changing those numbers.
    settingsPage->findChild<QListWidget*>(QStringLiteral("categories"))->setCurrentRow(category);
    return settingsPage;
}

// Combo boxes are told apart by one entry they offer, not by an object name. The first one holding
// the item wins, so the item has to be unique to the wanted combo. The item need not be the
// selected one: "125 %" finds the size combo even while it shows "150 %".
QComboBox* comboWith(QWidget* window, const QString& item)
{
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (combo->findText(item) >= 0)
            return combo;
    }
    // The callers use the result at once, so an entry missing from every combo ends the test with
    // a crash instead of a failed comparison.
    return nullptr;
}

// What the settings page shows of the settings a window applies or keeps for
// the next start: the size, the theme, the log level, the animations, the
// start with the system and the secret chord.
QStringList shownSettings(QWidget* window)
{
    // The order is size, theme, log level, animations, start with the system, chord. Tests compare
    // the whole list with literals in that order, so a new setting added here must be added to
    // each of those lists at the same place.
    return QStringList{comboWith(window, QStringLiteral("125 %"))->currentText(),
                       comboWith(window, QStringLiteral("Clair"))->currentText(),
                       comboWith(window, QStringLiteral("Erreurs"))->currentText(),
                       checkBox(window, QStringLiteral("Animations"))->isChecked() ? "animées" : "fixes",
                       checkBox(window, QStringLiteral("Démarrer avec le système"))->isChecked() ? "au démarrage"
                                                                                                : "à la demande",
                       testsupport::secretChordField(window)->text()};
}

// What is in force: the theme's background, the animations, the log level
// and the keys of the chord.
QStringList appliedSettings(const SecretShortcut& chord)
{
    // The keys are copied and sorted so that two equal chords give the same text whatever order
    // their container yields them in. Modifiers 0 with the keys 75 and 74 give "0+74+75".
    const SecretShortcut::Combination c = chord.combination();
    QList<int> keys(c.keys.begin(), c.keys.end());
    std::sort(keys.begin(), keys.end());
    QStringList held{QString::number(c.modifiers.toInt())};
    for (int key : keys)
        held << QString::number(key);
    // Theme, animations and logger are read from process-wide state and only the chord comes from
    // the argument. The result therefore describes the window that applied its settings last, not
    // a chosen one. Tests pick elements by position: 1 is the animations, 2 the log level.
    return QStringList{Theme::colors().bg.name(), animationsEnabled() ? "animées" : "fixes",
                       logLevelName(Logger::instance().level()), held.join(QLatin1Char('+'))};
}

// Reads the file on disk and not the window's settings manager, so a value that was only changed
// in memory does not pass for a saved one. A missing section or unreadable JSON gives an empty
// object, whose values then fail the comparison.
QJsonObject savedSection(const QString& root, const QString& section)
{
    return QJsonDocument::fromJson(testsupport::readFile(paths::settingsPath(root))).object().value(section).toObject();
}

// A window whose game is a shell that waits, so that a test can act while it runs.
class WaitingGameWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // Has to be set before launchGame(), because prepareLaunch() copies it into the plan at that
    // moment.
    QString logPath;

protected:
    // Replaces the real launch plan, whichever project is asked for, so no emulator or built game
    // is needed. The shell sleeps 30 seconds, which leaves a test time to act while the game
    // counts as running, and then ends by itself.
    LaunchPlan prepareLaunch(const Project&) override
    {
        LaunchPlan plan;
        plan.program = QStringLiteral("/bin/sh");
        plan.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30")};
        // The test's own environment is handed over so that the shell looks up sleep with the same
        // PATH.
        plan.environment = QProcessEnvironment::systemEnvironment();
        plan.logPath = logPath;
        return plan;
    }
};

// The first button named "nav" carries the text of the running operation, such as the game or the
// check of an image. It depends on the order in which the window creates its buttons: a "nav"
// button created before it would be returned instead.
QPushButton* busyButton(QWidget* window)
{
    return window->findChildren<QPushButton*>(QStringLiteral("nav")).at(0);
}

} // namespace

// A macro because QSKIP must return from the test function itself, and because the object has to
// live until the end of the caller's scope. It expands to several statements, so it cannot be the
// body of an if without braces, and it calls autostartFolder(), so it works only inside members of
// the test class.
#define QVRL_SEAL_AUTOSTART_OR_SKIP(sealed)                                                         \
    const SealedFolder sealed(autostartFolder());                                                     \
    if (!sealed.setAside.isValid())                                                                   \
        QSKIP(qPrintable(sealed.setAside.whyNot()))

// Each slot builds its own data folder and window, drives the controls or calls the window's
// actions, then compares what is shown, what is in force and what is on disk. Process-wide state
// is shared between slots: the configuration folder, the theme, the animations and the logger. The
// hooks below and the ends of some tests put it back, so a slot must not count on what the one
// before left.
class TestMainWindowSettings : public QObject {
    Q_OBJECT
    QTemporaryDir config;
    // Made the current folder for the whole run, so that a file written through a relative path
    // lands here, where cleanup() looks for it.
    QTemporaryDir workingFolder;
    // A pointer because the guard can only be made in initTestCase(). Declared after the folder it
    // names, so it is destroyed before that folder is.
    std::unique_ptr<EnvGuard> configHome;

    // The autostart folder made, then closed to writes (mode 500) for the
    // life of the object, with this thread's rights to write anyway (root's)
    // set aside meanwhile; QVRL_SEAL_AUTOSTART_OR_SKIP makes one for the rest
    // of a test function, which skips when they cannot be set aside.
    struct SealedFolder {
        explicit SealedFolder(const QString& folder) : folder(folder)
        {
            // Succeeds too when the folder is already there, as it is after a test that wrote an
            // entry. Sealing then changes only its mode and keeps the entry inside.
            QDir().mkpath(folder);
            // Without the write bit on the folder no entry can be created in it or removed from
            // it, while an existing one can still be found and read. That is why the tests can
            // check the entry while the folder is sealed.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // Runs on a failed check or a skip as well, since both only return from the test function.
        // Without it the next init() could not remove the entry, nor the temporary folder be
        // deleted. The body runs before the members are destroyed, and the owner of a folder may
        // change its mode without having write access to it.
        ~SealedFolder()
        {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QString folder;
        testsupport::ReadRightsSetAside setAside; // after the folder is sealed
    };
    // Names the folder below the shared configuration home. A test that points XDG_CONFIG_HOME
    // elsewhere, as anEntryThatCannotChangeKeepsTheSwitch() does, must use autostartEntryPath()
    // instead, since this one does not follow the variable.
    QString autostartFolder() const { return config.filePath(QStringLiteral("autostart")); }

private slots:
    void initTestCase()
    {
        testsupport::prepareInterface();
        // Sends every autostart entry the tests make to a temporary folder instead of the session
        // of the person running them. It has to come before the first window or call that touches
        // the entry.
        configHome = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", qPrintable(config.path()));
        // Nothing may ever be written into the working folder.
        QDir::setCurrent(workingFolder.path());
    }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        // Several tests leave an entry behind on purpose, and each test has to start without one.
        // The result is ignored because a missing entry is the usual case. For a link, only the
        // link goes and its target stays.
        QFile::remove(autostartEntryPath());
    }
    // Runs after each test function and each data row, so a stray file in the working folder fails
    // the very test that wrote it.
    void cleanup()
    {
        QCOMPARE(testsupport::entryNames(workingFolder.path()), QStringList());
    }
    // The animation switch and the theme belong to the process and outlast the windows that
    // changed them, so they are set to fixed values at the end.
    void cleanupTestCase()
    {
        setAnimationsEnabled(false);
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }

    void summaryLines()
    {
        WindowFixture f;
        // Made-up tools: the summary only prints these values, so nothing has to exist at that
        // path. They are set before the window is built, so it starts with them.
        f.context().tools.binDir = QStringLiteral("/outils/bin");
        f.context().tools.compilerLabel = QStringLiteral("cc 12");
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        QStringList lines = diagnostic(&window).split(QLatin1Char('\n'));
        // The lines are compared by position below, so a line added to or moved in the summary
        // shifts the indices here and in the later checks.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines[0], QStringLiteral("version      dev (Qt %1)").arg(QString::fromLatin1(qVersion())));
        QCOMPARE(lines[1], QStringLiteral("données      ") + f.root());
        QCOMPARE(lines[2], QStringLiteral("outils       /outils/bin"));
        QCOMPARE(lines[3], QStringLiteral("compilateur  cc 12"));
        QCOMPARE(lines[4], QStringLiteral("processeur   —"));
        // Only the label is checked here, since no thread count has been chosen yet. The whole
        // line is compared below, once a number has been typed.
        QVERIFY(lines[5].startsWith(QStringLiteral("compilations ")));
        QCOMPARE(lines[6], QStringLiteral("cache        ") + paths::cacheDir(f.root()));
        QCOMPARE(lines[7], QStringLiteral("manette : désactivée"));
        QCOMPARE(lines[8], QStringLiteral("ancien lanceur absent"));

        // The thread count moves the summary at once.
        auto* threads = window.findChild<SettingsPage*>()->findChildren<QSpinBox*>().first();
        // Focus and selection come first so that the typed digit replaces the value. Without the
        // selection a field showing 4 would end up as 47 or 74.
        threads->setFocus();
        threads->selectAll();
        QVERIFY(testsupport::typeText(QStringLiteral("7")));
        QCOMPARE(diagnostic(&window).split(QLatin1Char('\n')).at(5), QStringLiteral("compilations 7 en parallèle"));
        QCOMPARE(f.context().settings.value(QStringLiteral("performance/threads")).toInt(), 7);
        QVERIFY(testsupport::readFile(paths::settingsPath(f.root())).contains("\"threads\": 7"));

        // The error is set after the window was built and the text is asked for anew, which shows
        // that it is composed from the context at each call. The warning comes after the nine
        // usual lines, as the tenth, at index 9.
        f.context().toolsError = QStringLiteral("Outils manquants : ps2-morvek");
        lines = window.diagnosticsText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[9], QStringLiteral("⚠ Outils manquants : ps2-morvek"));
    }

    void autostartEntry()
    {
        // Two layers of escaping meet here. Quoting the Exec argument puts a backslash before a
        // quote, a dollar sign or a backslash; then, since the value is a desktop entry string,
        // each backslash is doubled. So a quote ends up behind two backslashes, and one backslash
        // becomes four. The percent sign is only doubled, so that %u is not read as a field code.
        const QString entry = autostartDesktopEntry(QStringLiteral("/opt/Mes jeux/qvr \"launcher\"$1%u\\x"));
        QCOMPARE(entry, QStringLiteral("[Desktop Entry]\nType=Application\nName=QVR Launcher\n"
                                       "Exec=\"/opt/Mes jeux/qvr \\\\\"launcher\\\\\"\\\\$1%%u\\\\\\\\x\"\n"));
        // A line break would end the Exec line and start another key, so such a path gets no entry
        // at all: the result is empty.
        QVERIFY(autostartDesktopEntry(QStringLiteral("/a\nb")).isEmpty());
        // Placed after the comparisons, so that they run even on a machine without the validator.
        QVRL_SKIP_WITHOUT_TOOL("desktop-file-validate", "desktop-file-utils");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("qvr-launcher.desktop"));
        QVERIFY(testsupport::writeFile(file, autostartDesktopEntry(QStringLiteral("/opt/Mes jeux/qvr-launcher")).toUtf8()));
        QByteArray output;
        QString error;
        const bool valid = testsupport::runTool(QStringLiteral("desktop-file-validate"), {file}, &output, &error);
        // The validator can print warnings or hints and still succeed, so its output has to be
        // empty as well.
        QVERIFY2(valid && output.trimmed().isEmpty(), qPrintable(error + QString::fromUtf8(output)));
    }

    void startWithTheSystem()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        QCheckBox* box = checkBox(&window, QStringLiteral("Démarrer avec le système"));
        box->click();
        // The entry appears as a direct result of the click. No event loop runs between the click
        // and the check, so a postponed write would fail here.
        QVERIFY(QFile::exists(autostartEntryPath()));
        // The entry must start the running program, here the test itself, by its full path inside
        // quotes.
        QVERIFY(testsupport::readFile(autostartEntryPath())
                    .contains(("Exec=\"" + QCoreApplication::applicationFilePath() + "\"").toUtf8()));
        box->click();
        QVERIFY(!QFile::exists(autostartEntryPath()));
        QCOMPARE(f.context().settings.value(QStringLiteral("general/startWithSystem")).toBool(), false);

        // An autostart folder that cannot be written: the warning, and false stored.
        QVRL_SEAL_AUTOSTART_OR_SKIP(sealed);
        testsupport::ModalBoxes boxes;
        // Answers are queued before the action, because the message box is modal: the click on the
        // check box does not return until the box has been closed.
        boxes.click(QStringLiteral("OK"));
        box->click();
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Démarrage avec le système"));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Impossible de modifier la clé de démarrage de l'utilisateur."));
        QCOMPARE(boxes.seen().at(0).textFormat, Qt::PlainText);
        QCOMPARE(f.context().settings.value(QStringLiteral("general/startWithSystem")).toBool(), false);
        // The box first moves with the click and must have gone back by now. Together with the
        // stored false and the missing entry, the page, the settings and the log-in agree.
        QVERIFY(!box->isChecked());
        QVERIFY(!QFile::exists(autostartEntryPath()));
    }

    void resetRemovesTheEntryAndReportsAFailure()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        // Makes the entry directly, without the check box, so the reset has to act on the entry
        // itself and not on a switch it saw being moved.
        QVERIFY(setStartWithSystem(true));
        f.context().settings.setValue(QStringLiteral("general/theme"), QStringLiteral("light"));
        {
            testsupport::ModalBoxes boxes;
            // Refusing the question must leave both the settings and the entry alone. The theme
            // was set to light beforehand because a reset would turn it back to dark, which makes
            // the difference visible.
            boxes.escape();
            window.resetSettings();
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Réinitialiser"));
            QCOMPARE(f.context().settings.value(QStringLiteral("general/theme")).toString(), QStringLiteral("light"));
            QVERIFY(QFile::exists(autostartEntryPath()));
        }
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("Réinitialiser"));
            window.resetSettings();
            QCOMPARE(boxes.seen().size(), 1);
            QVERIFY(!QFile::exists(autostartEntryPath()));
            QCOMPARE(f.context().settings.value(QStringLiteral("general/theme")).toString(), QStringLiteral("dark"));
            QVERIFY(testsupport::readFile(paths::settingsPath(f.root())).contains("\"theme\": \"dark\""));
        }
        // An entry that cannot be removed is reported.
        QVERIFY(setStartWithSystem(true));
        // The entry has to exist before the folder is sealed, since afterwards it could not be
        // created.
        QVRL_SEAL_AUTOSTART_OR_SKIP(sealed);
        testsupport::ModalBoxes boxes;
        // Two answers in the order the boxes come: the first confirms the reset, the second closes
        // the warning about the entry.
        boxes.click(QStringLiteral("Réinitialiser"));
        boxes.click(QStringLiteral("OK"));
        window.resetSettings();
        QCOMPARE(boxes.seen().size(), 2);
        QCOMPARE(boxes.seen().at(1).title, QStringLiteral("Démarrage avec le système"));
        QCOMPARE(boxes.seen().at(1).text, QStringLiteral("Impossible de modifier la clé de démarrage de l'utilisateur."));
        QVERIFY(QFile::exists(autostartEntryPath()));
    }

    // A data folder that cannot be written (mounted read-only) beside an
    // autostart folder that can: a change, or a reset, that cannot be saved
    // is undone everywhere. The warning "Paramètres" says so (and what the
    // start with the system stays); the control, the theme, the animations
    // and the log level in force, the autostart entry (a file, or a link
    // kept as that link) and a restarted window all show what settings.json
    // holds; once the folder can be written again, the next change saves
    // that one key alone.
    void changesThatCannotBeSaved_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("entry");  // "none", "file", "link": as saved before, with the switch
        QTest::addColumn<QString>("notice"); // what the warning adds to the save's reason
        // Each notice begins with a line break because it is appended directly to the reason for
        // the failed save, in one message text.
        const QString notKept = QStringLiteral("\nLa modification n'a pas été conservée.");
        QTest::newRow("interface size") << "size" << "none" << notKept;
        QTest::newRow("theme") << "theme" << "none" << notKept;
        QTest::newRow("log level") << "level" << "none" << notKept;
        QTest::newRow("animations") << "animations" << "none" << notKept;
        QTest::newRow("secret chord") << "chord" << "none" << notKept;
        QTest::newRow("start with the system switched on")
            << "switch" << "none" << "\nLe démarrage avec le système n'a donc pas été activé.";
        QTest::newRow("switched off, its entry a file")
            << "switch" << "file" << "\nLe démarrage avec le système n'a donc pas été désactivé.";
        QTest::newRow("switched off, its entry a link")
            << "switch" << "link" << "\nLe démarrage avec le système n'a donc pas été désactivé.";
        QTest::newRow("reset") << "reset" << "file" << "\nLes paramètres n'ont pas été réinitialisés.";
        QTest::newRow("reset, the entry a link") << "reset" << "link" << "\nLes paramètres n'ont pas été réinitialisés.";
    }
    // Saves a known state, makes the disk read-only, starts a window on it, tries the row's change
    // and compares four witnesses with the state before: the controls, what is in force, the
    // autostart entry and the bytes of the settings file. Then the disk is made writable to show
    // that the undone change is not still waiting to be saved.
    void changesThatCannotBeSaved()
    {
        QFETCH(QString, change);
        QFETCH(QString, entry);
        QFETCH(QString, notice);
        // A scratch disk of 4 << 20 = 4194304 bytes. Only the data folder lies on it, while the
        // autostart entry stays below the shared configuration home, so one can refuse writes
        // while the other accepts them.
        testsupport::ScratchMount disk(4 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QString root = disk.path() + QStringLiteral("/data");
        const bool startsWithSystem = entry != QLatin1String("none");
        // Saved before: nothing at its default that the rows change.
        {
            // A fixture of its own in a block, so that it is gone before the disk becomes
            // read-only and the window below starts from what was saved, not from values still in
            // memory.
            WindowFixture f(root);
            SettingsManager& settings = f.context().settings;
            QVERIFY(settings.setValue(QStringLiteral("general/theme"), QStringLiteral("light")));
            QVERIFY(settings.setValue(QStringLiteral("interface/animations"), false));
            QVERIFY(settings.setValue(QStringLiteral("interface/scalePercent"), 150));
            QVERIFY(settings.setValue(QStringLiteral("advanced/logLevel"), QStringLiteral("warning")));
            QVERIFY(settings.setValue(QStringLiteral("advanced/legacyLauncherShortcut"), QStringLiteral("Ctrl+Alt+J+K")));
            QVERIFY(settings.setValue(QStringLiteral("general/startWithSystem"), startsWithSystem));
            QVERIFY(settings.save());
        }
        // A link as a set of configuration files kept elsewhere makes it.
        const QString linkedEntry = config.filePath(QStringLiteral("dotfiles/qvr-launcher.desktop"));
        // init() removes only the entry. The link's target lies in the shared configuration folder
        // and would otherwise survive from one row to the next.
        QFile::remove(linkedEntry);
        if (entry == QLatin1String("file"))
            QVERIFY(setStartWithSystem(true));
        if (entry == QLatin1String("link")) {
            QVERIFY(testsupport::writeFile(linkedEntry, autostartDesktopEntry(QStringLiteral("/opt/qvr")).toUtf8()));
            QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("autostart"))));
            // The relative target is resolved from the autostart folder, so it leads to the
            // dotfiles folder beside it.
            QVERIFY(QFile::link(QStringLiteral("../dotfiles/qvr-launcher.desktop"), autostartEntryPath()));
        }
        // Gives the link's target, the content read through the entry and the content of the
        // linked file. All three are needed: a link replaced by a plain file with the same content
        // would differ only in the first.
        const auto entryState = [&] {
            const QFileInfo info(autostartEntryPath());
            return QStringList{info.isSymLink() ? info.symLinkTarget() : QString(),
                               QString::fromUtf8(testsupport::readFile(autostartEntryPath())),
                               QString::fromUtf8(testsupport::readFile(linkedEntry))};
        };
        const QStringList entryBefore = entryState();
        QCOMPARE(entryBefore.at(0).isEmpty(), entry != QLatin1String("link"));
        // Kept as raw bytes, so that even a rewrite with the same values in another layout would
        // be noticed.
        const QByteArray settingsBefore = testsupport::readFile(paths::settingsPath(root));
        QVERIFY(disk.setReadOnly(true));

        // In the order of shownSettings(), so the two lists can be compared as a whole.
        const QStringList saved{"150 %", "Clair", "Avertissements", "fixes",
                                startsWithSystem ? "au démarrage" : "à la demande", "Ctrl+Alt+J+K"};
        // What is in force; the chord of the window made last.
        SecretShortcut chord;
        // Captures the chord by reference, so each call reads the keys as they are then, including
        // after the restarted window has set them.
        const auto applied = [&chord] { return appliedSettings(chord); };

        WindowFixture f(root);
        MainWindow window(f.context(), nullptr, &chord);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        QCOMPARE(shownSettings(&window), saved);
        // Taken after the window has applied the saved settings, as the state to come back to. The
        // checks below make sure it really holds them and not the defaults, or the later
        // comparison would prove nothing.
        const QStringList inForce = applied();
        SecretShortcut savedChord;
        QVERIFY(savedChord.setCombination(QStringLiteral("Ctrl+Alt+J+K")));
        QCOMPARE(chord.combination().keys, savedChord.combination().keys);
        QCOMPARE(inForce.mid(1, 2), (QStringList{"fixes", "warning"}));
        {
            testsupport::ModalBoxes boxes;
            if (change == QLatin1String("reset"))
                boxes.click(QStringLiteral("Réinitialiser"));
            boxes.click(QStringLiteral("OK"));
            // Changes a combo by keyboard, as a person would: the item only identifies the combo
            // and the key moves its selection by one. The key has to point to where another entry
            // exists, so light goes up and the warning level goes down; at the end of a list
            // nothing would change and no warning would come.
            const auto choose = [&](int category, const QString& item, int key) {
                settingsPageOn(&window, category);
                QComboBox* combo = comboWith(&window, item);
                combo->setFocus(Qt::TabFocusReason);
                QVERIFY(testsupport::pressKey(key));
            };
            if (change == QLatin1String("size"))
                choose(3, QStringLiteral("125 %"), Qt::Key_Down);
            else if (change == QLatin1String("theme"))
                choose(0, QStringLiteral("Clair"), Qt::Key_Up);
            else if (change == QLatin1String("level"))
                choose(4, QStringLiteral("Erreurs"), Qt::Key_Down);
            else if (change == QLatin1String("switch"))
                checkBox(settingsPageOn(&window, 0), QStringLiteral("Démarrer avec le système"))->click();
            else if (change == QLatin1String("animations"))
                checkBox(settingsPageOn(&window, 3), QStringLiteral("Animations"))->click();
            else if (change == QLatin1String("chord")) {
                settingsPageOn(&window, 4);
                QVERIFY(testsupport::focusSecretChordField(window));
                QVERIFY(testsupport::typeText(QStringLiteral("Ctrl+Shift+P+Q")));
                // Typing alone leaves the field being edited; Return hands the new chord over.
                QVERIFY(testsupport::pressKey(Qt::Key_Return));
            } else
                button(settingsPageOn(&window, 4), QStringLiteral("Réinitialiser les paramètres…"))->click();
            // The reset asks for confirmation before it fails, so its warning is the second box;
            // the other rows show only the warning.
            const int count = change == QLatin1String("reset") ? 2 : 1;
            QVERIFY(boxes.waitFor(count));
            const testsupport::ModalBox& warning = boxes.seen().last();
            QCOMPARE(warning.title, QStringLiteral("Paramètres"));
            // The message is the settings path, the system's reason for a read-only file system
            // and the row's notice. The reason is compared in English, as the system library words
            // it when no translation is in use.
            QCOMPARE(warning.text, paths::settingsPath(root) + QStringLiteral(" : Read-only file system") + notice);
            QCOMPARE(warning.icon, QMessageBox::Warning);
            QTest::qWait(50); // a box that would follow has its chance to show
            QCOMPARE(boxes.seen().size(), count);
        }
        QCOMPARE(shownSettings(&window), saved);
        QCOMPARE(applied(), inForce);
        QCOMPARE(entryState(), entryBefore);
        QCOMPARE(testsupport::readFile(paths::settingsPath(root)), settingsBefore);

        // Writable again: the next change writes itself alone.
        QVERIFY(disk.setReadOnly(false));
        checkBox(settingsPageOn(&window, 0), QStringLiteral("Notifications"))->click();
        // The expected file is built from the bytes saved before, with one key changed. Comparing
        // whole objects shows that neither the change undone above nor a default has slipped in
        // with this save.
        QJsonObject expected = QJsonDocument::fromJson(settingsBefore).object();
        QJsonObject general = expected.value(QStringLiteral("general")).toObject();
        general.insert(QStringLiteral("notifications"), false);
        expected.insert(QStringLiteral("general"), general);
        QCOMPARE(QJsonDocument::fromJson(testsupport::readFile(paths::settingsPath(root))).object(), expected);

        // The next start shows what is saved, and starts with the system as it says.
        WindowFixture again(root);
        // Reuses the same chord object, so that applied() now reports what the restarted window
        // has set.
        MainWindow restarted(again.context(), nullptr, &chord);
        QVERIFY(testsupport::showAndActivate(&restarted));
        restarted.showSettings();
        QCOMPARE(shownSettings(&restarted), saved);
        QCOMPARE(applied(), inForce);
        QCOMPARE(QFile::exists(autostartEntryPath()), startsWithSystem);
    }

    // A game chosen while the data folder cannot be written stays chosen in
    // the window; the game saved before is the one the next start opens, and
    // a later save of another setting does not write the choice unasked.
    void aChoiceThatCannotBeSavedIsNotSavedLater()
    {
        testsupport::ScratchMount disk(4 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QString root = disk.path() + QStringLiteral("/data");
        WindowFixture f(root);
        const Project first = f.addProject(testsupport::ProjectSpec(
            QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"), QStringLiteral("Un")));
        const Project second = f.addProject(testsupport::ProjectSpec(
            QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe"), QStringLiteral("Deux")));
        // The first project is recorded as the last one opened, so the file holds a choice that
        // differs from the one made below.
        QVERIFY(f.context().settings.setValue(QStringLiteral("interface/lastProject"), first.id));
        QVERIFY(f.context().settings.save());
        const QByteArray settingsBefore = testsupport::readFile(paths::settingsPath(root));
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QVERIFY(disk.setReadOnly(true));
        // The disk is read-only by now: the window must follow the choice in memory while the file
        // keeps naming the first project.
        window.selectProject(second.id);
        QCOMPARE(window.currentProject()->id, second.id);
        QCOMPARE(testsupport::readFile(paths::settingsPath(root)), settingsBefore);

        QVERIFY(disk.setReadOnly(false));
        window.showSettings();
        checkBox(&window, QStringLiteral("Notifications"))->click();
        // Built from the file as saved before, so lastProject in it still names the first project.
        // A save that took the pending choice along would differ in that key.
        QJsonObject expected = QJsonDocument::fromJson(settingsBefore).object();
        QJsonObject general = expected.value(QStringLiteral("general")).toObject();
        general.insert(QStringLiteral("notifications"), false);
        expected.insert(QStringLiteral("general"), general);
        QCOMPARE(QJsonDocument::fromJson(testsupport::readFile(paths::settingsPath(root))).object(), expected);
        QCOMPARE(window.currentProject()->id, second.id);
    }

    // Another launcher on the same data folder saved its own choices; this
    // window's next save, of one key, keeps them (it lays only that key over
    // the file): every control then reads what is in force, and the window
    // applies it, as one started afresh on the folder does. The size of the
    // interface that came in gets its note.
    void anotherLaunchersSaveIsShownAndApplied()
    {
        SecretShortcut chord;
        WindowFixture f;
        MainWindow window(f.context(), nullptr, &chord);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        // Fixes the starting point, the defaults. Each value written below except the start with
        // the system differs from them, so a control that did not follow would show.
        QCOMPARE(shownSettings(&window), (QStringList{"100 %", "Sombre", "Informations", "animées", "à la demande",
                                                      QString::fromLatin1(kDefaultLegacyShortcut)}));
        {
            // A second settings manager on the same file plays the other launcher. The window's
            // own manager is not told of it and still holds the old values until its next save.
            SettingsManager other(paths::settingsPath(f.root()));
            QVERIFY(other.load());
            QVERIFY(other.setValue(QStringLiteral("general/theme"), QStringLiteral("light")));
            QVERIFY(other.setValue(QStringLiteral("interface/animations"), false));
            QVERIFY(other.setValue(QStringLiteral("interface/scalePercent"), 150));
            QVERIFY(other.setValue(QStringLiteral("advanced/logLevel"), QStringLiteral("debug")));
            QVERIFY(other.setValue(QStringLiteral("advanced/legacyLauncherShortcut"), QStringLiteral("Ctrl+Alt+J+K")));
            QVERIFY(other.save());
        }
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("OK"));
        // One click changes one key, but its save brings in everything the other wrote. The box
        // that follows is about the new interface size, not about a failed save.
        checkBox(settingsPageOn(&window, 0), QStringLiteral("Notifications"))->click();
        QVERIFY(boxes.waitFor(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Taille de l'interface"));
        QCOMPARE(savedSection(f.root(), QStringLiteral("general")).value(QStringLiteral("notifications")),
                 QJsonValue(false));
        QCOMPARE(savedSection(f.root(), QStringLiteral("general")).value(QStringLiteral("theme")),
                 QJsonValue(QStringLiteral("light")));
        const QStringList shown = shownSettings(&window);
        QCOMPARE(shown, (QStringList{"150 %", "Clair", "Débogage", "fixes", "à la demande", "Ctrl+Alt+J+K"}));
        const QStringList applied = appliedSettings(chord);
        QCOMPARE(applied.mid(1, 2), (QStringList{"fixes", "debug"}));

        // As a window that read the file at its start shows and applies it.
        SecretShortcut restartedChord;
        // Starts a window with a chord object of its own, so that its keys can only come from the
        // file. If the first window had skipped a step of applying the new values, the two results
        // would differ.
        WindowFixture again(f.root());
        MainWindow restarted(again.context(), nullptr, &restartedChord);
        QVERIFY(testsupport::showAndActivate(&restarted));
        restarted.showSettings();
        QCOMPARE(shownSettings(&restarted), shown);
        QCOMPARE(appliedSettings(restartedChord), applied);
        QTest::qWait(50); // a box that would follow has its chance to show
        QCOMPARE(boxes.seen().size(), 1);
    }

    // Another launcher that holds the settings lock: a change is shown and in
    // force at once, and the window goes on while its save is tried again.
    // Held for a moment, the lock is waited for and the change saved; held
    // for good, the change is undone after the wait, the warning says why,
    // and what the window applies follows the control back.
    void aSaveMeetingAnotherLaunchersLockNeverFreezesTheWindow()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        const QString path = paths::settingsPath(f.root());
        // Writes the file once, so that there is content to compare with while the lock is held.
        QVERIFY(f.context().settings.save());
        const QByteArray before = testsupport::readFile(path);
        testsupport::ModalBoxes boxes;
        {
            testsupport::LockHeldElsewhere other(paths::settingsLockPath(path));
            QVERIFY(other.held);
            QCheckBox* notifications = checkBox(settingsPageOn(&window, 0), QStringLiteral("Notifications"));
            notifications->click();
            // Read right after the click, with the lock still held: nothing may have been written
            // past it.
            QCOMPARE(testsupport::readFile(path), before);
            // Let go by the other a moment later, which the event loop brings.
            QTimer::singleShot(100, &window, [&other] { other.release(); });
            QTRY_COMPARE(savedSection(f.root(), QStringLiteral("general")).value(QStringLiteral("notifications")),
                         QJsonValue(false));
            QVERIFY(!notifications->isChecked());
            QCOMPARE(boxes.seen().size(), 0);
        }
        const QByteArray saved = testsupport::readFile(path);
        // Nobody releases this lock until the thread further down does, so the wait for it has to
        // run out.
        testsupport::LockHeldElsewhere other(paths::settingsLockPath(path));
        QVERIFY(other.held);
        boxes.click(QStringLiteral("OK"));
        QCheckBox* animations = checkBox(settingsPageOn(&window, 3), QStringLiteral("Animations"));
        QVERIFY(animations->isChecked() && animationsEnabled());
        animations->click();
        // Straight after the click there is no box yet, while the control and the animations in
        // force have already changed. The warning comes only once the event loop has run through
        // the wait.
        QCOMPARE(boxes.seen().size(), 0);
        QVERIFY(!animations->isChecked());
        QVERIFY(!animationsEnabled());
        QVERIFY(boxes.waitFor(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Paramètres"));
        QCOMPARE(boxes.seen().at(0).text,
                 QStringLiteral("Un autre lanceur enregistre ses paramètres (%1) : rien n'a été écrit. Réessayez dans un "
                                "instant.\nLa modification n'a pas été conservée.")
                     .arg(path));
        // The control and the animations in force go back together. If only one did, the page
        // would tell something other than what the window does.
        QVERIFY(animations->isChecked());
        QVERIFY(animationsEnabled());
        QCOMPARE(testsupport::readFile(path), saved);

        // A window closed while its save waits saves before it goes, once
        // the other lets go.
        animations->click();
        QVERIFY(!animations->isChecked());
        // A thread and not a timer this time: closing may hold up this thread until the save is
        // done, and a timer on it would then never fire. The 200 milliseconds make sure the close
        // begins while the lock is still held.
        std::thread releaser([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            other.release();
        });
        QVERIFY(window.close());
        // Joined before the checks, because the thread works on the lock object of this scope and
        // must be done with it first.
        releaser.join();
        QCOMPARE(savedSection(f.root(), QStringLiteral("interface")).value(QStringLiteral("animations")),
                 QJsonValue(false));
        // Still the one box from the change that was undone, so closing the window saved without
        // another warning.
        QCOMPARE(boxes.seen().size(), 1);
    }

    // An autostart folder that cannot be written (mounted read-only, which
    // stops root too) beside a data folder that can: the switch the user
    // moved, or the reset, leaves the saved switch as the entry stands, so
    // that what the page says is what the next log-in does; the rest of a
    // reset is kept.
    void anEntryThatCannotChangeKeepsTheSwitch_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("present"); // the entry, and the switch as saved before
        QTest::newRow("switched on, the entry cannot be written") << "switch" << false;
        QTest::newRow("switched off, the entry cannot be removed") << "switch" << true;
        QTest::newRow("reset, the entry cannot be removed") << "reset" << true;
    }
    void anEntryThatCannotChangeKeepsTheSwitch()
    {
        QFETCH(QString, change);
        QFETCH(bool, present);
        testsupport::ScratchMount disk(1 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        // Replaces the shared configuration home for this function, so that the autostart folder
        // lies on the scratch disk while the data folder of the fixture does not. This is the
        // reverse of changesThatCannotBeSaved().
        EnvGuard elsewhere("XDG_CONFIG_HOME", qPrintable(disk.path()));
        // Has to happen while the disk is still writable.
        if (present)
            QVERIFY(setStartWithSystem(true));
        const QByteArray entry = testsupport::readFile(autostartEntryPath());
        QVERIFY(disk.setReadOnly(true));

        WindowFixture f;
        SettingsManager& settings = f.context().settings;
        // The saved switch starts out in agreement with the entry, so a difference at the end can
        // only come from the change tried here.
        QVERIFY(settings.setValue(QStringLiteral("general/startWithSystem"), present));
        QVERIFY(settings.setValue(QStringLiteral("general/theme"), QStringLiteral("light")));
        QVERIFY(settings.save());
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        QCheckBox* box = checkBox(&window, QStringLiteral("Démarrer avec le système"));
        QCOMPARE(box->isChecked(), present);
        testsupport::ModalBoxes boxes;
        if (change == QLatin1String("reset")) {
            boxes.click(QStringLiteral("Réinitialiser"));
            boxes.click(QStringLiteral("OK"));
            window.findChild<SettingsPage*>()->findChild<QListWidget*>()->setCurrentRow(4); // Avancé
            button(&window, QStringLiteral("Réinitialiser les paramètres…"))->click();
        } else {
            boxes.click(QStringLiteral("OK"));
            box->click();
        }
        const int count = change == QLatin1String("reset") ? 2 : 1;
        QVERIFY(boxes.waitFor(count));
        // The title tells the two failures apart: here the settings could be saved and only the
        // entry refused, so it is not the "Paramètres" warning of a failed save.
        QCOMPARE(boxes.seen().last().title, QStringLiteral("Démarrage avec le système"));
        QCOMPARE(boxes.seen().last().text, QStringLiteral("Impossible de modifier la clé de démarrage de l'utilisateur."));
        QTest::qWait(50); // a box that would follow has its chance to show
        QCOMPARE(boxes.seen().size(), count);

        QCOMPARE(testsupport::readFile(autostartEntryPath()), entry);
        QCOMPARE(QFile::exists(autostartEntryPath()), present);
        QCOMPARE(box->isChecked(), present);
        const QJsonObject general = QJsonDocument::fromJson(testsupport::readFile(paths::settingsPath(f.root())))
                                        .object().value(QStringLiteral("general")).toObject();
        // The switch is checked in four places: the entry, the check box, the saved file and,
        // last, the settings in memory. A difference in one of them would show at the next start
        // or at the next save.
        QCOMPARE(general.value(QStringLiteral("startWithSystem")), QJsonValue(present));
        QCOMPARE(general.value(QStringLiteral("theme")).toString(),
                 change == QLatin1String("reset") ? QStringLiteral("dark") : QStringLiteral("light"));
        QCOMPARE(settings.value(QStringLiteral("general/startWithSystem")), QJsonValue(present));
    }

    void aRefusedChordPutsTheDefaultBack()
    {
        // Brings a window, its chord and the chord's text field already set up. The references
        // below are only shorter names for its parts.
        testsupport::ChordWindow w;
        QLineEdit* edit = w.field;
        QVERIFY(edit);
        WindowFixture& f = w.fixture;
        SecretShortcut& chord = w.chord;
        MainWindow& window = w.window;
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("OK"));
        QVERIFY(testsupport::typeText(QStringLiteral("Euir+Tqdvx")));
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QVERIFY(boxes.waitFor(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Raccourci secret"));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("« Euir+Tqdvx » n'est pas une combinaison valide (au moins "
                                                         "deux touches, ex. Ctrl+Shift+Alt+L+T)."));
        const QString fallback = QString::fromLatin1(kDefaultLegacyShortcut);
        // The refused text must be replaced in the settings, in the field and in the file alike;
        // otherwise the next start would read the bad chord again.
        QCOMPARE(f.context().settings.value(QStringLiteral("advanced/legacyLauncherShortcut")).toString(), fallback);
        QCOMPARE(edit->text(), fallback);
        QVERIFY(testsupport::readFile(paths::settingsPath(f.root())).contains(fallback.toUtf8()));
        // The default chord is the one in force: holding it fires.
        QSignalSpy fired(&chord, &SecretShortcut::triggered);
        boxes.click(QStringLiteral("OK")); // the earlier launcher is not there
        // Leaves the settings page first, so that the keys below are not typed into the chord's
        // own text field.
        window.showHome();
        QVERIFY(testsupport::showAndActivate(&window));
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        const QList<int> keys{Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_L, Qt::Key_T};
        // Grows as the keys go down, as a real keyboard reports it: Control is sent with Ctrl,
        // Shift with Ctrl+Shift, Alt with all three, and so are L and T.
        Qt::KeyboardModifiers held;
        for (int key : keys) {
            if (key == Qt::Key_Control) held |= Qt::ControlModifier;
            if (key == Qt::Key_Shift) held |= Qt::ShiftModifier;
            if (key == Qt::Key_Alt) held |= Qt::AltModifier;
            QTest::keyPress(target, Qt::Key(key), held);
        }
        QCOMPARE(fired.count(), 1);
        // Waits for the second box in all, since the one about the refused chord is still counted.
        QVERIFY(boxes.waitFor(2));
        QCOMPARE(boxes.seen().at(1).title, QStringLiteral("Ancien lanceur"));
        // Releases the keys in reverse order, so that none is left held in the chord or the
        // application when the test ends.
        for (int i = int(keys.size()) - 1; i >= 0; --i)
            QTest::keyRelease(target, Qt::Key(keys[i]), held);
    }

    void clearTheCache()
    {
        WindowFixture f;
        QTemporaryDir logs;
        Logger::instance().open(logs.path(), 1 << 20);
        const QString cache = paths::cacheDir(f.root());
        // A plain file and a nested folder, so that emptying the cache has to go down into
        // subfolders as well.
        QVERIFY(testsupport::writeFile(cache + QStringLiteral("/sha256.json"), "{}"));
        QVERIFY(QDir().mkpath(cache + QStringLiteral("/zig/o")));
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showSettings();
        {
            // A second QLockFile on the same path conflicts with the window's even inside one
            // process, so it can play another launcher. A timeout of 0 means the attempt does not
            // wait. The lock is given back at the end of the block, before the next case.
            QLockFile other(paths::buildLockPath(f.root()));
            QVERIFY(other.tryLock(0));
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            button(&window, QStringLiteral("Vider le cache…"))->click();
            QCOMPARE(boxes.seen().size(), 1);
            // The refusal comes in place of the question, so with a single queued answer the cache
            // is left as it was.
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Opération en cours"));
            QVERIFY(QFile::exists(cache + QStringLiteral("/sha256.json")));
        }
        {
            testsupport::ModalBoxes boxes;
            boxes.escape();
            button(&window, QStringLiteral("Vider le cache…"))->click();
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Vider le cache"));
            QVERIFY(boxes.seen().at(0).text.startsWith(QStringLiteral("Vider %1 ?\n\n").arg(cache)));
            QCOMPARE(boxes.seen().at(0).buttons, (QStringList{"Vider", "Annuler"}));
            QVERIFY(QFile::exists(cache + QStringLiteral("/sha256.json")));
        }
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("Vider"));
            button(&window, QStringLiteral("Vider le cache…"))->click();
            QCOMPARE(boxes.seen().size(), 1);
        }
        // The folder itself stays and only its content goes.
        QVERIFY(QFileInfo(cache).isDir());
        QCOMPARE(testsupport::entryNames(cache), QStringList());
        // The lock file of the probe is gone too.
        QVERIFY(!QFile::exists(paths::buildLockPath(f.root())));
        // The button's action leaves its outcome in the log too, which is why the logger was
        // opened on a temporary folder at the start. It is shared by the whole process, so it is
        // closed again at the end.
        const QByteArray log = testsupport::readFile(Logger::instance().filePath());
        QVERIFY2(log.contains("ui: cache vidé : ok"), log.constData());
        Logger::instance().close();
    }

    // A data folder that is full or read-only cannot take the build lock,
    // which only a lock another launcher holds makes "Opération en cours":
    // a run is refused with the data folder and the system's reason, and
    // emptying the cache or removing a project goes on to its own question,
    // since no other launcher can be building there either.
    void buildLockThatCannotBeMade_data() { testsupport::addUnwritableRows(true); }
    // Each row makes the disk full or read-only, with or without a lock file left by a process
    // that has ended. The old lock must not be taken for another launcher at work, so the same
    // messages are expected with and without it.
    void buildLockThatCannotBeMade()
    {
        QFETCH(bool, full);
        QFETCH(bool, leftLock);
        QFETCH(QString, reason);
        testsupport::ScratchMount disk(4 << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        WindowFixture f(disk.path() + QStringLiteral("/data"));
        const Project project =
            f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        if (leftLock)
            QVERIFY(testsupport::leaveLockOfAGoneProcess(paths::buildLockPath(f.root())));
        // Comes last in the preparation, because the project and the old lock file could not be
        // written afterwards.
        QVERIFY(full ? disk.fill() : disk.setReadOnly(true));
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showProjectOrHome();
        // Remembered so that the check after the refused runs can show that the window did not
        // move to another page.
        QWidget* page = testsupport::currentPage(&window);
        testsupport::ModalBoxes boxes;
        // Both an ordinary run and a rebuild are refused. Each shows one box, so each needs its
        // own answer queued just before.
        for (const bool rebuild : {false, true}) {
            boxes.click(QStringLiteral("OK"));
            window.startPipeline(project.id, rebuild);
        }
        QCOMPARE(boxes.seen().size(), 2);
        for (const testsupport::ModalBox& box : boxes.seen()) {
            QCOMPARE(box.title, QStringLiteral("Dossier de données"));
            QCOMPARE(box.text, QStringLiteral("Impossible d'écrire dans le dossier de données %1 (%2) : rien n'a été "
                                              "lancé.")
                                   .arg(f.root(), reason));
            QCOMPARE(box.textFormat, Qt::PlainText);
        }
        QCOMPARE(testsupport::currentPage(&window), page);
        QVERIFY(!testsupport::busyButton(&window)->isVisible());

        // Escape answers both questions, so nothing is really emptied or removed. Reaching the
        // questions is enough to show that the missing lock did not stop these two actions.
        boxes.escape();
        window.clearCache();
        boxes.escape();
        window.removeProject(project.id);
        // Two refusals and two questions; an "Opération en cours" box in between would change the
        // count or the titles.
        QCOMPARE(boxes.seen().size(), 4);
        QCOMPARE(boxes.seen().at(2).title, QStringLiteral("Vider le cache"));
        QCOMPARE(boxes.seen().at(3).title, QStringLiteral("Retirer le projet"));
    }

    void removeAProject()
    {
        WindowFixture f;
        // The name contains markup on purpose: the question further down has to show it letter by
        // letter.
        const Project a = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"),
                                        QStringLiteral("Tessarok <b>")});
        const Project b = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.showLibrary();
        auto* list = window.findChild<LibraryPage*>()->findChild<QListWidget*>();
        list->setFocus();
        // Delete acts on the selected row, so the test first makes sure one is selected. The
        // question below shows that it is this first project.
        QCOMPARE(list->currentRow(), 0);
        {
            QLockFile other(paths::buildLockPath(f.root()));
            QVERIFY(other.tryLock(0));
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            QVERIFY(testsupport::pressKey(Qt::Key_Delete));
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Opération en cours"));
        }
        // After a box the window is active again and the list has the focus back.
        auto refocus = [&] {
            QVERIFY(testsupport::showAndActivate(&window));
            list->setFocus();
        };
        refocus();
        {
            testsupport::ModalBoxes boxes;
            boxes.escape();
            QVERIFY(testsupport::pressKey(Qt::Key_Delete));
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Retirer le projet"));
            // The question shows only the first 16 characters of the checksum, followed by an
            // ellipsis, and names the backup folder so that the user knows where the project goes.
            QCOMPARE(boxes.seen().at(0).text,
                     QStringLiteral("Retirer « Tessarok <b> » (SLUS-21187) de la bibliothèque ?\nISO : %1 · SHA-256 "
                                    "%2…\n\nRien n'est effacé : le dossier du projet (sources, modifications, "
                                    "compilation) est déplacé dans\n%3\nL'ISO elle-même n'est jamais touchée. Les "
                                    "sauvegardes du jeu sont conservées.")
                         .arg(a.isoFileName, a.sha256.left(16), paths::backupsDir(f.root())));
            // As rich text the <b> in the project's name would vanish and turn what follows bold.
            QCOMPARE(boxes.seen().at(0).textFormat, Qt::PlainText);
            QVERIFY(f.context().library.findById(a.id));
        }
        refocus();
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("Retirer"));
            QVERIFY(testsupport::pressKey(Qt::Key_Delete));
            QCOMPARE(boxes.seen().size(), 1);
        }
        QVERIFY(!f.context().library.findById(a.id));
        QVERIFY(!QFileInfo::exists(a.workspace));
        // The project's folder is moved, not deleted: it is gone from its old place, and one
        // backup appears whose name begins with the project's id and a hyphen.
        const QStringList backups = testsupport::entryNames(paths::backupsDir(f.root()));
        QCOMPARE(backups.size(), 1);
        QVERIFY(backups.at(0).startsWith(a.id + QLatin1Char('-')));
        // The removed project was the one shown, so the window has to move on to the one that is
        // left.
        QCOMPARE(window.currentProject()->id, b.id);
        QCOMPARE(list->count(), 1);
        QVERIFY(QFile::exists(a.isoPath)); // the image is never touched
    }

    // While the game of a project runs, that project stays; while an inspection
    // runs, the cache stays.
    void refusedWhileBusy()
    {
        WindowFixture f;
        const Project p = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        WaitingGameWindow window(f.context(), nullptr, nullptr);
        window.logPath = f.root() + QStringLiteral("/game.log");
        QVERIFY(testsupport::showAndActivate(&window));
        window.launchGame(p);
        // The game starts in a process of its own, so its label is waited for before the refusal
        // is tried.
        QTRY_COMPARE(busyButton(&window)->text(), QStringLiteral("● Jeu en cours"));
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            window.removeProject(p.id);
            QCOMPARE(boxes.seen().size(), 1);
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Jeu en cours"));
            QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Fermez le jeu avant de retirer son projet."));
            QVERIFY(f.context().library.findById(p.id));
        }

        // An inspection of a large image keeps the window busy long enough.
        const QString image = f.root() + QStringLiteral("/grand.iso");
        QString error;
        // Checked only here, so that the first half of the test runs even without the compiler
        // that building the disc image needs.
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(image, testsupport::Ps2Disc(), &error), qPrintable(error));
        // Stretched to 1 << 30 = 1073741824 bytes. Sparse, it takes hardly any disk space, yet all
        // of it still has to be read.
        QVERIFY(QFile::resize(image, qint64(1) << 30)); // sparse
        const QString cacheFile = paths::cacheDir(f.root()) + QStringLiteral("/kept");
        QVERIFY(testsupport::writeFile(cacheFile, "x"));
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(image);
        window.chooseIso();
        // Compared at once, without waiting: the window must count as busy by the time chooseIso()
        // returns, or clearing the cache could slip in between.
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("Vérification de l'ISO…"));
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            window.clearCache();
            QCOMPARE(boxes.seen().size(), 1);
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Cache"));
            QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Attendez la fin de l'opération en cours."));
            // The witness file written earlier is still there, so the refusal came before anything
            // was deleted.
            QVERIFY(QFile::exists(cacheFile));
        }
    }

    void changeTheCover()
    {
        WindowFixture f;
        const Project p = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QTemporaryDir pictures;
        QImage image(300, 420, QImage::Format_RGB32);
        image.fill(QColor(10, 120, 200));
        const QString picture = pictures.filePath(QStringLiteral("jaquette.png"));
        QVERIFY(image.save(picture));
        testsupport::QueuedFileDialogs dialogs;
        // The answers are used in order, one for each changeCover() call: an empty path stands for
        // a closed dialog, then a real picture, then a path with no file behind it.
        dialogs.answerFile(QString());
        dialogs.answerFile(picture);
        dialogs.answerFile(pictures.filePath(QStringLiteral("absent.png")));
        window.changeCover(); // closed: nothing
        QVERIFY(f.context().covers.coverPath(p).isEmpty());
        window.changeCover();
        QVERIFY(!f.context().covers.coverPath(p).isEmpty());
        QCOMPARE(dialogs.requests().at(0).caption, QStringLiteral("Choisir la jaquette"));
        QCOMPARE(dialogs.requests().at(0).filter, QStringLiteral("Images (*.png *.jpg *.jpeg *.webp);;Tous les fichiers (*)"));
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("OK"));
        // Takes the third answer, the missing picture, which has to end in a message and not be
        // passed over like a closed dialog.
        window.changeCover();
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Jaquette"));
        QCOMPARE(boxes.seen().at(0).textFormat, Qt::PlainText);
    }

    void theEarlierLauncher()
    {
        WindowFixture f;
        QTemporaryDir tools;
        // The earlier launcher is expected directly in the tools' root and not in its bin folder,
        // so the program is written there further down.
        f.context().tools.root = tools.path();
        f.context().tools.binDir = tools.filePath(QStringLiteral("bin"));
        QTemporaryDir logs;
        Logger::instance().open(logs.path(), 1 << 20);
        MainWindow window(f.context(), nullptr, nullptr);
        const QString missing = QStringLiteral("L'ancien lanceur (ps2-veyra) n'est pas installé à côté de celui-ci.");
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            window.startLegacyLauncher();
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Ancien lanceur"));
            QCOMPARE(boxes.seen().at(0).text, missing);
        }
        const QString program = tools.filePath(QStringLiteral("ps2-veyra"));
        const QString record = tools.filePath(QStringLiteral("started-in"));
        QVERIFY(testsupport::writeFile(program, ("#!/bin/sh\npwd > '" + record + "'\n").toUtf8()));
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            window.startLegacyLauncher(); // not executable: not started
            QCOMPARE(boxes.seen().at(0).text, missing);
        }
        // Only the execute bit is new, so this bit is what decides between the "not installed"
        // message above and a real start.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        window.startLegacyLauncher();
        QTRY_VERIFY(QFile::exists(record));
        // Waited for separately, because the shell creates the file before pwd has written to it.
        // The path is compared in canonical form, as the temporary folder may lie behind a
        // symbolic link.
        QTRY_COMPARE(testsupport::readFile(record).trimmed(), QDir(tools.path()).canonicalPath().toUtf8());
        const QByteArray log = testsupport::readFile(Logger::instance().filePath());
        // All three attempts are logged, the two refused ones as well as the one that started.
        QCOMPARE(log.count("ui: combinaison secrète : ancien lanceur "), 3);
        QVERIFY(log.contains(("ancien lanceur " + program).toUtf8()));
        Logger::instance().close();
    }
};

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// meta-object code for the test class, as a class with Q_OBJECT in a .cpp file requires.
QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindow_settings.moc"
