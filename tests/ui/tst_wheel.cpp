// The mouse wheel over the window's value controls, as a person turns it while
// reading a page: over a choice list or a spin box that does not have the focus
// it scrolls the page or the panel it lies in and changes nothing (no setting,
// no mods.ini, no box, no focus taken); over one the user clicked or tabbed
// into, it changes the value as the toolkit does.
#include "core/paths.h"
#include "support/files.h"
#include "support/modfixture.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/mainwindow.h"
#include "ui/modspage.h"
#include "ui/settingspage.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QJsonObject>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::WindowFixture;

namespace {

// The controls whose value a wheel turns, shown under `root`.
QList<QWidget*> valueControls(QWidget* root)
{
    QList<QWidget*> controls;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool value = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w));
        if (value && w->isVisible())
            controls.append(w);
    }
    return controls;
}

QString valueOf(const QWidget* w)
{
    if (auto* combo = qobject_cast<const QComboBox*>(w))
        return QString::number(combo->currentIndex()) + QLatin1Char(' ') + combo->currentText();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return spin->text();
    return QString::number(static_cast<const QAbstractSlider*>(w)->value());
}

// The vertical bars of the scroll areas the widget lies in, the innermost first.
QList<QScrollBar*> barsAround(const QWidget* w)
{
    QList<QScrollBar*> bars;
    for (QScrollArea* area : testsupport::areasAround(w))
        bars.append(area->verticalScrollBar());
    return bars;
}

QList<int> positions(const QList<QScrollBar*>& bars)
{
    QList<int> values;
    for (const QScrollBar* bar : bars)
        values.append(bar->value());
    return values;
}

// Everything a stray turn could change: every setting, the files the window
// writes, and the state the test names.
struct Snapshot {
    QJsonObject settings;
    QByteArray settingsFile;
    QByteArray modsIni;
    QString extra;
    bool operator==(const Snapshot& o) const
    {
        return settings == o.settings && settingsFile == o.settingsFile && modsIni == o.modsIni && extra == o.extra;
    }
};

} // namespace

