#pragma once
// A data root of its own with the services a main window needs, and projects
// registered in it through the real library.
//
//     testsupport::WindowFixture f;                       // empty library
//     f.context().catalogue = {f.version("SLUS-21187", "qvr1", "États-Unis")};
//     const qvrl::Project p = f.addProject({"SLUS-21187", "qvr1", "États-Unis"});
//     qvrl::ui::MainWindow window(f.context(), nullptr, nullptr);
//
// Each project gets a small image file of its own (its digest is made up), so
// "ISO found" holds until the test removes the file.

#include "core/appcontext.h"
#include "core/catalogue.h"
#include "core/project.h"
#include "ui/mainwindow.h"
#include "ui/secretshortcut.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>

class QLineEdit;
class QPushButton;
class QWidget;

namespace qvrl::ui {
class MainWindow;
class ModsPage;
} // namespace qvrl::ui

namespace testsupport {

// What a person sees of a main window's frame: the page shown, the navigation
// buttons that are on (their texts joined by ","; empty on the ISO and progress
// pages), the busy button of the top bar, and a push button by its text.
QWidget* currentPage(QWidget* window);
QString checkedNav(QWidget* window);
QPushButton* busyButton(QWidget* window);
QPushButton* buttonWithText(QWidget* root, const QString& text);
// The settings page's field for the secret chord (the one line edit that takes
// 64 characters) under `root`, or null.
QLineEdit* secretChordField(QWidget* root);
// The window shown on its settings page, the secret chord's field focused with
// its text selected, ready to be typed over; null when any of it fails.
QLineEdit* focusSecretChordField(qvrl::ui::MainWindow& window);

// Waits (up to `timeoutMs`) until the mods page has no run going; whether it has none.
bool waitIdle(qvrl::ui::ModsPage* page, int timeoutMs = 20000);
// The window shown, its mods page opened with the "Mods" button and its first
// listing delivered; null when any of it fails.
qvrl::ui::ModsPage* openMods(qvrl::ui::MainWindow& window);

struct ProjectSpec {
    ProjectSpec(QString serial, QString gameId, QString region, QString title = QStringLiteral("Jeu"),
                qvrl::ProjectState state = qvrl::ProjectState::Registered, QString edition = QString(),
                QString localTitle = QString())
        : serial(std::move(serial)), gameId(std::move(gameId)), region(std::move(region)), title(std::move(title)),
          state(state), edition(std::move(edition)), localTitle(std::move(localTitle))
    {
    }
    QString serial;
    QString gameId;
    QString region;
    QString title;
    qvrl::ProjectState state;
    QString edition;
    QString localTitle;
    // Where its image file is made (folders made too); empty: in the
    // fixture's own temporary folder.
    QString isoPath;
};

class WindowFixture {
public:
    // The built-in catalogue unless the test replaces context().catalogue.
    WindowFixture();
    // The same over a data root of the test's choice (a small file system of
    // its own); the projects' image files stay in a temporary folder.
    explicit WindowFixture(const QString& dataRoot);
    ~WindowFixture();

    QString root() const { return dataRoot; }
    qvrl::AppContext& context() { return *ctx; }

    // Registers a project for an image file made for it; fails the test (and
    // returns an empty project) when the library refuses.
    qvrl::Project addProject(const ProjectSpec& spec);

    // A catalogue entry of that serial and game.
    static qvrl::GameVersion version(const QString& serial, const QString& gameId, const QString& region,
                                     qvrl::GameSupport support = qvrl::GameSupport::Playable,
                                     const QString& title = QStringLiteral("Quorvane: Tessarok"),
                                     const QString& folder = QString());

private:
    QTemporaryDir dir;
    QString dataRoot;
    std::unique_ptr<qvrl::AppContext> ctx;
    int made = 0;
};

// A main window over a data root of its own with a secret chord it applies,
// installed as start-up installs it, shown on its settings page with the
// chord's field focused and its text selected (field null when any of it
// failed):
//     testsupport::ChordWindow w;
//     QVERIFY(w.field);
//     QVERIFY(testsupport::typeText("Ctrl+Alt+J+K"));
struct ChordWindow {
    ChordWindow();
    WindowFixture fixture;
    qvrl::ui::SecretShortcut chord;
    qvrl::ui::MainWindow window;
    QLineEdit* field = nullptr;
};

} // namespace testsupport
