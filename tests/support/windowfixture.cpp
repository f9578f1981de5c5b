/*
 * Builds the surroundings a main window test needs and drives the window through its widgets.
 * WindowFixture prepares a data root and an application context over it, and addProject fills that
 * library by writing a small image, describing it in a report and registering it. The lookup
 * helpers search the widget tree, and those that return a widget give null when nothing fits;
 * focusSecretChordField and openMods use them once the window is shown. ChordWindow joins the
 * fixture, a chord and a window.
 */
#include "support/windowfixture.h"

#include "core/isoreport.h"
#include "core/library.h"
#include "core/paths.h"
#include "support/files.h"
#include "support/registereddisc.h"
#include "support/uikit.h"
#include "ui/mainwindow.h"
#include "ui/modspage.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

namespace testsupport {

QWidget* currentPage(QWidget* window)
{
    auto* stack = window->findChild<QStackedWidget*>();
    return stack ? stack->currentWidget() : nullptr;
}

// Two checked buttons "A" and "B" give "A,B", so a comparison with a single name also catches a
// second button left on.
QString checkedNav(QWidget* window)
{
    QStringList on;
    for (QPushButton* b : window->findChildren<QPushButton*>(QStringLiteral("nav"))) {
        if (b->isChecked())
            on << b->text();
    }
    return on.join(QLatin1Char(','));
}

QPushButton* busyButton(QWidget* window)
{
    // The one button of the top bar that does not stay on.
    for (QPushButton* b : window->findChildren<QPushButton*>(QStringLiteral("nav"))) {
        if (!b->isCheckable())
            return b;
    }
    return nullptr;
}

QPushButton* buttonWithText(QWidget* root, const QString& text)
{
    // The whole text has to match, case and any "&" mnemonic included; the first match wins.
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QLineEdit* secretChordField(QWidget* root)
{
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (edit->maxLength() == 64)
            return edit;
    }
    return nullptr;
}

QLineEdit* focusSecretChordField(qvrl::ui::MainWindow& window)
{
    if (!showAndActivate(&window))
        return nullptr;
    window.showSettings();
    QLineEdit* edit = secretChordField(&window);
    if (!edit)
        return nullptr;
    edit->setFocus();
    edit->selectAll();
    return edit;
}

bool waitIdle(qvrl::ui::ModsPage* page, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // qWait turns the event loop, so results queued for the page can arrive; a plain sleep would
    // hold them back.
    while (page->isRunning() && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    // Asked again rather than inferred from the clock, so a run that ends right at the limit still
    // counts as idle.
    return !page->isRunning();
}

qvrl::ui::ModsPage* openMods(qvrl::ui::MainWindow& window)
{
    if (!showAndActivate(&window))
        return nullptr;
    QPushButton* entry = buttonWithText(&window, QStringLiteral("Mods"));
    if (!entry)
        return nullptr;
    entry->click();
    auto* page = window.findChild<qvrl::ui::ModsPage*>();
    return page && waitIdle(page) ? page : nullptr;
}

// Members are built in declaration order, so the context and the chord exist before the window
// that receives them, and the window is destroyed first.
ChordWindow::ChordWindow() : window(fixture.context(), nullptr, &chord)
{
    qApp->installEventFilter(&chord);
    field = focusSecretChordField(window);
}

WindowFixture::WindowFixture() : WindowFixture(QString()) {}

// Inside the parentheses dataRoot is the parameter, which may be empty; the body needs this-> to
// reach the member. dir is declared earlier, so its path is ready here.
WindowFixture::WindowFixture(const QString& dataRoot) : dataRoot(dataRoot.isEmpty() ? dir.path() : dataRoot)
{
    QString error;
    if (!qvrl::paths::ensureDataDirs(this->dataRoot, &error))
        qWarning("window fixture: %s", qPrintable(error));
    ctx = std::make_unique<qvrl::AppContext>(this->dataRoot);
    ctx->settings.load();
    ctx->library.load();
}

WindowFixture::~WindowFixture() = default;

qvrl::Project WindowFixture::addProject(const ProjectSpec& spec)
{
    // Counted even when a later step fails or the caller names the path, so no number is reused:
    // the first image is disc1.iso holding "disc 1", 6 bytes, and each later one has other content
    // and another digest.
    ++made;
    const QString iso = spec.isoPath.isEmpty() ? dir.filePath(QStringLiteral("disc%1.iso").arg(made)) : spec.isoPath;
    const QByteArray bytes = QByteArray("disc ") + QByteArray::number(made);
    if (!writeFile(iso, bytes)) {
        // qFail records the failure but does not leave the function, hence the explicit return.
        QTest::qFail(qPrintable(QStringLiteral("image not written: ") + iso), __FILE__, __LINE__);
        return {};
    }
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    qvrl::IsoReport report = readyReport(iso, spec.serial, sha, bytes.size());
    report.gameId = spec.gameId;
    report.region = spec.region;
    report.title = spec.title;
    report.edition = spec.edition;
    report.localTitle = spec.localTitle;
    const qvrl::RegisterResult r = ctx->library.registerIso(report);
    if (!r.project) {
        QTest::qFail(qPrintable(QStringLiteral("registration refused: ") + r.error), __FILE__, __LINE__);
        return {};
    }
    if (spec.state != qvrl::ProjectState::Registered)
        ctx->library.setState(r.project->id, spec.state);
    // Read back from the library after setState, so the copy returned carries the state the
    // library now holds.
    return *ctx->library.findById(r.project->id);
}

qvrl::GameVersion WindowFixture::version(const QString& serial, const QString& gameId, const QString& region,
                                         qvrl::GameSupport support, const QString& title, const QString& folder)
{
    qvrl::GameVersion v;
    v.serial = serial;
    v.gameId = gameId;
    v.region = region;
    v.support = support;
    v.title = title;
    v.folder = folder;
    v.platform = QStringLiteral("ps2");
    return v;
}

} // namespace testsupport
