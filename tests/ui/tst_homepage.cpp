// The home page as a person meets it: tiles, the detail of a game, the version
// selector, Page Up / Page Down from wherever the focus is, and the cover size.
#include "support/uikit.h"
#include "ui/homepage.h"
#include "ui/richtext.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/coverwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvrl;
using namespace qvrl::ui;

namespace {

QString writeImage(const QTemporaryDir& dir, const QString& name, int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, colour.darker(150 + (x % 50)));
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

QList<GameTile> tiles(int count, const QString& logo = QString())
{
    QList<GameTile> list;
    for (int i = 0; i < count; ++i)
        list.append(GameTile{QStringLiteral("g%1").arg(i), QStringLiteral("Quorvane: Jeu %1 <b>x</b>&").arg(i),
                             i == 0 ? logo : QString(), QString(), i % 2 == 0});
    return list;
}

HomeDetail detail(int versions, const QString& current = QString())
{
    HomeDetail d;
    d.gameId = QStringLiteral("tessarok");
    d.title = QStringLiteral("Quorvane: Tessarok <b>x</b>&");
    d.meta1 = QStringLiteral("PlayStation 2 · <i>2004</i>");
    d.meta2 = QStringLiteral("2 versions ajoutées");
    d.regionBadge = QStringLiteral("JAPON");
    d.coverTitle = QStringLiteral("Tessarok");
    d.coverSubtitle = QStringLiteral("Japon · SLPS-25001");
    for (int i = 0; i < versions; ++i)
        d.versions.append(VersionChoice{QStringLiteral("p%1").arg(i), QStringLiteral("Version %1 <b>").arg(i)});
    d.currentProjectId = current;
    d.status = int(StatusLevel::Ok);
    d.statusText = QStringLiteral("Prêt à jouer <b>x</b>&");
    d.statusInfo = QStringLiteral("Décompilé");
    d.hashText = QStringLiteral("SHA-256 : ") + QString(64, QLatin1Char('f'));
    d.primaryText = QStringLiteral("▶  JOUER");
    d.primaryEnabled = true;
    d.selectIsoEnabled = true;
    return d;
}

QList<GameLogo*> logos(QWidget* page)
{
    return page->findChildren<GameLogo*>();
}

} // namespace

