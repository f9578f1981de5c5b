// The main window as a person meets it: the top bar, the pages and their
// navigation, F11, the two dialog functions, and the view models the pages are
// filled with, over a data root with projects registered through the library.
#include "core/labels.h"
#include "core/paths.h"
#include "support/fakeopener.h"
#include "support/files.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/isopage.h"
#include "ui/librarypage.h"
#include "ui/modspage.h"
#include "ui/mainwindow.h"
#include "ui/openfolder.h"
#include "ui/progresspage.h"
#include "ui/settingspage.h"
#include "ui/theme.h"
#include "ui/animation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstring>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::ProjectSpec;
using testsupport::WindowFixture;
using testsupport::checkedNav;
using testsupport::currentPage;

namespace {

// Finds a top bar button by the text it shows. The button for a running job carries the object
// name "nav" too, so the name alone would not tell the page buttons apart. The result is null when
// no text matches, and the tests below use it without a check, so a label changed in the interface
// has to be changed in their calls as well.
QPushButton* navButton(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>(QStringLiteral("nav"))) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Gives the text of the first label of that name, or an empty string when there is no such label
// or it is hidden. An empty expected value in a data row therefore stands for a hidden or absent
// label as well as for one without text. isVisibleTo asks whether the label would show if `root`
// did, so a label on a page that is not the current one of the stack counts as hidden.
QString labelText(QWidget* root, const QString& objectName)
{
    auto* label = root->findChild<QLabel*>(objectName);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

// Reads the home page's main button wherever the window stands, since text() does not depend on
// the button being visible. The button has to exist: the pointer is not checked.
QString homeButtonText(QWidget* window)
{
    return window->findChild<QPushButton*>(QStringLiteral("installLaunch"))->text();
}

bool homeButtonEnabled(QWidget* window)
{
    return window->findChild<QPushButton*>(QStringLiteral("installLaunch"))->isEnabled();
}

// Records what the desktop shell was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // The handler is registered for the whole process and for the "file" scheme, and is called by
    // the name of its slot. `open` must therefore stay a slot taking one QUrl: a rename would
    // still compile, and the call would then fail at run time.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler points at this object, so it must be taken out before the object goes. Otherwise
    // the next folder opened through the toolkit would call a destroyed recorder.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    // Records the address and opens nothing, so no file manager starts during a test. The order of
    // the list is the order of the calls.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Drives a real MainWindow through its public functions, its buttons and its keys, then reads the
// outcome from child widgets found by object name. Settings, catalogue, tools error and projects
// are put in the fixture before the window is built, because the tests look at what it shows from
// the start. A slot ending in _data supplies the rows for the slot of the same name, which Qt Test
// runs once for each row.
class TestMainWindow : public QObject {
    Q_OBJECT

    static QList<GameVersion> twoGames()
    {
        // Four versions of three games: the first two share the id "qvr1", so the home page shows
        // three tiles for them. The order matters to cycleGameWraps, which expects "qvr1", "qvr2",
        // "arena" in turn. The folder "QVR1/EUR" comes back in the labels of the settings page.
        return {WindowFixture::version(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                       QStringLiteral("États-Unis")),
                WindowFixture::version(QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe"),
                                       GameSupport::Playable, QStringLiteral("Quorvane: Tessarok"),
                                       QStringLiteral("QVR1/EUR")),
                WindowFixture::version(QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon"),
                                       GameSupport::Recognized, QStringLiteral("Quorvane: Les Marches d'Irsal")),
                WindowFixture::version(QStringLiteral("SLPS-25612"), QStringLiteral("arena"), QStringLiteral("Japon"),
                                       GameSupport::Recognized, QStringLiteral("Quorvane Arena"))};
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    // Qt Test calls this before every test function and again before each data row, whereas
    // initTestCase runs once for the whole class.
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        // The theme belongs to the application and outlives a window. Without this reset the light
        // row of topBar would leave its colours to the tests that run after it.
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }

    // `dim` is the colour of the second word of the title. It is written into the label's rich
    // text, so it has to follow the theme: #747d8d on dark, #7a8292 on light.
    void topBar_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("dim");
        QTest::newRow("dark") << "dark" << "#747d8d";
        QTest::newRow("light") << "light" << "#7a8292";
    }
    void topBar()
    {
        QFETCH(QString, theme);
        QFETCH(QString, dim);
        WindowFixture f;
        // Stored before the window is built, because the title is compared right after the window
        // is shown and nothing in between changes the theme.
        f.context().settings.setValue(QStringLiteral("general/theme"), theme);
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("QVR Launcher"));
        auto* title = window.findChild<QLabel*>(QStringLiteral("appTitle"));
        QCOMPARE(title->text(), QStringLiteral("QUORVANE: TESSAROK <span style='color:%1'>LAUNCHER</span>").arg(dim));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("appSubtitle"))->text(),
                 QStringLiteral("Reconstruction native des ISO PS2 · sans émulation"));
        auto* bar = window.findChild<QWidget*>(QStringLiteral("topBar"));
        QCOMPARE(bar->layout()->contentsMargins(), QMargins(16, 14, 12, 10));
        QStringList nav;
        // Walks the layout and not the children, so that the list follows the order on screen. An
        // item that holds no widget, such as a stretch, gives null, which qobject_cast passes on
        // as null, and labels fail the cast, so both are skipped. The one button that cannot be
        // checked is entered as "<busy>", which keeps its own text out of the comparison.
        for (int i = 0; i < bar->layout()->count(); ++i) {
            if (auto* b = qobject_cast<QPushButton*>(bar->layout()->itemAt(i)->widget()))
                nav << (b->isCheckable() ? b->text() : QStringLiteral("<busy>"));
        }
        QCOMPARE(nav, (QStringList{"<busy>", "Accueil", "Mes jeux", "Mods", "Paramètres"}));
        QCOMPARE(window.minimumSize(), QSize(800, 560));
        // The busy button is the first child named "nav" and stays hidden while nothing runs.
        // Other tests rely on the same position to reach it.
        QVERIFY(!window.findChildren<QPushButton*>(QStringLiteral("nav")).at(0)->isVisible());
        QCOMPARE(currentPage(&window), window.findChild<HomePage*>());
    }

    void navigationChecksThePageButton()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        struct Case {
            QWidget* page;
            QString checked;
        };
        // Pairs each page with the navigation button expected to be checked for it. The game page
        // counts as part of "Accueil". The image and progress pages have no button of their own,
        // and the empty string means that no button may stay checked from the page before.
        const QList<Case> cases{{window.findChild<HomePage*>(), QStringLiteral("Accueil")},
                                {window.findChild<GamePage*>(), QStringLiteral("Accueil")},
                                {window.findChild<IsoPage*>(), QString()},
                                {window.findChild<ProgressPage*>(), QString()},
                                {window.findChild<LibraryPage*>(), QStringLiteral("Mes jeux")},
                                {window.findChild<SettingsPage*>(), QStringLiteral("Paramètres")}};
        for (const Case& c : cases) {
            window.showPage(c.page);
            QCOMPARE(currentPage(&window), c.page);
            QCOMPARE(checkedNav(&window), c.checked);
        }
        // The buttons themselves, by keyboard.
        navButton(&window, QStringLiteral("Mes jeux"))->setFocus();
        // Space presses the focused button, so this takes the path of a keyboard user and not that
        // of click(). It needs an active window, which showAndActivate has waited for. The focus
        // must then land on the list of games, ready for the arrow keys.
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QCOMPARE(currentPage(&window), window.findChild<LibraryPage*>());
        QCOMPARE(QApplication::focusWidget(), window.findChild<LibraryPage*>()->findChild<QListWidget*>());
        navButton(&window, QStringLiteral("Paramètres"))->click();
        QCOMPARE(currentPage(&window), window.findChild<SettingsPage*>());
        // Escape on the settings page leads back to the home page.
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(currentPage(&window), window.findChild<HomePage*>());
        // The busy button does nothing while idle with no game.
        auto* busy = window.findChildren<QPushButton*>(QStringLiteral("nav")).at(0);
        // click() works on a hidden button as long as it is enabled, so this reaches the handler
        // although nobody could press the button now. The page must stay the same.
        busy->click();
        QCOMPARE(currentPage(&window), window.findChild<HomePage*>());
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("window-home"));
        window.showPage(window.findChild<GamePage*>());
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("window-game"));
        window.showLibrary();
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("window-library"));
        window.showSettings();
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("window-settings"));
    }

    void fadeOnlyOnAChangeOfPage()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        // The switch is a free function and not a property of this window, so it is turned off
        // again further down, both for the last check and for the tests that follow.
        setAnimationsEnabled(true);
        auto* library = window.findChild<LibraryPage*>();
        window.showPage(library);
        // Checked straight after showPage, with no events handled in between: the fade has begun
        // but cannot have ended yet. Waiting here could miss it.
        QVERIFY(library->graphicsEffect());
        QTRY_VERIFY(!library->graphicsEffect()); // removed when the fade ends
        window.showPage(library);
        // Showing the page that is already current must not fade it again, even with animations
        // on. A refresh that ends in showPage would otherwise make the page flicker.
        QVERIFY(!library->graphicsEffect());
        setAnimationsEnabled(false);
        window.showPage(window.findChild<HomePage*>());
        // This is a real change of page, from the library to the home page, so the missing effect
        // can come only from the animations being off.
        QVERIFY(!window.findChild<HomePage*>()->graphicsEffect());
    }

    // The window starts maximized on purpose. Leaving full screen brings it to its normal size and
    // not back to maximized, which the last line checks.
    void f11TogglesFullScreen()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        window.showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // With the focus on a child button, the key has to work from inside the window and not
        // just when the window itself receives it.
        navButton(&window, QStringLiteral("Mes jeux"))->setFocus();
        QVERIFY(testsupport::pressKey(Qt::Key_F11));
        // The window system changes the state in its own time after the request, so the test waits
        // for it and does not compare at once.
        QTRY_VERIFY(window.isFullScreen());
        QVERIFY(testsupport::pressKey(Qt::Key_F11));
        QTRY_VERIFY(!window.isFullScreen());
        QVERIFY(!window.isMaximized());
    }

    // `answer` says how the box is closed: empty for Escape, "return" for the Return key, and
    // anything else is the text of the button to click. The result is true for the accepting
    // button alone; Return gives false because the rejecting button is the default.
    void askConfirmationAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("escape") << "" << false;
        QTest::newRow("return takes the default") << "return" << false;
        QTest::newRow("accept") << "Supprimer" << true;
        QTest::newRow("reject") << "Garder" << false;
    }
    void askConfirmationAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, result);
        QWidget parent;
        // Starts ticked, so that a box answered by a key and one answered by a button leave
        // different states behind. The markup in its label must come back as plain characters.
        auto* check = new QCheckBox(QStringLiteral("Vérifier <b>aussi</b>"), &parent);
        check->setChecked(true);
        // The answer has to be queued before askConfirmation is called, since that call returns
        // only once the box has been answered.
        testsupport::ModalBoxes boxes;
        if (answer.isEmpty())
            boxes.escape();
        else if (answer == QLatin1String("return"))
            boxes.press(Qt::Key_Return);
        else
            boxes.clickWithCheckBox(answer, false);
        // The title and the text hold tags, an ampersand and "%1". They have to reach the box
        // unchanged, neither read as rich text nor taken as a place to fill in.
        const bool accepted = askConfirmation(&parent, QStringLiteral("Titre <i>"), QStringLiteral("Texte <b>x</b> & %1"),
                                              QStringLiteral("Supprimer"), QStringLiteral("Garder"), check);
        QCOMPARE(accepted, result);
        QCOMPARE(boxes.seen().size(), 1);
        const testsupport::ModalBox& box = boxes.seen().first();
        QCOMPARE(box.title, QStringLiteral("Titre <i>"));
        QCOMPARE(box.text, QStringLiteral("Texte <b>x</b> & %1"));
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, (QStringList{"Supprimer", "Garder"}));
        QCOMPARE(box.defaultButton, QStringLiteral("Garder"));
        QCOMPARE(box.checkBox, QStringLiteral("Vérifier <b>aussi</b>"));
        // The check box survives the box, with what the user left.
        QCOMPARE(check->parent(), &parent);
        // Escape and Return leave the tick alone, so true is expected. The two rows that click a
        // button untick it first, so false is expected, for the refusal "Garder" as much as for
        // "Supprimer".
        QCOMPARE(check->isChecked(), answer != QLatin1String("Supprimer") && answer != QLatin1String("Garder"));
    }

    void openFolderOpensFoldersOnly()
    {
        WindowFixture f;
        testsupport::FakeOpener opener;
        QVERIFY2(opener.failure().isEmpty(), qPrintable(opener.failure()));
        const QString file = f.root() + QStringLiteral("/notes <b>.txt");
        QVERIFY(testsupport::writeFile(file, "x"));
        // A path that exists but is a file, and one that does not exist, get the same box. The
        // loop builds its ModalBoxes anew each time, so the count of one applies to each path by
        // itself.
        for (const QString& path : {file, f.root() + QStringLiteral("/absent")}) {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            openFolder(nullptr, path);
            QCOMPARE(boxes.seen().size(), 1);
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Dossier introuvable"));
            QCOMPARE(boxes.seen().at(0).text, path);
            QCOMPARE(boxes.seen().at(0).textFormat, Qt::PlainText);
        }
        QVERIFY(opener.opened().isEmpty());
        openFolder(nullptr, f.root());
        // openFolder returns before the opener has recorded the folder, so the list is polled. The
        // check above it, that the list is empty, covers both refused paths.
        QTRY_COMPARE(opener.opened(), QStringList{f.root()});

        // The settings page's data-folder button opens the Library folder.
        MainWindow window(f.context(), nullptr, nullptr);
        // Called on the page directly, in place of a click on its button, to test what the window
        // does with the request. The list then holds two entries: the data root from before and
        // the Library folder.
        window.findChild<SettingsPage*>()->openDataFolderRequested();
        QTRY_COMPARE(opener.opened().size(), 2);
        QCOMPARE(opener.opened().last(), paths::libraryDir(f.root()));

        // Without the opener of folders, the toolkit's own way is taken.
        const auto noOpener = testsupport::FakeOpener::none();
        // Takes the place of the desktop's handler for local files while `noOpener` keeps the
        // folder openers out of reach. Qt calls such a handler within the call itself, so the next
        // comparison needs no wait.
        UrlRecorder shell;
        openFolder(nullptr, f.root());
        QCOMPARE(shell.opened, QList<QUrl>{QUrl::fromLocalFile(f.root())});
    }

    // Every folder the interface opens goes through the desktop's opener,
    // whose own answer counts: here it has no desktop to hand the folder to
    // (it says "no method available" and exits 3), as the toolkit, which
    // counts an opener started as a folder opened, would not tell. The window
    // goes on while it runs; each button then says so in a warning that
    // names the folder as it is written. Without any opener (and nothing in
    // the toolkit for folders, as on this platform) the warning is the same.
    void aFolderTheDesktopRefusesSaysSo_data()
    {
        // The two placeholders in angle brackets lead to the same folder, the project's workspace,
        // but through different pages. The other values are added to the data root as they stand.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("folder"); // below the data root; "<workspace>" for the project's
        QTest::addColumn<bool>("opener");
        QTest::newRow("game page") << "Ouvrir le dossier" << "<workspace>" << true;
        QTest::newRow("library") << "Ouvrir le dossier" << "<library workspace>" << true;
        QTest::newRow("data folder") << "Ouvrir le dossier des données" << "/Library" << true;
        QTest::newRow("logs") << "Ouvrir les journaux" << "/Library/logs" << true;
        QTest::newRow("mods folder") << "Ouvrir le dossier des mods" << "/mods" << true;
        QTest::newRow("logs, no opener at all") << "Ouvrir les journaux" << "/Library/logs" << false;
    }
    void aFolderTheDesktopRefusesSaysSo()
    {
        QFETCH(QString, button);
        QFETCH(QString, folder);
        QFETCH(bool, opener);
        QTemporaryDir dir;
        // The data root itself contains a tag, an entity and "%1". Every path below it carries
        // them into the warning, which must show them letter for letter. A path put into the
        // message too early would have its own "%1" replaced by a later arg().
        WindowFixture f(dir.filePath(QStringLiteral("données <b>&amp; %1")));
        const Project p = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                        QStringLiteral("États-Unis")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QWidget* page = nullptr;
        QString path = f.root() + folder;
        if (folder == QLatin1String("<workspace>")) {
            window.selectProject(p.id);
            window.showProjectOrHome();
            page = window.findChild<GamePage*>();
            path = p.workspace;
        } else if (folder == QLatin1String("<library workspace>")) {
            window.showLibrary();
            page = window.findChild<LibraryPage*>();
            path = p.workspace;
        } else if (folder == QLatin1String("/mods")) {
            // The folder must be absent at this point, so that the last line of the test proves it
            // was made by opening it and not by showing the page.
            QVERIFY(!QFileInfo::exists(path));
            window.showMods();
            page = window.findChild<ModsPage*>();
        } else {
            window.showSettings();
            page = window.findChild<SettingsPage*>();
            auto* categories = page->findChild<QListWidget*>(QStringLiteral("categories"));
            // The buttons for the data folder and the journals are in the last category of the
            // settings. The row is counted from the end, and has to be current for the button to
            // become visible and take the click further down.
            categories->setCurrentRow(categories->count() - 1); // "Avancé"
        }
        QCOMPARE(currentPage(&window), page);

        // The toolkit, were it asked, would take the opener started for the folder opened.
        std::optional<UrlRecorder> toolkit;
        // Set up just for the rows with an opener, to prove that the toolkit is not asked as well.
        // In the row without one, the recorder would accept the folder as
        // openFolderOpensFoldersOnly shows, and the warning under test would not appear.
        if (opener)
            toolkit.emplace();
        std::unique_ptr<testsupport::FakeOpener> desktop = opener
            ? std::make_unique<testsupport::FakeOpener>(3, "no method available for opening")
            : testsupport::FakeOpener::none();
        QVERIFY2(desktop->failure().isEmpty(), qPrintable(desktop->failure()));
        // Keeps the opener from finishing until release() is called. That makes the time while it
        // runs long enough to look at, however fast the machine is.
        QVERIFY(desktop->hold());
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("OK"));
        QPushButton* open = testsupport::buttonWithText(page, button);
        QVERIFY(open);
        // The page may still be settling after the change, so the button is awaited before a real
        // mouse click is sent to its centre.
        QTRY_VERIFY(open->isVisible() && open->isEnabled());
        QVERIFY(testsupport::clickAt(open, open->rect().center()));
        if (opener) {
            // The click is over while the opener runs, and the window goes on.
            QTRY_COMPARE(desktop->opened(), QStringList{path});
            // The opener has received the path but has not answered, so there must be no warning
            // yet. It may appear only after release(), when the exit code 3 is known.
            QCOMPARE(boxes.seen().size(), 0);
            desktop->release();
        }
        QVERIFY(boxes.waitFor(1));
        const testsupport::ModalBox& box = boxes.seen().at(0);
        QCOMPARE(box.title, QStringLiteral("Ouverture impossible"));
        QCOMPARE(box.text, QStringLiteral("Aucun programme du bureau n'a pu ouvrir ce dossier :\n%1\n\nOuvrez-le "
                                          "depuis votre gestionnaire de fichiers.")
                               .arg(path));
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(!toolkit || toolkit->opened.isEmpty());
        QVERIFY(QFileInfo(path).isDir()); // the mods folder is made first
    }

    // The home detail, by project state and circumstance.
    void homeDetail_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("iso"); // "" there, "gone", "loop": behind a link that loops
        QTest::addColumn<QString>("tools");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("statusInfo");
        QTest::addColumn<QString>("panelState");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("registered") << 0 << "" << "" << "ISO vérifiée · à décompiler"
                                    << "La décompilation prépare le jeu une seule fois (quelques minutes)." << "warn"
                                    << "DÉCOMPILER" << true;
        QTest::newRow("interrupted") << 1 << "" << "" << "Décompilation interrompue"
                                     << "Le travail déjà fait est conservé : elle reprendra où elle s'est arrêtée."
                                     << "warn" << "REPRENDRE" << true;
        QTest::newRow("decompiled") << 2 << "" << "" << "ISO vérifiée · prêt à jouer"
                                    << "Jeu reconstruit en code natif (sans émulation). JOUER recompile seulement les "
                                       "sources modifiées."
                                    << "ok" << "▶  JOUER" << true;
        QTest::newRow("failed") << 3 << "" << "" << "Échec de la dernière décompilation"
                                << "Détails dans le journal du projet (menu du jeu > Ouvrir le dossier)." << "bad"
                                << "RÉESSAYER" << true;
        QTest::newRow("image moved") << 2 << "gone" << "" << "ISO introuvable"
                                     << "Rebranchez le disque qui la contient, ou sélectionnez-la à nouveau (le projet "
                                        "est retrouvé grâce à son empreinte)."
                                     << "bad" << "▶  JOUER" << false;
        // The reason is taken from the system for ELOOP and not written out, so the row holds in
        // whatever language the system gives its messages.
        QTest::newRow("image unreadable") << 2 << "loop" << "" << "ISO illisible"
                                          << "Le fichier ne peut pas être lu (" + QString::fromLocal8Bit(std::strerror(ELOOP)) + ")."
                                          << "bad" << "▶  JOUER" << false;
        // Missing tools leave the status line and the "warn" panel of a registered project as they
        // are. They replace the explanation below it and disable the button. The tags in the
        // message must show as text.
        QTest::newRow("tools missing") << 0 << "" << "Outils <manquants>" << "ISO vérifiée · à décompiler"
                                       << "Outils <manquants>" << "warn" << "DÉCOMPILER" << false;
    }
    void homeDetail()
    {
        QFETCH(int, state);
        QFETCH(QString, iso);
        QFETCH(QString, tools);
        QFETCH(QString, statusText);
        QFETCH(QString, statusInfo);
        QFETCH(QString, panelState);
        QFETCH(QString, primary);
        QFETCH(bool, enabled);
        WindowFixture f;
        f.context().catalogue = twoGames();
        f.context().toolsError = tools;
        ProjectSpec spec{QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"),
                         QStringLiteral("Tessarok <b>x</b>&"), ProjectState(state), QStringLiteral("Collector"),
                         QStringLiteral("テサロク")};
        const Project p = f.addProject(spec);
        // Both circumstances start by removing the image: "gone" stops there, while "loop" needs
        // the name free, since a link cannot be made over an existing file. It is done before the
        // window is built, so the first display already has to show it.
        if (!iso.isEmpty())
            QVERIFY(QFile::remove(p.isoPath));
        if (iso == "loop")
            QVERIFY(QFile::link(p.isoPath, p.isoPath));
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QCOMPARE(labelText(&window, QStringLiteral("statusText")), statusText);
        QCOMPARE(labelText(&window, QStringLiteral("statusInfo")), statusInfo);
        QCOMPARE(window.findChild<QFrame*>(QStringLiteral("statusPanel"))->property("state").toString(), panelState);
        QCOMPARE(homeButtonText(&window), primary);
        QCOMPARE(homeButtonEnabled(&window), enabled);
        QCOMPARE(labelText(&window, QStringLiteral("detailTitle")), QStringLiteral("Tessarok <b>x</b>& — Collector"));
        // The labels named "meta" are told apart by position: the serial first, then the region,
        // followed by the title in the original script after a dot.
        const QList<QLabel*> metas = window.findChildren<QLabel*>(QStringLiteral("meta"));
        QCOMPARE(metas.at(0)->text(), QStringLiteral("Serial : SLUS-21187"));
        QCOMPARE(metas.at(1)->text(), QStringLiteral("Région : États-Unis · テサロク"));
        QCOMPARE(labelText(&window, QStringLiteral("regionBadge")), QStringLiteral("US"));
        QVERIFY(window.findChild<QPushButton*>(QStringLiteral("selectIso"))->isEnabled());
        // The game page shows the same project.
        window.showProjectOrHome();
        QCOMPARE(currentPage(&window), window.findChild<GamePage*>());
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("gameTitle"))->text(),
                 QStringLiteral("Tessarok <b>x</b>& — Collector"));
        // Searches all the labels of the game page for a piece of text, without asking whether
        // they are visible. The two comparisons after it work in both directions: the "gone" row
        // must have the first note and not the second, the "loop" row the reverse, and the other
        // rows neither.
        const auto noteSays = [&](const QString& text) {
            const QList<QLabel*> labels = window.findChild<GamePage*>()->findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text().contains(text); });
        };
        QCOMPARE(noteSays(QStringLiteral("ISO introuvable à son emplacement")), iso == "gone");
        QCOMPARE(noteSays(QStringLiteral("ISO illisible à son emplacement")), iso == "loop");
    }

    void withoutAProject_data()
    {
        QTest::addColumn<QString>("game");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("meta1");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("panelState");
        // "qvr1" has two entries in twoGames(), with SLUS-21187 listed first, yet the version
        // named is SLES-53120, with the badge "EU" to match.
        QTest::newRow("two playable entries") << "qvr1" << "Aucune ISO sélectionnée"
                                              << "Version prise en charge : SLES-53120 (Europe)" << "EU" << "none";
        QTest::newRow("recognised only") << "qvr2" << "Non pris en charge" << "" << "" << "bad";
    }
    void withoutAProject()
    {
        QFETCH(QString, game);
        QFETCH(QString, statusText);
        QFETCH(QString, meta1);
        QFETCH(QString, badge);
        QFETCH(QString, panelState);
        WindowFixture f;
        f.context().catalogue = twoGames();
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.selectGame(game);
        QCOMPARE(labelText(&window, QStringLiteral("statusText")), statusText);
        // An empty `meta1` means that the label is hidden. Its text is compared only when it
        // should be seen, so whatever a hidden label still holds does not matter.
        QCOMPARE(window.findChildren<QLabel*>(QStringLiteral("meta")).at(0)->isVisibleTo(&window), !meta1.isEmpty());
        if (!meta1.isEmpty())
            QCOMPARE(window.findChildren<QLabel*>(QStringLiteral("meta")).at(0)->text(), meta1);
        QCOMPARE(labelText(&window, QStringLiteral("regionBadge")), badge);
        QCOMPARE(window.findChild<QFrame*>(QStringLiteral("statusPanel"))->property("state").toString(), panelState);
        QCOMPARE(homeButtonText(&window), QStringLiteral("JOUER"));
        QVERIFY(!homeButtonEnabled(&window));
        QVERIFY(window.findChild<QPushButton*>(QStringLiteral("selectIso"))->isEnabled());
        // Three games, none with a disc: every tile dimmed.
        const QList<GameLogo*> tiles = window.findChildren<GameLogo*>();
        QCOMPARE(tiles.size(), 3);
        auto* badgeLabel = window.findChild<QLabel*>(QStringLiteral("countBadge"));
        QCOMPARE(badgeLabel->toolTip(), QStringLiteral("0 jeu(x) avec une ISO ajoutée"));
    }

    void versionLabels()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        const Project us = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QString(),
                                         QStringLiteral("Jeu"), ProjectState::Decompiled});
        const Project eu = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe")});
        f.addProject({QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        // Home: "region · serial · file", the region as recorded (empty here).
        auto* homeCombo = window.findChild<HomePage*>()->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        // Three projects are registered but two are listed: the one for "qvr2" belongs to another
        // game than the selected one.
        QCOMPARE(homeCombo->count(), 2);
        QCOMPARE(homeCombo->itemText(0), QStringLiteral(" · SLUS-21187 · ") + us.isoFileName);
        QCOMPARE(homeCombo->itemText(1), QStringLiteral("Europe · SLES-53120 · ") + eu.isoFileName);
        // Settings: the region from the serial when none is recorded, the folder,
        // and what is still to decompile.
        auto* settingsCombo = window.findChild<SettingsPage*>()->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        QCOMPARE(settingsCombo->itemText(0), QStringLiteral("États-Unis — SLUS-21187"));
        QCOMPARE(settingsCombo->itemText(1), QStringLiteral("Europe — SLES-53120 (QVR1/EUR) — à décompiler"));
        QVERIFY(settingsCombo->isEnabled());
        // Choosing a version on the home page selects it and refreshes.
        homeCombo->setFocus();
        // On a closed combo box the Down key moves straight to the next entry, as a user's choice
        // would. The stored project and the serial on the page must both follow from that single
        // key.
        QVERIFY(testsupport::pressKey(Qt::Key_Down));
        QCOMPARE(homeCombo->currentIndex(), 1);
        QCOMPARE(f.context().settings.value(QStringLiteral("interface/lastProject")).toString(), eu.id);
        QCOMPARE(window.findChildren<QLabel*>(QStringLiteral("meta")).at(0)->text(), QStringLiteral("Serial : SLES-53120"));
    }

    // A disc whose image changed and was added again is a second project of
    // the same title, serial and file: wherever the two would read the same
    // (the home page's versions, the settings' versions, the rows of "Mes
    // jeux") each says when it was added and how its digest starts, and the
    // box that removes one names its file and digest. A third disc of its own
    // name reads as before.
    void twoProjectsOfOneDiscAreToldApart()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        testsupport::ProjectSpec spec(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                      QStringLiteral("États-Unis"), QStringLiteral("Quorvane: Tessarok"));
        spec.isoPath = f.root() + QStringLiteral("/disques/Quorvane numéro un sur deux.iso");
        const Project before = f.addProject(spec);
        const Project after = f.addProject(spec); // the same file, other bytes
        const Project other = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"),
                                            QStringLiteral("Europe"), QStringLiteral("Quorvane: Tessarok")});
        QVERIFY(before.id != after.id && before.isoPath == after.isoPath);
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        // Builds the ending expected in all three places: the first 16 characters of the digest,
        // then the local date and time to the minute. Two projects added within the same minute
        // share the second part, so the digest is what separates them.
        const auto apart = [](const Project& p) {
            return QStringLiteral("SHA-256 %1… · ajouté le %2")
                .arg(p.sha256.left(16), p.added.toLocalTime().toString(QStringLiteral("dd/MM/yyyy 'à' HH:mm")));
        };
        // Makes sure the shortened digests differ. If they did not, the comparisons below could
        // pass with two labels that read the same.
        QVERIFY(before.sha256.left(16) != after.sha256.left(16));

        auto* homeCombo = window.findChild<HomePage*>()->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        const QString disc = QStringLiteral("États-Unis · SLUS-21187 · Quorvane numéro un sur deux.iso");
        QCOMPARE(homeCombo->count(), 3);
        QCOMPARE(homeCombo->itemText(0), disc + QStringLiteral(" · ") + apart(before));
        QCOMPARE(homeCombo->itemText(1), disc + QStringLiteral(" · ") + apart(after));
        QCOMPARE(homeCombo->itemText(2), QStringLiteral("Europe · SLES-53120 · ") + other.isoFileName);
        auto* settingsCombo = window.findChild<SettingsPage*>()->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        QCOMPARE(settingsCombo->itemText(0), QStringLiteral("États-Unis — SLUS-21187 — à décompiler — ") + apart(before));
        QCOMPARE(settingsCombo->itemText(1), QStringLiteral("États-Unis — SLUS-21187 — à décompiler — ") + apart(after));
        QCOMPARE(settingsCombo->itemText(2), QStringLiteral("Europe — SLES-53120 (QVR1/EUR) — à décompiler"));

        window.showLibrary();
        auto* list = window.findChild<LibraryPage*>()->findChild<QListWidget*>();
        QCOMPARE(list->count(), 3);
        // One text serves for both entries: title, region with serial and state, then file name
        // with size. The entries may differ only in the fourth line, which `apart` adds.
        const QString row = QStringLiteral("Quorvane: Tessarok\nÉtats-Unis · SLUS-21187 · ISO vérifiée, à décompiler\n"
                                           "Quorvane numéro un sur deux.iso  (%1)")
                                .arg(formatSize(after.isoSize));
        QCOMPARE(list->item(0)->text(), row + QLatin1Char('\n') + apart(before));
        QCOMPARE(list->item(1)->text(), row + QLatin1Char('\n') + apart(after));
        // Two line breaks make three lines, so the entry that resembles no other gets no fourth
        // line.
        QCOMPARE(list->item(2)->text().count(QLatin1Char('\n')), 2);

        for (const Project& p : {before, after}) {
            testsupport::ModalBoxes boxes;
            // Escape refuses the removal. Both projects are therefore still there for the next
            // turn of the loop and for the final count of three.
            boxes.escape();
            window.removeProject(p.id);
            QCOMPARE(boxes.seen().size(), 1);
            QVERIFY2(boxes.seen().at(0).text.startsWith(
                         QStringLiteral("Retirer « Quorvane: Tessarok » (SLUS-21187) de la bibliothèque ?\nISO : "
                                        "Quorvane numéro un sur deux.iso · SHA-256 %1…\n\n")
                             .arg(p.sha256.left(16))),
                     qPrintable(boxes.seen().at(0).text));
        }
        QCOMPARE(f.context().library.projects().size(), 3);
    }

    void cycleGameWraps()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        // Reads the selection from the tiles, through the property that marks one of them, so it
        // tests what the user sees and not a value inside the window. An empty result would mean
        // that no tile is marked.
        auto selected = [&window] {
            for (GameLogo* logo : window.findChildren<GameLogo*>()) {
                if (logo->property("selected").toBool())
                    return logo->accessibleName();
            }
            return QString();
        };
        QCOMPARE(selected(), QStringLiteral("Quorvane: Tessarok"));
        // A step back from the first of three games must reach the third, "Quorvane Arena", and a
        // step forward from there the first again.
        window.cycleGame(-1);
        QCOMPARE(selected(), QStringLiteral("Quorvane Arena"));
        window.cycleGame(+1);
        QCOMPARE(selected(), QStringLiteral("Quorvane: Tessarok"));
        // Page Down from the focused main button, as a person would.
        window.showHome();
        QVERIFY(testsupport::pressKey(Qt::Key_PageDown));
        QCOMPARE(selected(), QStringLiteral("Quorvane: Les Marches d'Irsal"));
        // With an id that is not in the catalogue there is no place to count from, so the next
        // step must not move. Were the id simply dropped, +1 would go on from "Les Marches
        // d'Irsal" to "Quorvane Arena".
        window.selectGame(QStringLiteral("not in the catalogue"));
        window.cycleGame(+1);
        QCOMPARE(selected(), QStringLiteral("Quorvane: Les Marches d'Irsal"));

        WindowFixture one;
        one.context().catalogue = {twoGames().first()};
        MainWindow single(one.context(), nullptr, nullptr);
        // With a single game, both directions wrap onto the same tile. The window need not be
        // shown, since the property is set without it.
        single.cycleGame(+1);
        single.cycleGame(-1);
        QCOMPARE(single.findChildren<GameLogo*>().size(), 1);
        QVERIFY(single.findChildren<GameLogo*>().at(0)->property("selected").toBool());
    }

    void selectionIsSavedOnlyWhenItChanges()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        const Project a = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        const Project b = f.addProject({QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon")});
        const QString settingsFile = paths::settingsPath(f.root());
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(!QFile::exists(settingsFile)); // construction writes nothing
        window.selectProject(b.id);
        const QByteArray saved = testsupport::readFile(settingsFile);
        QVERIFY(saved.contains(b.id.toUtf8()));
        // The file is deleted so that any later write would give itself away by bringing it back.
        // Selecting the stored project again, refreshing and asking for an unknown id must all
        // leave it absent.
        QVERIFY(QFile::remove(settingsFile));
        window.selectProject(b.id); // already stored: nothing written
        window.refresh();
        window.selectProject(QStringLiteral("UNKNOWN_000000000000"));
        QVERIFY(!QFile::exists(settingsFile));
        // Choosing a game also chooses its project. That is a real change from `b` to `a`, so the
        // file is written again with the new id.
        window.selectGame(QStringLiteral("qvr1"));
        QVERIFY(testsupport::readFile(settingsFile).contains(a.id.toUtf8()));
        const QByteArray before = testsupport::readFile(settingsFile);
        window.refresh();
        window.showHome();
        QCOMPARE(testsupport::readFile(settingsFile), before);
    }

    void aStaleLastProjectSelectsTheFirst()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        f.addProject({QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon")});
        f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        // The stored id begins with the serial of a project that does exist, but it must match
        // whole. The selection falls to the first project of the library, SLPM-66102, although its
        // game is not the first of the catalogue.
        f.context().settings.setValue(QStringLiteral("interface/lastProject"), QStringLiteral("SLUS-21187_gone"));
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QCOMPARE(window.currentProject()->serial, QStringLiteral("SLPM-66102"));
        QCOMPARE(window.findChildren<QLabel*>(QStringLiteral("meta")).at(0)->text(), QStringLiteral("Serial : SLPM-66102"));
    }

    // A game without a project keeps the project of another game on the game page.
    void aGameWithoutAProjectKeepsTheOtherProject()
    {
        WindowFixture f;
        f.context().catalogue = twoGames();
        const Project a = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"),
                                        QStringLiteral("Tessarok")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.selectGame(QStringLiteral("qvr2"));
        QCOMPARE(labelText(&window, QStringLiteral("statusText")), QStringLiteral("Non pris en charge"));
        // Game and project are selected separately: the home page already describes "qvr2", while
        // the current project is still the one for "qvr1". The title is read from the game page
        // without showing it, so the page has to be filled in advance.
        QCOMPARE(window.currentProject()->id, a.id);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("gameTitle"))->text(), QStringLiteral("Tessarok"));
    }
};

// Supplies main() and runs the private slots. The .moc file included after it is needed because
// UrlRecorder and TestMainWindow declare Q_OBJECT in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