class TestWheel : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> window;

    Snapshot snapshot(const QString& extra = QString())
    {
        Snapshot s;
        for (const QString& key : fixture->context().settings.keys())
            s.settings.insert(key, fixture->context().settings.value(key));
        s.settingsFile = testsupport::readFile(paths::settingsPath(fixture->root()));
        s.modsIni = testsupport::readFile(paths::modsStatePath(fixture->root()));
        s.extra = extra;
        return s;
    }

    bool modsIdle()
    {
        auto* mods = window->findChild<ModsPage*>();
        return QTest::qWaitFor([mods] { return !mods->isRunning(); }, 20000);
    }

    // Each control in turn, brought into view, then the wheel down and up over
    // it: nothing changes but the scroll positions, and a panel or the page
    // around it moves whenever one of them can move that way. `state` names
    // what else the page shows of its values.
    void turnOverEach(const QList<QWidget*>& controls, const QString& where,
                      const std::function<QString()>& state = {})
    {
        QVERIFY2(!controls.isEmpty(), qPrintable(where));
        QWidget* focus = QApplication::focusWidget();
        for (QWidget* control : controls) {
            const QList<QScrollBar*> bars = barsAround(control);
            for (const int notches : {-1, 1}) {
                const QString what = QStringLiteral("%1: the wheel %2 over %3 \"%4\"")
                                         .arg(where, notches < 0 ? QStringLiteral("down") : QStringLiteral("up"),
                                              QLatin1String(control->metaObject()->className()), valueOf(control));
                // Where a person would turn it: over the control in view, once
                // the page has settled.
                QCoreApplication::processEvents();
                for (QScrollArea* area : testsupport::areasAround(control))
                    area->ensureWidgetVisible(control, 0, 0);
                const QList<int> before = positions(bars);
                bool canMove = false;
                for (const QScrollBar* bar : bars)
                    canMove = canMove || (notches < 0 ? bar->value() < bar->maximum() : bar->value() > bar->minimum());
                const QString value = valueOf(control);
                const Snapshot was = snapshot(state ? state() : QString());

                QVERIFY2(testsupport::turnWheel(control, notches), qPrintable(what));
                QCoreApplication::processEvents();

                QVERIFY2(valueOf(control) == value, qPrintable(what + ": it became \"" + valueOf(control) + "\""));
                QVERIFY2(snapshot(state ? state() : QString()) == was, qPrintable(what + ": something changed"));
                QVERIFY2(QApplication::focusWidget() == focus, qPrintable(what + ": it took the focus"));
                const QList<int> after = positions(bars);
                bool moved = false;
                for (int i = 0; i < bars.size(); ++i) {
                    QVERIFY2(notches < 0 ? after[i] >= before[i] : after[i] <= before[i],
                             qPrintable(what + ": a panel scrolled the other way"));
                    moved = moved || after[i] != before[i];
                }
                QVERIFY2(moved || !canMove, qPrintable(what + ": nothing scrolled, though a panel around it could"));
            }
        }
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        fixture = std::make_unique<WindowFixture>();
        // Two versions of one game: the settings' version list is live too.
        fixture->addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"),
                             QStringLiteral("Quorvane: Tessarok")});
        fixture->addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe"),
                             QStringLiteral("Quorvane: Tessarok")});
        // Two mods that change the same texture: the version analysed decides
        // the conflicts the page shows.
        const QString mods = paths::modsDir(fixture->root());
        for (const char* id : {"textes", "hd"})
            QVERIFY(testsupport::writeModFolder(
                mods + QLatin1Char('/') + QLatin1String(id),
                testsupport::modJson(id, R"("enabled_by_default": true, "textures": "tex")"),
                {{QStringLiteral("tex/0123456789abcdef.png"), "png"}}));
        window = std::make_unique<MainWindow>(fixture->context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(window.get()));
        // At its smallest the window leaves its pages and panels less room than
        // they need: they scroll.
        window->resize(window->minimumSize());
        QTRY_COMPARE(window->size(), window->minimumSize());
    }
    void cleanup()
    {
        window.reset();
        fixture.reset();
    }

    // Every value control of every settings category, unfocused: the
    // categories' list keeps the focus the page gives it.
    void settingsPageUnfocused()
    {
        testsupport::ModalBoxes boxes; // any box fails the test
        window->showSettings();
        auto* page = window->findChild<SettingsPage*>();
        auto* categories = page->findChild<QListWidget*>(QStringLiteral("categories"));
        auto* panels = page->findChild<QStackedWidget*>();
        QSignalSpy changed(page, &SettingsPage::changed);
        QSignalSpy versions(page, &SettingsPage::versionChosen);
        for (int i = 0; i < categories->count(); ++i) {
            categories->setCurrentRow(i);
            QCoreApplication::processEvents();
            turnOverEach(valueControls(panels->currentWidget()), categories->item(i)->text());
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(changed.count(), 0);
        QCOMPARE(versions.count(), 0);
    }

    // The version list of the mods page, unfocused: the version, mods.ini and
    // the conflicts stay, and no analysis starts.
    void modsPageUnfocused()
    {
        testsupport::ModalBoxes boxes;
        window->showMods();
        QVERIFY(modsIdle());
        auto* page = window->findChild<ModsPage*>();
        QVERIFY(page->findChild<QComboBox*>()->count() >= 2);
        turnOverEach(valueControls(page), QStringLiteral("mods"), [page] {
            return page->currentGameVersion() + (page->isRunning() ? QStringLiteral(" (running)") : QString());
        });
    }

    // A control made after the window is shown follows the same rule.
    void aControlAddedLater()
    {
        window->showSettings();
        auto* panels = window->findChild<SettingsPage*>()->findChild<QStackedWidget*>();
        auto* first = qobject_cast<QScrollArea*>(panels->widget(0));
        QVERIFY(first);
        auto* late = new QSpinBox(first->widget());
        late->setValue(5);
        qobject_cast<QVBoxLayout*>(first->widget()->layout())->insertWidget(0, late);
        late->show();
        QTRY_VERIFY(late->isVisible() && !late->visibleRegion().isEmpty());
        turnOverEach({late}, QStringLiteral("a spin box added later"));
        QCOMPARE(late->value(), 5);
    }

    // Clicked or tabbed into, a control takes the wheel: the interface scale
    // (with its box), the thread count, the mods page's version (with a new
    // analysis).
    void aFocusedControlTakesTheWheel()
    {
        window->showSettings();
        auto* page = window->findChild<SettingsPage*>();
        auto* categories = page->findChild<QListWidget*>(QStringLiteral("categories"));
        SettingsManager& settings = fixture->context().settings;

        categories->setCurrentRow(3); // Interface
        QComboBox* scale = nullptr;
        for (QComboBox* combo : page->findChildren<QComboBox*>())
            if (combo->isVisible() && combo->currentText() == QStringLiteral("100 %"))
                scale = combo;
        QVERIFY(scale);
        scale->setFocus(Qt::TabFocusReason);
        {
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            QVERIFY(testsupport::turnWheel(scale, -1));
            QVERIFY(boxes.waitFor(1));
            QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Taille de l'interface"));
        }
        QVERIFY(testsupport::showAndActivate(window.get()));
        QCOMPARE(scale->currentText(), QStringLiteral("125 %"));
        QCOMPARE(settings.value(QStringLiteral("interface/scalePercent")).toInt(), 125);

        categories->setCurrentRow(2); // Performances
        auto* threads = page->findChildren<QSpinBox*>().first();
        QTRY_VERIFY(threads->isVisible());
        const int was = threads->value();
        QTest::mouseClick(threads, Qt::LeftButton, Qt::NoModifier, QPoint(8, threads->height() / 2));
        QVERIFY(threads->hasFocus());
        QVERIFY(testsupport::turnWheel(threads, 1));
        QCOMPARE(threads->value(), was + 1);
        QCOMPARE(settings.value(QStringLiteral("performance/threads")).toInt(), was + 1);

        window->showMods();
        QVERIFY(modsIdle());
        auto* mods = window->findChild<ModsPage*>();
        auto* version = mods->findChild<QComboBox*>();
        const QString shown = mods->currentGameVersion();
        version->setFocus(Qt::TabFocusReason);
        QVERIFY(testsupport::turnWheel(version, version->currentIndex() == 0 ? -1 : 1));
        QVERIFY(mods->currentGameVersion() != shown);
        QVERIFY(modsIdle());
    }
};

QTEST_MAIN(TestWheel)
#include "tst_wheel.moc"