class TestHomePage : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    testsupport::PageFixture<HomePage> host{QSize(1200, 900)};
    QMainWindow*& window = host.window;
    HomePage*& page = host.page;

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { QVERIFY(host.open()); }
    void cleanup() { host.close(); }

    void tilesAreReplaced()
    {
        page->setGames(tiles(5), QStringLiteral("g3"));
        QCOMPARE(logos(page).size(), 5);
        page->setGames(tiles(3), QStringLiteral("g1"));
        const QList<GameLogo*> now = logos(page);
        QCOMPARE(now.size(), 3);
        auto* badge = page->findChild<QLabel*>(QStringLiteral("countBadge"));
        QCOMPARE(badge->text(), QStringLiteral("3"));
        QCOMPARE(badge->toolTip(), QStringLiteral("2 jeu(x) avec une ISO ajoutée"));
        int selected = 0;
        for (GameLogo* logo : now) {
            if (logo->property("selected").toBool()) {
                ++selected;
                QCOMPARE(logo->accessibleName(), QStringLiteral("Quorvane: Jeu 1 <b>x</b>&"));
                QCOMPARE(logo->toolTip(), plainToolTip(QStringLiteral("Quorvane: Jeu 1 <b>x</b>& — aucune ISO ajoutée")));
            }
            auto* text = logo->findChild<QLabel*>(QStringLiteral("logoText"));
            QCOMPARE(text->textFormat(), Qt::PlainText);
            QVERIFY(text->text().startsWith(QStringLiteral("JEU ")));
        }
        QCOMPARE(selected, 1);
        page->setGames(tiles(3), QStringLiteral("nothing"));
        for (GameLogo* logo : logos(page))
            QVERIFY(!logo->property("selected").toBool());
    }

    // The column shows the selected game whole wherever it stood: the last
    // of many below the column's end, then the first after the column was
    // scrolled to its end, in a window as low as a large interface scale
    // leaves; the user's own scrolling stands until another game is chosen.
    void theSelectedTileIsWholeInView()
    {
        window->resize(900, 420);
        QTRY_COMPARE(window->size(), QSize(900, 420));
        page->setGames(tiles(12), QStringLiteral("g0"));
        page->showDetail(detail(1));
        auto whole = [this](const QString& id) {
            for (GameLogo* logo : logos(page))
                if (logo->accessibleName().startsWith(QStringLiteral("Quorvane: Jeu %1 ").arg(id.mid(1))))
                    return testsupport::wholeInView(logo);
            return false;
        };
        const QList<QScrollArea*> column = testsupport::areasAround(logos(page).first());
        QVERIFY(!column.isEmpty());
        QScrollBar* bar = column.first()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        QVERIFY(whole(QStringLiteral("g0")));

        page->setGames(tiles(12), QStringLiteral("g11"));
        QTRY_VERIFY2(whole(QStringLiteral("g11")), "the last tile, selected, is not whole in view");
        QCOMPARE(bar->value(), bar->maximum());
        page->setGames(tiles(12), QStringLiteral("g0"));
        QTRY_VERIFY2(whole(QStringLiteral("g0")), "the first tile, selected, is not whole in view");

        // Scrolled away by the user, the column stays there as the window
        // changes size, and follows the selection again when it changes.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        window->resize(900, 440);
        QTRY_COMPARE(window->size(), QSize(900, 440));
        QTest::qWait(50);
        QCOMPARE(bar->value(), bar->maximum());
        page->setGames(tiles(12), QStringLiteral("g1"));
        QTRY_VERIFY(whole(QStringLiteral("g1")));
        // The same when it grows: a window made taller keeps the selected tile.
        page->setGames(tiles(12), QStringLiteral("g6"));
        QTRY_VERIFY(whole(QStringLiteral("g6")));
        window->resize(900, 380);
        QTRY_VERIFY(whole(QStringLiteral("g6")));
    }

    // The same list given again (a refresh of the window) leaves the column
    // where the user scrolled it, also once the focus moved elsewhere on the
    // page; only another game chosen brings its tile back into view.
    void aRefreshLeavesTheUsersScrolling()
    {
        window->resize(900, 420);
        QTRY_COMPARE(window->size(), QSize(900, 420));
        page->setGames(tiles(12), QStringLiteral("g1"));
        page->showDetail(detail(1));
        QScrollArea* column = testsupport::areasAround(logos(page).first()).first();
        QScrollBar* bar = column->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_VERIFY(testsupport::wholeInView(logos(page).at(1)));
        for (int turn = 0; turn < 20 && bar->value() < bar->maximum(); ++turn)
            QVERIFY(testsupport::turnWheel(column->viewport(), -3));
        QCOMPARE(bar->value(), bar->maximum());

        page->setGames(tiles(12), QStringLiteral("g1"));
        QTest::qWait(50);
        QCOMPARE(bar->value(), bar->maximum());
        page->focusDefault(); // the main button, beside the column
        QVERIFY(page->findChild<QPushButton*>(QStringLiteral("installLaunch"))->hasFocus());
        page->setGames(tiles(12), QStringLiteral("g1"));
        QTest::qWait(50);
        QCOMPARE(bar->value(), bar->maximum());

        page->setGames(tiles(12), QStringLiteral("g0"));
        QTRY_VERIFY(testsupport::wholeInView(logos(page).at(0)));
    }

    void textOnlyLogos_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("series prefix") << "Quorvane: Tessarok" << "TESSAROK";
        QTest::newRow("prefix alone") << "Quorvane: " << "QUORVANE: ";
        QTest::newRow("prefix without colon") << "Quorvane Tessarok" << "TESSAROK";
        QTest::newRow("other case kept") << "quorvane: x" << "QUORVANE: X";
        QTest::newRow("markup") << "<b>x</b>&" << "<B>X</B>&";
    }
    void textOnlyLogos()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        page->setGames({GameTile{QStringLiteral("g"), title, QString(), QString(), true}}, QString());
        QCOMPARE(logos(page).at(0)->findChild<QLabel*>(QStringLiteral("logoText"))->text(), text);
    }

    void tilesTakeClicksAndKeys()
    {
        page->setGames(tiles(2), QStringLiteral("g0"));
        QSignalSpy selected(page, &HomePage::gameSelected);
        GameLogo* second = logos(page).at(1);
        QTest::mouseClick(second, Qt::RightButton);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("g1"));
        QTRY_VERIFY(second->isVisible()); // tiles made on a shown page show on the next pass
        second->setFocus(Qt::TabFocusReason);
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QCOMPARE(selected.count(), 3);
    }

    // Page Up / Page Down change project and nothing else, wherever the focus is
    // and whatever modifier is held with them.
    void pageKeysFromAnyFocus_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("main button") << "main" << Qt::KeyboardModifiers();
        QTest::newRow("tile") << "tile" << Qt::KeyboardModifiers();
        QTest::newRow("version combo") << "combo" << Qt::KeyboardModifiers();
        QTest::newRow("cover") << "cover" << Qt::KeyboardModifiers();
        QTest::newRow("main button, Shift") << "main" << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::newRow("version combo, Ctrl") << "combo" << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("tile, Alt") << "tile" << Qt::KeyboardModifiers(Qt::AltModifier);
        QTest::newRow("cover, Ctrl+Shift") << "cover" << (Qt::ControlModifier | Qt::ShiftModifier);
    }
    void pageKeysFromAnyFocus()
    {
        QFETCH(QString, focus);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        page->setGames(tiles(8), QStringLiteral("g0"));
        page->showDetail(detail(3, QStringLiteral("p1")));
        page->focusDefault();
        QCOMPARE(qobject_cast<QPushButton*>(QApplication::focusWidget())->objectName(),
                 QStringLiteral("installLaunch"));
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        QTRY_VERIFY(logos(page).at(7)->isVisible());
        if (focus == QLatin1String("tile"))
            logos(page).at(7)->setFocus(Qt::TabFocusReason);
        else if (focus == QLatin1String("combo"))
            combo->setFocus(Qt::TabFocusReason);
        else if (focus == QLatin1String("cover"))
            page->findChild<CoverWidget*>()->setFocus(Qt::TabFocusReason);
        QWidget* focused = QApplication::focusWidget();
        QSignalSpy previous(page, &HomePage::previousProject);
        QSignalSpy next(page, &HomePage::nextProject);
        QSignalSpy version(page, &HomePage::versionSelected);
        QVERIFY(testsupport::pressKey(Qt::Key_PageDown, modifiers));
        QCOMPARE(next.count(), 1);
        QVERIFY(testsupport::pressKey(Qt::Key_PageUp, modifiers));
        QCOMPARE(previous.count(), 1);
        QCOMPARE(next.count(), 1);
        QCOMPARE(version.count(), 0);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget(), focused);
    }

    void versionSelector()
    {
        QSignalSpy version(page, &HomePage::versionSelected);
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        page->showDetail(detail(0));
        QVERIFY(!combo->isVisible());
        QCOMPARE(combo->count(), 0);
        page->showDetail(detail(1, QStringLiteral("p0")));
        QVERIFY(!combo->isVisible());
        page->showDetail(detail(3, QStringLiteral("zz")));
        QVERIFY(combo->isVisible());
        QCOMPARE(combo->currentIndex(), 0);
        page->showDetail(detail(3, QStringLiteral("p2")));
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(combo->itemText(2), QStringLiteral("Version 2 <b>"));
        QCOMPARE(version.count(), 0);
        combo->setFocus(Qt::TabFocusReason);
        QVERIFY(testsupport::pressKey(Qt::Key_Up));
        QCOMPARE(version.count(), 1);
        QCOMPARE(version.at(0).at(0).toString(), QStringLiteral("p1"));
    }

    // A short list is as wide as its longest entry; a library's worth of
    // versions keeps the width the page gives it, and still holds every entry.
    void versionSelectorWidth()
    {
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        const QString longest = QStringLiteral("Version d'un titre très long ") + QString(60, QLatin1Char('W'));
        const int longestWidth = combo->fontMetrics().horizontalAdvance(longest);
        HomeDetail few = detail(3, QStringLiteral("p1"));
        few.versions[2].label = longest;
        page->showDetail(few);
        QVERIFY(combo->sizeHint().width() > longestWidth);

        HomeDetail many = detail(2000, QStringLiteral("p1500"));
        many.versions[2].label = longest;
        page->showDetail(many);
        QVERIFY(combo->isVisible());
        QVERIFY(combo->sizeHint().width() < longestWidth);
        QCOMPARE(combo->count(), 2000);
        QCOMPARE(combo->currentIndex(), 1500);
        QCOMPARE(combo->itemText(1999), QStringLiteral("Version 1999 <b>"));
        QCOMPARE(combo->itemData(1999).toString(), QStringLiteral("p1999"));
        QCOMPARE(combo->itemText(2), longest);

        page->showDetail(few);
        QVERIFY(combo->sizeHint().width() > longestWidth);
        QCOMPARE(combo->currentIndex(), 1);
    }

    void detailShowsDataLiterally()
    {
        page->showDetail(detail(2));
        for (const char* name : {"detailTitle", "meta", "statusText", "statusInfo", "regionBadge", "hashValue"}) {
            for (QLabel* label : page->findChildren<QLabel*>(QString::fromLatin1(name)))
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("detailTitle"))->text(),
                 QStringLiteral("Quorvane: Tessarok <b>x</b>&"));
        auto* panel = page->findChild<QFrame*>(QStringLiteral("statusPanel"));
        QCOMPARE(panel->property("state").toString(), QStringLiteral("ok"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("statusIcon"))->text(), QStringLiteral("✓"));
        HomeDetail d = detail(2);
        d.status = 9;
        d.statusInfo.clear();
        d.hashText.clear();
        d.primaryEnabled = false;
        page->showDetail(d);
        QCOMPARE(panel->property("state").toString(), QStringLiteral("none"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("statusIcon"))->text(), QStringLiteral("◌"));
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("statusInfo"))->isVisible());
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("hashValue"))->isVisible());
        page->focusDefault();
        QVERIFY(qobject_cast<CoverWidget*>(QApplication::focusWidget()));
        QSignalSpy coverClicked(page, &HomePage::coverClicked);
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QCOMPARE(coverClicked.count(), 1);
    }

    // The detail laid out for the panel's height: the cover as large as the
    // room the texts, the status and the buttons leave, capped; under the
    // title where it keeps a good size there, else beside the texts; the
    // banner only where the cover keeps its size with it. Wherever the panel
    // has the room, the title, the version list and the main button show
    // together, the panel not scrolled, with no room left for a larger cover.
    void coverSizes_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("versions");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("bannerShown");
        QTest::newRow("300, the smallest cover beside") << 300 << 2 << false << true << false;
        QTest::newRow("480 with the selector, beside") << 480 << 2 << false << true << false;
        QTest::newRow("560 without the selector, beside") << 560 << 0 << true << true << false;
        QTest::newRow("700 with the selector") << 700 << 2 << false << false << false;
        QTest::newRow("900 with a banner") << 900 << 0 << true << false << true;
        QTest::newRow("900 with banner and selector") << 900 << 2 << true << false << true;
        QTest::newRow("2000, capped high") << 2000 << 0 << true << false << true;
    }
    void coverSizes()
    {
        QFETCH(int, height);
        QFETCH(int, versions);
        QFETCH(bool, banner);
        QFETCH(bool, beside);
        QFETCH(bool, bannerShown);
        window->resize(1200, height);
        QTRY_COMPARE(page->height(), height);
        HomeDetail d = detail(versions, QStringLiteral("p0"));
        if (banner)
            d.bannerPath = writeImage(dir, QStringLiteral("banner.png"), 600, 120, QColor(40, 90, 200));
        page->showDetail(d);
        auto* cover = page->findChild<CoverWidget*>();
        auto* title = page->findChild<QLabel*>(QStringLiteral("detailTitle"));
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("installLaunch"));
        QScrollArea* panel = testsupport::areasAround(title).first();
        QTest::qWait(50); // laid out around the new detail
        QCOMPARE(cover->width(), int(cover->height() / 1.414));
        const int titleBottom = title->mapTo(page, QPoint(0, title->height())).y();
        const bool shownBeside = cover->mapTo(page, QPoint(0, 0)).y() < titleBottom;
        QCOMPARE(shownBeside, beside);
        bool shown = false;
        for (QLabel* l : page->findChildren<QLabel*>())
            shown = shown || (!l->pixmap().isNull() && l->isVisible() && l->pixmap().height() <= 100);
        QCOMPARE(shown, bannerShown);
        const auto where = [&] {
            return QStringLiteral("a cover of %1 px, the detail %2 px high in a panel of %3")
                .arg(cover->height())
                .arg(panel->widget()->layout()->totalHeightForWidth(panel->viewport()->width()))
                .arg(panel->viewport()->height());
        };
        if (cover->height() == HomePage::kSmallestCover)
            return; // no room for the whole detail: it scrolls
        QVERIFY2(panel->verticalScrollBar()->maximum() == 0, qPrintable(where()));
        for (QWidget* w : {static_cast<QWidget*>(title), static_cast<QWidget*>(combo), static_cast<QWidget*>(primary)})
            QVERIFY2(!w->isVisible() || testsupport::wholeInView(w), qPrintable(w->objectName() + ": " + where()));
        QCOMPARE(combo->isVisible(), versions >= 2);
        if (cover->height() < HomePage::kLargestCover)
            QVERIFY2(panel->widget()->layout()->totalHeightForWidth(panel->viewport()->width()) >
                         panel->viewport()->height() - 12,
                     qPrintable(where()));
    }

    // The first showing is sized with the selector already counted: the
    // cover is the one the shown page lays out, and the detail fits.
    void sizedBeforeTheFirstShowing()
    {
        QMainWindow other;
        auto* fresh = new HomePage(&other);
        other.setCentralWidget(fresh);
        other.resize(1200, 700);
        fresh->showDetail(detail(2, QStringLiteral("p0")));
        QVERIFY(testsupport::showAndActivate(&other));
        QTRY_COMPARE(fresh->height(), 700);
        auto* cover = fresh->findChild<CoverWidget*>();
        const int first = cover->height();
        fresh->updateCoverSize();
        QCOMPARE(cover->height(), first);
        QVERIFY(first > HomePage::kStackedCover);
    }

    // Where the detail is taller than its panel, the user's own scrolling of
    // it (to read the title above the main button) stands when the page is
    // shown again and gives its main button the focus; until then the main
    // button, given the focus, is brought into view.
    void theUsersScrollingSurvivesAReturn()
    {
        window->resize(1200, 300);
        QTRY_COMPARE(page->height(), 300);
        page->setGames(tiles(2), QStringLiteral("g0"));
        page->showDetail(detail(2, QStringLiteral("p0")));
        auto* title = page->findChild<QLabel*>(QStringLiteral("detailTitle"));
        auto* primary = page->findChild<QPushButton*>(QStringLiteral("installLaunch"));
        QScrollArea* panel = testsupport::areasAround(title).first();
        QScrollBar* bar = panel->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        page->focusDefault();
        QTRY_VERIFY(testsupport::wholeInView(primary));
        QVERIFY(bar->value() > 0);

        // Scrolled back to the title with the wheel, then away to another
        // page (the focus with it) and back.
        for (int turn = 0; turn < 20 && bar->value() > 0; ++turn)
            QVERIFY(testsupport::turnWheel(panel->viewport(), 3));
        QCOMPARE(bar->value(), 0);
        auto* elsewhere = new QPushButton(QStringLiteral("Mes jeux"), window);
        elsewhere->show();
        elsewhere->setFocus(Qt::OtherFocusReason);
        page->hide();
        page->showDetail(detail(2, QStringLiteral("p0"))); // the refresh before the page shows
        page->show();
        page->focusDefault();
        QCOMPARE(QApplication::focusWidget(), primary);
        QTest::qWait(50);
        QVERIFY2(bar->value() == 0, qPrintable(QStringLiteral("scrolled to %1 of %2").arg(bar->value()).arg(bar->maximum())));
        QVERIFY(testsupport::wholeInView(title));
        delete elsewhere;
    }

    void screenshots()
    {
        const QString logo = writeImage(dir, QStringLiteral("logo.png"), 420, 150, QColor(200, 120, 30));
        QList<GameTile> list = tiles(4, logo);
        list[1].coverPath = writeImage(dir, QStringLiteral("thumb.png"), 124, 168, QColor(30, 140, 90));
        page->setGames(list, QStringLiteral("g1"));
        HomeDetail d = detail(2, QStringLiteral("p1"));
        page->showDetail(d);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("home-placeholder"));
        d.coverPath = writeImage(dir, QStringLiteral("cover.png"), 600, 850, QColor(120, 40, 160));
        d.status = int(StatusLevel::Bad);
        page->showDetail(d);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("home-cover"));
    }
};

QTEST_MAIN(TestHomePage)
#include "tst_homepage.moc"
