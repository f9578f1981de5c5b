// Every page of the real window as a person sees it at the smallest window size
// (800 x 560), in both themes: no text cut without an elision mark, every
// disabled button drawn disabled, every Tab stop on something that shows its
// focus, and a box drawn over the window. The screenshots are kept:
// min-<page>-<theme>.png and box-<name>-<theme>.png.
#include "core/paths.h"
#include "support/files.h"
#include "support/modfixture.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/coverwidget.h"
#include "ui/elidedlabel.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/isopage.h"
#include "ui/librarypage.h"
#include "ui/mainwindow.h"
#include "ui/modspage.h"
#include "ui/progresspage.h"
#include "ui/settingspage.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <functional>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::WindowFixture;

namespace {

bool insideScrollArea(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QScrollArea*>(p))
            return true;
    return false;
}

QString describe(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\" (%3 x %4)")
        .arg(QLatin1String(w->metaObject()->className()), text.left(60))
        .arg(w->width())
        .arg(w->height());
}

// What of the window's texts does not fit where it is drawn and is not elided.
QStringList cutTexts(QWidget* window)
{
    QStringList cut;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->window() != window)
            continue;
        if (qobject_cast<ElidedLabel*>(label))
            continue; // cut to its width by construction, whole in its tooltip
        const QString text = label->text();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                cut << describe(label, text) + QStringLiteral(": needs %1 px of height").arg(needed);
            else if (label->minimumSizeHint().width() > label->width() + 1)
                cut << describe(label, text) + QStringLiteral(": a word needs %1 px").arg(label->minimumSizeHint().width());
        } else {
            const QSize hint = label->sizeHint();
            const bool elided = text.endsWith(QStringLiteral("…")) && !label->toolTip().isEmpty();
            if (!elided && (hint.width() > label->width() + 1 || hint.height() > label->height() + 1))
                cut << describe(label, text) + QStringLiteral(": needs %1 x %2").arg(hint.width()).arg(hint.height());
        }
        // Laid out beyond what its parents show (a scroll area shows it by
        // scrolling).
        if (!insideScrollArea(label, window) && label->visibleRegion().boundingRect() != label->rect())
            cut << describe(label, text) + QStringLiteral(": partly hidden by its parents");
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty() || button->window() != window)
            continue;
        if (button->sizeHint().width() > button->width() + 1)
            cut << describe(button, button->text()) + QStringLiteral(": needs %1 px").arg(button->sizeHint().width());
        if (!insideScrollArea(button, window) && button->visibleRegion().boundingRect() != button->rect())
            cut << describe(button, button->text()) + QStringLiteral(": partly hidden by its parents");
    }
    for (CoverWidget* cover : window->findChildren<CoverWidget*>()) {
        if (!cover->isVisible())
            continue;
        for (const CoverWidget::PlaceholderText& t : cover->placeholderTexts()) {
            const QRectF needed = QFontMetricsF(t.font).boundingRect(
                QRectF(t.box.topLeft(), QSizeF(t.box.width(), 1e6)), t.flags, t.shown);
            if (needed.height() > t.box.height() + 0.5 || needed.width() > t.box.width() + 0.5)
                cut << describe(cover, t.shown) + QStringLiteral(": the placeholder's text needs %1 x %2, has %3 x %4")
                                                      .arg(needed.width())
                                                      .arg(needed.height())
                                                      .arg(t.box.width())
                                                      .arg(t.box.height());
            if (t.shown != t.text && !cover->shownToolTip().contains(t.text))
                cut << describe(cover, t.text) + QStringLiteral(": shortened without the whole text in the tooltip");
        }
    }
    return cut;
}

// Visible disabled buttons whose text is not drawn in the disabled colour.
QStringList disabledButtonsDrawnEnabled(QWidget* window)
{
    QStringList wrong;
    const QColor dim(Theme::colorName("dim"));
    const QColor disabledText(Theme::colorName("disabledText"));
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->isEnabled() || button->text().isEmpty() || button->window() != window)
            continue;
        const QImage drawn = button->grab().toImage();
        const int mid = drawn.height() / 2;
        const QColor ink =
            testsupport::inkColour(drawn, QRect(12, mid - 5, drawn.width() - 24, 10), drawn.pixelColor(7, mid));
        if (testsupport::colourDistance(ink, dim) > 24 && testsupport::colourDistance(ink, disabledText) > 24)
            wrong << describe(button, button->text()) + QStringLiteral(": text drawn in %1").arg(ink.name());
    }
    return wrong;
}

} // namespace

class TestScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> window;
    Project first;

    bool modsIdle()
    {
        auto* mods = window->findChild<ModsPage*>();
        return QTest::qWaitFor([mods] { return !mods->isRunning(); }, 20000);
    }

    // The pages in turn, each opened as the window opens it; `check` runs on each.
    void forEveryPage(const std::function<void(const QString&)>& check)
    {
        window->showHome();
        check(QStringLiteral("home"));
        window->selectProject(first.id);
        window->showPage(window->findChild<GamePage*>());
        check(QStringLiteral("game"));
        window->showLibrary();
        check(QStringLiteral("library"));
        window->showSettings();
        auto* categories = window->findChild<SettingsPage*>()->findChild<QListWidget*>(QStringLiteral("categories"));
        for (int i = 0; i < categories->count(); ++i) {
            categories->setCurrentRow(i);
            check(QStringLiteral("settings-%1").arg(i));
        }
        window->showMods();
        QVERIFY(modsIdle());
        check(QStringLiteral("mods"));
        window->showPage(window->findChild<ProgressPage*>());
        check(QStringLiteral("progress"));
        // A disc image that is no disc: the ISO page with its verdict.
        window->showHome();
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(fixture->root() + QStringLiteral("/pas un disque.iso"));
        window->findChild<HomePage*>()->selectIsoClicked();
        auto* iso = window->findChild<IsoPage*>();
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::currentPage(window.get()) == iso &&
                                     !testsupport::busyButton(window.get())->isVisible() &&
                                     !iso->findChild<QProgressBar*>()->isVisible() &&
                                     iso->findChild<QFrame*>(QStringLiteral("verdictBad")),
                                 20000);
        check(QStringLiteral("iso"));
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
        fixture = std::make_unique<WindowFixture>();
        first = fixture->addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                     QStringLiteral("États-Unis"), QStringLiteral("Quorvane: Tessarok")});
        fixture->addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe"),
                             QStringLiteral("Quorvane: Tessarok"), ProjectState::Registered,
                             QStringLiteral("Édition collector")});
        QVERIFY(testsupport::writeFile(fixture->root() + QStringLiteral("/pas un disque.iso"), QByteArray(5000, 'x')));
        const QString mods = paths::modsDir(fixture->root());
        QVERIFY(testsupport::writeModFolder(
            mods + QStringLiteral("/textes"),
            testsupport::modJson("textes", "Textes français révisés",
                                 R"("enabled_by_default": true, "version": "1.4.2", "author": "Atelier Quorvane",
                                    "description": "Reprend tous les dialogues du jeu, corrige les accents des menus et )"
                                 R"(les noms des lieux, et ajoute les lignes manquantes de la version européenne.",
                                    "textures": "tex")"),
            {{QStringLiteral("tex/0123456789abcdef.png"), "png"}}));
        QVERIFY(testsupport::writeModFolder(
            mods + QStringLiteral("/hd"),
            testsupport::modJson("hd", "Textures HD", R"("enabled_by_default": true, "textures": "tex")"),
            {{QStringLiteral("tex/0123456789abcdef.png"), "png"}}));
        // Changes of look show at once, as the grabs need.
        fixture->context().settings.setValue(QStringLiteral("interface/animations"), false);
        window = std::make_unique<MainWindow>(fixture->context(), nullptr, nullptr);
        window->resize(800, 560);
        QVERIFY(testsupport::showAndActivate(window.get()));
        QTRY_COMPARE(window->size(), QSize(800, 560));
        QCOMPARE(window->minimumSize(), QSize(800, 560));
    }
    void cleanup()
    {
        window.reset();
        fixture.reset();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }

    // Each page in both themes: kept as screenshots, nothing cut, disabled
    // buttons drawn disabled.
    void everyPageAtTheSmallestSize()
    {
        forEveryPage([this](const QString& page) {
            QVRL_VERIFY_SCREENSHOTS(window.get(), QStringLiteral("min-") + page);
            for (const char* theme : {"light", "dark"}) {
                testsupport::grabInTheme(window.get(), QLatin1String(theme));
                const QStringList cut = cutTexts(window.get());
                QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("%1, %2:\n").arg(page, QLatin1String(theme)) +
                                                   cut.join(QLatin1Char('\n'))));
                const QStringList wrong = disabledButtonsDrawnEnabled(window.get());
                QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1, %2:\n").arg(page, QLatin1String(theme)) +
                                                     wrong.join(QLatin1Char('\n'))));
            }
        });
    }

    // Tab goes round every page through controls only, and each shows that it
    // has the focus: drawn otherwise with the focus than without.
    void everyTabStopShowsItsFocus()
    {
        forEveryPage([this](const QString& page) {
            QWidget* start = QApplication::focusWidget();
            QVERIFY2(start, qPrintable(page));
            QList<QPair<QPointer<QWidget>, QImage>> stops;
            for (int step = 0; step < 60; ++step) {
                QVERIFY(testsupport::pressKey(Qt::Key_Tab));
                QWidget* now = QApplication::focusWidget();
                QVERIFY2(now, qPrintable(page));
                if (now == start || (!stops.isEmpty() && now == stops.first().first))
                    break;
                const QString where = QStringLiteral("%1, stop %2: %3 \"%4\"")
                                          .arg(page)
                                          .arg(step)
                                          .arg(QLatin1String(now->metaObject()->className()), now->objectName());
                QVERIFY2(!qobject_cast<QScrollArea*>(now), qPrintable(where));
                QVERIFY2(now->isVisible() && !now->visibleRegion().isEmpty(), qPrintable(where));
                stops.append({now, now->grab().toImage()});
            }
            QVERIFY2(!stops.isEmpty(), qPrintable(page));
            // The same widgets without the focus, which goes to the top bar's
            // home button (or, when that was a stop, the settings button).
            for (const auto& [widget, focused] : stops) {
                QVERIFY(widget);
                QWidget* elsewhere = testsupport::buttonWithText(window.get(), QStringLiteral("Accueil"));
                if (elsewhere == widget)
                    elsewhere = testsupport::buttonWithText(window.get(), QStringLiteral("Paramètres"));
                elsewhere->setFocus(Qt::TabFocusReason);
                QVERIFY(!widget->hasFocus());
                const QImage unfocused = widget->grab().toImage();
                QVERIFY2(unfocused != focused,
                         qPrintable(QStringLiteral("%1: %2 \"%3\" looks the same with the focus")
                                        .arg(page, QLatin1String(widget->metaObject()->className()),
                                             widget->objectName())));
            }
        });
    }

    // A box open over the smallest window: the restore question with its check
    // box shown, over the mods page.
    void aBoxOverTheWindow()
    {
        window->showMods();
        QVERIFY(modsIdle());
        testsupport::ModalBoxes boxes;
        QString shot;
        boxes.lookAtNext([&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            QVERIFY(message && message->checkBox() && message->checkBox()->isVisible());
            shot = testsupport::screenshotWithBoxInBothThemes(window.get(), box, QStringLiteral("box-restore"));
        });
        boxes.click(QStringLiteral("Annuler"));
        testsupport::buttonWithText(window.get(), QStringLiteral("Restaurer l'état d'origine…"))->click();
        QVERIFY(boxes.waitFor(1));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
    }
};

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
