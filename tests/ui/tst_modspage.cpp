// The mods page as a person meets it in the real window: the rows, the details
// and the version combo over real mod folders and archives in a temporary data
// root, the focus and the keys, the worker that every run goes through, the
// critical-conflict question, import, removal and the return to the original
// state, and the window's "Mods" entry.
#include "core/paths.h"
#include "mods/modmanager.h"
#include "mods/runtime/modsini.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/modfixture.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "support/workgate.h"
#include "ui/animation.h"
#include "ui/homepage.h"
#include "ui/mainwindow.h"
#include "ui/modspage.h"
#include "ui/textbreaks.h"
#include "ui/richtext.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFrame>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::modJson;
using testsupport::ProjectSpec;
using testsupport::WindowFixture;
using testsupport::checkedNav;
using testsupport::currentPage;
using testsupport::openMods;
using testsupport::waitIdle;
using testsupport::writeModFolder;

namespace {

// Picks the row frames by their dynamic property "modRow", since a search by type alone would also
// return other frames of the page. The pointers hold only until the page makes its rows anew,
// which a run does when it lists the mods again, so the tests call this again after each run.
QList<QFrame*> rowsOf(ModsPage* page)
{
    QList<QFrame*> rows;
    for (QFrame* frame : page->findChildren<QFrame*>()) {
        if (frame->property("modRow").toBool())
            rows << frame;
    }
    // The search follows the object tree, not the screen, so the rows are put in display order by
    // their y. This needs the rows to share one parent and to have been laid out: before the first
    // layout their y says nothing about priority.
    std::sort(rows.begin(), rows.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
    return rows;
}

// Finds a row's button by its "modKey" property, made of the mod's id, a slash and the action:
// "a/toggle", "a/up" or "a/down". Callers use the result without a check, so the mod has to be
// listed by then. Look the button up again after a run, because the one held before may belong to
// rows that are gone.
QPushButton* keyed(ModsPage* page, const QString& key)
{
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->property("modKey").toString() == key)
            return b;
    }
    return nullptr;
}

// The row's labels, title first: title, meta, then the description when shown.
QList<QLabel*> labelsOf(QFrame* row)
{
    // The callers index this list by position, so the order in which the page gives a row its
    // labels is part of what these tests rely on.
    return row->findChildren<QLabel*>();
}

// Recognises the details label by its minimum width of 280, as nothing else tells it apart here.
// Changing that width in the page makes this return null and the tests that read the details
// crash; giving another label the same width may return the wrong one.
QLabel* detailsOf(ModsPage* page)
{
    for (QLabel* l : page->findChildren<QLabel*>()) {
        if (l->minimumWidth() == 280)
            return l;
    }
    return nullptr;
}

// Only direct children of the page count, which keeps "muted" labels inside rows or other
// containers out of the numbering. Another "muted" label placed directly on the page ahead of the
// status line would shift index 1. With fewer than two, value(1) yields null.
QLabel* statusOf(ModsPage* page)
{
    // The introduction, then the status line.
    return page->findChildren<QLabel*>(QStringLiteral("muted"), Qt::FindDirectChildrenOnly).value(1);
}

// Gives one string per entry of the conflict list, not per line of text: a critical entry holds a
// line break between what clashes and who wins, and still counts as one.
QStringList conflictLines(ModsPage* page)
{
    QStringList lines;
    auto* list = page->findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Builds the description of a mod that is on by default. The extra members are appended after a
// comma, so pass them without a leading or trailing one: the id "eu" with a "game" member gives
// "enabled_by_default": true, then "game". Without a name, the mod is called "Mod " and its id,
// here "Mod eu".
QByteArray enabledJson(const QByteArray& id, const QByteArray& extra = QByteArray(), const QByteArray& name = {})
{
    return modJson(id, name.isEmpty() ? "Mod " + id : name,
                   QByteArray(R"("enabled_by_default": true)") + (extra.isEmpty() ? "" : ", ") + extra);
}

// A folder mod replacing entry 3 of /DATA/MENU.AFS with these bytes, made for
// the version of that serial when there is one.
bool discFileMod(const QString& mods, const QByteArray& id, const QByteArray& bytes, int entry = 3,
                 const QByteArray& game = {})
{
    // The optional "game" member brings its own trailing comma because "files" follows it. The
    // name uses the id in capitals, so "b" is shown as "Mod B", which is the text the conflict
    // tests compare with. Two such mods with the same entry and different bytes clash; with equal
    // bytes they do not differ in content.
    return writeModFolder(
        mods + "/" + QString::fromLatin1(id),
        enabledJson(id,
                    (game.isEmpty() ? QByteArray() : R"("game": ")" + game + R"(", )") +
                        R"("files": [{"archive": "/DATA/MENU.AFS", "entry": )" + QByteArray::number(entry) +
                        R"(, "file": "menu.bin"}])",
                    "Mod " + id.toUpper()),
        {{QStringLiteral("menu.bin"), bytes}});
}

// Sixty mods that are on, "m00" to "m59".
bool sixtyMods(const QString& mods)
{
    // The number is padded to two digits so that the order of the ids as text is also their
    // numeric order: without the padding "m9" would sort after "m10", and m09 and m11 would not be
    // the neighbours of m10 that a test checks.
    for (int i = 0; i < 60; ++i) {
        const QByteArray id = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')).toLatin1();
        if (!writeModFolder(mods + "/" + QString::fromLatin1(id), enabledJson(id)))
            return false;
    }
    return true;
}

// Sixty mods ("m00" to "m59", all on) on the mods page of the window at its
// smallest: the page, and the scroll bar of its list; null when any of it
// fails.
QScrollBar* sixtyModsAtSmallest(WindowFixture& f, MainWindow& window, ModsPage** page)
{
    // The folders are written before the page is opened, though the window already exists: the
    // page lists the mods when it is shown, so the first listing finds all sixty.
    if (!sixtyMods(paths::modsDir(f.root())))
        return nullptr;
    window.resize(MainWindow::kDesignedMinimumSize);
    *page = openMods(window);
    // The list's scroll area is found from inside, as the first of the areas around the first
    // row's toggle. The page is checked beforehand because keyed() searches it without a check of
    // its own.
    QScrollArea* area = *page ? testsupport::areasAround(keyed(*page, "m00/toggle")).value(0) : nullptr;
    return area ? area->verticalScrollBar() : nullptr;
}

// Imports `path` as a person does: the import button, the dialog answered with
// the path, the closing box answered with OK; true once the run has ended.
bool importThrough(ModsPage* page, testsupport::QueuedFileDialogs& dialogs, testsupport::ModalBoxes& boxes,
                   const QString& path, bool archive)
{
    // The count is taken before anything is queued or clicked, so the wait below is for one box
    // more than there were. That lets a test import several times with the same recorder: with one
    // box seen already, the second import waits for two.
    const int seen = int(boxes.seen().size());
    if (archive)
        dialogs.answerFile(path);
    else
        dialogs.answerFolder(path);
    // Both answers are queued ahead of the click, because the file dialog is opened and answered
    // while the click is still being handled. Queued afterwards, they would come too late.
    boxes.click(QStringLiteral("OK"));
    testsupport::buttonWithText(page, archive ? QStringLiteral("Importer une archive (.zip)…")
                                              : QStringLiteral("Importer un dossier…"))
        ->click();
    // The closing box may still be open when it is first seen, and the run may not be over, so
    // both conditions are awaited, in this order.
    return boxes.waitFor(seen + 1) && waitIdle(page);
}

} // namespace

// Each test lays out the data root first (catalogue, projects, mod folders, archives, mods.ini),
// then builds the window from the fixture's context, opens the page and acts on it through its
// widgets. Every action that starts a run is followed by waitIdle() before results are read, and
// rows and buttons are then looked up again. The fixture is declared before the window, so that
// the context outlives the widgets that use it.
class TestModsPage : public QObject {
    Q_OBJECT

    static QList<GameVersion> catalogue()
    {
        // The order and the support levels matter to the tests. The first entry is the version
        // shown when the library is empty; two versions share the game "qvr1"; SLPM-66102 is only
        // recognised, so the combo offers it just when a project has it; SLPS-25612 is playable
        // and of another game, so it is offered without a project.
        return {WindowFixture::version(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                       QStringLiteral("États-Unis")),
                WindowFixture::version(QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe")),
                WindowFixture::version(QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon"),
                                       GameSupport::Recognized, QStringLiteral("Quorvane: Les Marches d'Irsal")),
                WindowFixture::version(QStringLiteral("SLPS-25612"), QStringLiteral("arena"), QStringLiteral("Japon"),
                                       GameSupport::Playable, QStringLiteral("Quorvane Arena"))};
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    // Runs before each test function and each data row. The theme belongs to the whole
    // application, so it is set again here: a test that stopped halfway with the light theme would
    // otherwise change the colours and screenshots of the next one.
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }

    // With no mod there is nothing to choose, so each part of the page has to show its empty form:
    // the hint in place of rows, the two locations in place of a mod's details, a disabled
    // removal, and no trace of the run that listed the folder.
    void emptyFolder()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        auto* hint = page->findChild<QLabel*>(QStringLiteral("hint"));
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Aucun mod. Importez un dossier de mod ou une archive .zip (mod de QVR "
                                              "Studio, pack de textures)."));
        QVERIFY(rowsOf(page).isEmpty());
        // The whole text is compared, not a fragment, so details left over from a mod would show.
        // The path of mods.ini is given although this test has not created that file.
        QCOMPARE(withoutBreaks(detailsOf(page)->text()),
                 QStringLiteral("<span>Dossier des mods : %1<br>État : %2</span>")
                     .arg(paths::modsDir(f.root()), f.root() + "/mods.ini"));
        QVERIFY(!testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"))->isEnabled());
        // With no toggle to go to, the focus rests on the import button, the first thing a person
        // can do here.
        QCOMPARE(QApplication::focusWidget(), testsupport::buttonWithText(page, QStringLiteral("Importer une archive (.zip)…")));
        QCOMPARE(conflictLines(page), QStringList{QStringLiteral("Aucun conflit entre les mods actifs.")});
        QVERIFY(!page->findChild<QProgressBar*>()->isVisible());
        QVERIFY(!testsupport::buttonWithText(page, QStringLiteral("Annuler"))->isVisible());
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("mods-empty"));
    }

    // Each row gives one mod's description and what the page makes of it. A null description
    // stands for a row without that label. The details are checked by fragments, since the full
    // text also holds the path of the temporary folder, which differs at each run.
    void rowsAndDetails_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("details"); // fragments of the details' rich text

        // The smallest description there is: each field left out has to be shown by its own
        // wording, and being the single mod makes its priority "1 sur 1".
        QTest::newRow("bare") << enabledJson("bare") << "<b>Mod bare</b> "
                              << "Actif · toutes versions · version non précisée" << QString()
                              << QStringList{"<h3>Mod bare</h3><p></p>", "Version : —<br>Auteur : —<br>Jeu : non précisé",
                                             "Priorité : 1 sur 1", "Contenu : rien",
                                             "Réglable dans le jeu : non (lanceur seulement)"};
        // Markup and placeholders in every text a mod writes stay literal.
        QTest::newRow("markup")
            << modJson("markup", "<i>&%2", R"("version": "<b>1</b>", "description": "<i>&%2 desc",
                                    "author": "<i>&%2", "game": "<i>&%2", "scope": "game",
                                    "textures": "t<x>", "patches": [{"address": 256, "value": 1}],
                                    "files": [{"archive": "/DATA/A.AFS", "entry": 1, "file": "a.bin"}])")
            << "<b>&lt;i&gt;&amp;%2</b> v&lt;b&gt;1&lt;/b&gt;"
            << "Inactif · <i>&%2 · version inconnue : ignoré · <i>&%2" << "<i>&%2 desc"
            << QStringList{"<h3>&lt;i&gt;&amp;%2</h3><p>&lt;i&gt;&amp;%2 desc</p>", "Version : &lt;b&gt;1&lt;/b&gt;",
                           "Auteur : &lt;i&gt;&amp;%2<br>Jeu : &lt;i&gt;&amp;%2",
                           "Contenu : textures (t&lt;x&gt;), 1 fichier(s) du disque, 1 valeur(s) en mémoire",
                           "Réglable dans le jeu : oui",
                           "<p>Version inconnue « &lt;i&gt;&amp;%2 » : le jeu ignore ce mod.</p>"};
        // The catalogue knows this serial, so the row spells out game, region and serial, while
        // the details keep the serial alone. The project in the library is SLUS-21187, not
        // SLES-53120, hence "autre version : ignoré" on a mod that is nevertheless on.
        QTest::newRow("known game") << enabledJson("known", R"("game": "SLES-53120", "author": "Élise")")
                                    << "<b>Mod known</b> "
                                    << "Actif · Quorvane: Tessarok, Europe (SLES-53120) · autre version : ignoré · Élise"
                                    << QString() << QStringList{"Jeu : SLES-53120"};
    }
    void rowsAndDetails()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(QString, meta);
        QFETCH(QString, description);
        QFETCH(QStringList, details);
        WindowFixture f;
        f.context().catalogue = catalogue();
        // The page judges compatibility against the version in its combo. This project makes that
        // SLUS-21187 for all data rows, which is what their expected texts assume.
        f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        QVERIFY(writeModFolder(paths::modsDir(f.root()) + "/mod", json));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        const QList<QFrame*> rows = rowsOf(page);
        QCOMPARE(rows.size(), 1);
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("hint"))->isVisible());
        const QList<QLabel*> labels = labelsOf(rows[0]);
        // A mod without a description gets no third label at all, rather than an empty one that
        // would take up space in the row.
        QCOMPARE(labels.size(), description.isEmpty() ? 2 : 3);
        QCOMPARE(labels[0]->text(), title);
        QCOMPARE(labels[1]->text(), meta);
        // The title is rich text and is expected escaped; this line is plain text and is expected
        // raw. Switching the format without switching the escaping would either interpret a mod's
        // markup or show the escape codes to the reader.
        QCOMPARE(labels[1]->textFormat(), Qt::PlainText);
        QString note;
        page->findChild<QComboBox*>(); // the note is judged against the combo's serial, the project's
        // A second manager over the same folders lists the mod on its own, so the expected tooltip
        // comes from the rule itself and not from the page. The serial passed on the next line has
        // to be the combo's, or the two notes would differ for the "known game" row.
        const ModInfo listed = ModManager(f.root(), paths::backupsDir(f.root())).list().value(0);
        listed.compatibility(QStringLiteral("SLUS-21187"), f.context().catalogue, &note);
        QCOMPARE(labels[1]->toolTip(), plainToolTip(note));
        if (!description.isEmpty()) {
            QCOMPARE(labels[2]->text(), description);
            QCOMPARE(labels[2]->textFormat(), Qt::PlainText);
        }
        const QString shown = withoutBreaks(detailsOf(page)->text());
        // The failure message carries the whole text beside the missing fragment, as the fragment
        // alone would not tell what was shown in its place.
        for (const QString& fragment : details)
            QVERIFY2(shown.contains(fragment), qPrintable(shown + "\n lacks: " + fragment));
        // The folder is named "mod" whatever the id in the description, so this also shows that
        // the location comes from the disk and not from the id. The path is escaped like the rest
        // of the rich text.
        QVERIFY(shown.contains("Emplacement : " + paths::modsDir(f.root()).toHtmlEscaped() + "/mod</p>"));
        // A folder mod is never removed from the page.
        auto* remove = testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"));
        QVERIFY(!remove->isEnabled());
        QCOMPARE(remove->toolTip(), QStringLiteral("Un mod en dossier n'est jamais supprimé par le lanceur."));
    }

    // An archive without a mod.json, holding just an image, is still listed as a mod. Being an
    // archive, it can be removed, unlike the folder mods of the test above, so the button is
    // enabled and has no tooltip explaining a refusal.
    void bareTexturePackArchive()
    {
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        QString error;
        QVERIFY2(testsupport::writeZip(mods + "/pack.zip", {{"0123456789abcdef.png", "png"}}, &error),
                 qPrintable(error));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        QCOMPARE(rowsOf(page).size(), 1);
        // The line break at the end of the fragment matters: it shows that the content line stops
        // there and adds no files or values.
        QVERIFY(detailsOf(page)->text().contains("Contenu : pack de textures<br>"));
        auto* remove = testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"));
        QVERIFY(remove->isEnabled());
        QVERIFY(remove->toolTip().isEmpty());
    }

    // Covers the combo's content and its effect. The three projects are one playable version, one
    // that is only recognised and one whose serial the catalogue lacks; the mod is made for the
    // first, so choosing another version must turn its verdict.
    void versionCombo()
    {
        WindowFixture f;
        f.context().catalogue = catalogue();
        f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe")});
        f.addProject({QStringLiteral("SLPM-66102"), QStringLiteral("qvr2"), QStringLiteral("Japon")});
        f.addProject({QStringLiteral("SLKA-99999"), QStringLiteral("qvr1"), QStringLiteral("Corée")});
        QVERIFY(writeModFolder(paths::modsDir(f.root()) + "/eu", enabledJson("eu", R"("game": "SLES-53120")")));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        auto* combo = page->findChild<QComboBox*>();
        // Text and serial are gathered apart, since the item's data is what the page works with
        // and its text is only what a person reads.
        QStringList items, serials;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
            serials << combo->itemData(i).toString();
        }
        // Library first (a recognised-only version included), then the playable
        // catalogue versions not listed yet; an unknown serial stays bare.
        QCOMPARE(serials, (QStringList{"SLES-53120", "SLPM-66102", "SLKA-99999", "SLUS-21187", "SLPS-25612"}));
        // A known serial is shown as game, region and serial taken from the catalogue. For
        // SLKA-99999 there is no entry, so the region the project gives, "Corée", does not appear
        // either.
        QCOMPARE(items.value(0), QStringLiteral("Quorvane: Tessarok — Europe (SLES-53120)"));
        QCOMPARE(items.value(1), QStringLiteral("Quorvane: Les Marches d'Irsal — Japon (SLPM-66102)"));
        QCOMPARE(items.value(2), QStringLiteral("SLKA-99999"));
        QCOMPARE(page->currentGameVersion(), QStringLiteral("SLES-53120")); // the current project's

        QLabel* meta = labelsOf(rowsOf(page).at(0)).at(1);
        QVERIFY(meta->text().endsWith(QStringLiteral("cette version")));
        QVERIFY(detailsOf(page)->text().contains(QStringLiteral("Fait pour cette version")));
        // The rows and the details are judged again at once, from the
        // delivered copy; the conflicts, those of the mods the runner loads
        // for the version shown, are analysed again by a run.
        combo->setCurrentIndex(3);
        // The label is fetched again because the rows are made anew for the chosen version; index
        // 3 of the combo is SLUS-21187, the first version after the three of the library. No event
        // loop has run since the choice, so the rows were judged within the call.
        meta = labelsOf(rowsOf(page).at(0)).at(1);
        QVERIFY(meta->text().endsWith(QStringLiteral("autre version : ignoré")));
        QVERIFY(meta->toolTip().contains(QStringLiteral("ignoré par SLUS-21187")));
        QVERIFY(detailsOf(page)->text().contains(QStringLiteral("ignoré par SLUS-21187")));
        QCOMPARE(page->currentGameVersion(), QStringLiteral("SLUS-21187"));
        // The conflicts need the worker, so a run is already under way here, although the rows are
        // up to date.
        QVERIFY(page->isRunning());
        QVERIFY(waitIdle(page));
        // The run delivers its own listing, and it has to reach the same verdict as the one made
        // at once from the earlier copy.
        QVERIFY(labelsOf(rowsOf(page).at(0)).at(1)->text().endsWith(QStringLiteral("autre version : ignoré")));
    }

    // Follows one long sequence of focus moves and key presses on two mods. Each step starts from
    // the focus the previous one left, so steps cannot be reordered or dropped on their own: the
    // final Space, for instance, acts on the toggle that the last move gave the focus to.
    void focusShowsDetailsAndSurvivesAMove()
    {
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        QVERIFY(writeModFolder(mods + "/a", enabledJson("a", {}, "Alpha")));
        QVERIFY(writeModFolder(mods + "/b", enabledJson("b", {}, "Beta")));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        // The first listing arrives after the page took its focus.
        QCOMPARE(QApplication::focusWidget(), testsupport::buttonWithText(page, QStringLiteral("Importer une archive (.zip)…")));
        page->focusDefault();
        QCOMPARE(QApplication::focusWidget(), keyed(page, "a/toggle"));
        QVERIFY(detailsOf(page)->text().startsWith("<h3>Alpha</h3>"));
        // Focusing any button of a row shows that row's mod, not just its toggle. The priority
        // counts from 1, so b, the second row, reads "2 sur 2".
        keyed(page, "b/up")->setFocus();
        QVERIFY(detailsOf(page)->text().startsWith("<h3>Beta</h3>"));
        QVERIFY(detailsOf(page)->text().contains("Priorité : 2 sur 2"));

        keyed(page, "a/down")->setFocus();
        QVERIFY(detailsOf(page)->text().startsWith("<h3>Alpha</h3>"));
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        // The move is written and the mods listed again by a run, so the new order can be read
        // only after it. The rows are other widgets by then, and the focus has to have been handed
        // over to them.
        QVERIFY(waitIdle(page));
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Priorité enregistrée."));
        QCOMPARE(labelsOf(rowsOf(page).at(0)).at(0)->text(), QStringLiteral("<b>Beta</b> "));
        // Its "▼" is disabled now that it is last: the focus lands on its toggle.
        QVERIFY(!keyed(page, "a/down")->isEnabled());
        QCOMPARE(QApplication::focusWidget(), keyed(page, "a/toggle"));
        // The details follow the mod, not the row's position: Alpha is still shown, now with the
        // second priority.
        QVERIFY(detailsOf(page)->text().contains("Priorité : 2 sur 2"));
        // Moving it back up keeps the focus on the same key when it stays enabled.
        keyed(page, "a/up")->setFocus();
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QVERIFY(waitIdle(page));
        // With two mods, one move up puts a first again, so the focus is expected on its toggle
        // here and not on the button that was pressed.
        QCOMPARE(QApplication::focusWidget(), keyed(page, "a/toggle"));
        QCOMPARE(labelsOf(rowsOf(page).at(0)).at(0)->text(), QStringLiteral("<b>Alpha</b> "));

        // The toggle switches the mod off in mods.ini.
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QVERIFY(waitIdle(page));
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Mod désactivé."));
        QCOMPARE(keyed(page, "a/toggle")->text(), QStringLiteral("[ OFF ]"));
        QCOMPARE(labelsOf(rowsOf(page).at(0)).at(1)->text(), QStringLiteral("Inactif · toutes versions · version non précisée"));
    }

    // A press anywhere on a row that its buttons do not take chooses that mod:
    // its details, its row shown as chosen, the focus on its toggle, and
    // "Retirer le mod (.zip)…" acting on it; nothing is switched, moved or
    // written, and a run that lists the mods again keeps the choice.
    void aClickOnARowChoosesItsMod_data()
    {
        QTest::addColumn<QString>("part"); // "name", "meta", "description" or "frame"
        QTest::addColumn<bool>("twice");
        QTest::newRow("name") << "name" << false;
        QTest::newRow("name, double-click") << "name" << true;
        QTest::newRow("meta line") << "meta" << false;
        QTest::newRow("description") << "description" << false;
        QTest::newRow("frame") << "frame" << false;
        QTest::newRow("frame, double-click") << "frame" << true;
    }
    void aClickOnARowChoosesItsMod()
    {
        // The mods are archives because the removal button stays disabled for a folder mod, and
        // the last part of this test presses it. The data rows differ only in where the press
        // lands and in whether it is a double-click, which must not undo the choice or switch
        // anything.
        QFETCH(QString, part);
        QFETCH(bool, twice);
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        QString error;
        for (const QByteArray id : {"un", "deux", "trois"})
            QVERIFY2(testsupport::writeZip(mods + "/" + id + ".zip",
                                           {{"mod.json", modJson(id, R"("description": "Pour )" + id + R"(")")}},
                                           &error),
                     qPrintable(error));
        const ModManager manager(f.root(), paths::backupsDir(f.root()));
        // Switching one mod on writes mods.ini before the window exists. The later comparisons
        // therefore have real bytes to compare, and the rows show both an enabled and a disabled
        // toggle.
        QVERIFY(manager.setEnabled(QStringLiteral("deux"), true));
        // The order of the rows is asked of the manager rather than assumed from the order the
        // archives were written in. The expected names, toggles and positions below all come from
        // this list.
        const QList<ModInfo> listed = manager.list();
        QCOMPARE(listed.size(), 3);
        // The middle mod is chosen on purpose: focusDefault() selects the first one, so a click
        // without effect would leave the wrong details on show.
        const QString chosen = listed.at(1).id;
        const QString state = f.root() + "/mods.ini";
        const QByteArray before = testsupport::readFile(state);
        QVERIFY(!before.isEmpty());
        // The time is kept beside the bytes, so that a rewrite of mods.ini with the same content
        // would be noticed too.
        const QDateTime written = QFileInfo(state).lastModified();

        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        page->focusDefault();
        QVERIFY(detailsOf(page)->text().startsWith("<h3>" + listed.at(0).name.toHtmlEscaped() + "</h3>"));
        const QList<QFrame*> rows = rowsOf(page);
        QCOMPARE(rows.size(), 3);
        QStringList toggles;
        for (const ModInfo& mod : listed)
            toggles << keyed(page, mod.id + "/toggle")->text();

        QFrame* row = rows.at(1);
        const QList<QLabel*> labels = labelsOf(row);
        QCOMPARE(labels.size(), 3);
        QWidget* target = row;
        QPoint at(4, 4); // inside the frame's margin, beside the toggle
        if (part != QLatin1String("frame")) {
            // The part's name gives the label's index: 0 for the title, 1 for the meta line, 2 for
            // the description. The point is 6 pixels from the label's left edge at half its
            // height, so the press goes to the label itself and has to reach the row from there.
            target = labels.at(part == QLatin1String("name") ? 0 : part == QLatin1String("meta") ? 1 : 2);
            at = QPoint(6, target->height() / 2);
        }
        QVERIFY(testsupport::clickAt(target, at, twice));

        QVERIFY2(detailsOf(page)->text().startsWith("<h3>" + listed.at(1).name.toHtmlEscaped() + "</h3>"),
                 qPrintable(detailsOf(page)->text()));
        QCOMPARE(QApplication::focusWidget(), keyed(page, chosen + "/toggle"));
        // Checks all three rows, so that a choice which marks the new row without clearing the
        // first one fails.
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i)->property("selected").toBool(), i == 1);
        // Nothing switched, moved or written.
        QVERIFY(!page->isRunning());
        // A run started through a posted event would not show in the check just above; these 50 ms
        // give it the time to appear.
        QTest::qWait(50);
        QVERIFY(!page->isRunning());
        // The toggles are compared with the texts recorded before the click, and the titles with
        // the manager's order, which together exclude both a switch and a move.
        for (int i = 0; i < listed.size(); ++i) {
            QCOMPARE(keyed(page, listed.at(i).id + "/toggle")->text(), toggles.at(i));
            QCOMPARE(labelsOf(rowsOf(page).at(i)).at(0)->text(), "<b>" + listed.at(i).name.toHtmlEscaped() + "</b> ");
        }
        QCOMPARE(testsupport::readFile(state), before);
        QCOMPARE(QFileInfo(state).lastModified(), written);
        if (part == QLatin1String("name") && !twice)
            QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("mods-row-chosen"));

        // Listed again, the rows made anew: the same mod stays chosen.
        page->reload();
        QVERIFY(waitIdle(page));
        // The rows held in the variables above may be gone after the reload, so the details and
        // the chosen row are read from the page again. The choice has to be carried over by the
        // mod, not by the widget.
        QVERIFY(detailsOf(page)->text().startsWith("<h3>" + listed.at(1).name.toHtmlEscaped() + "</h3>"));
        QVERIFY(rowsOf(page).at(1)->property("selected").toBool());

        // "Retirer le mod (.zip)…" names that mod.
        testsupport::ModalBoxes boxes;
        // The question will be dismissed, so that the press can show which mod it names without
        // removing it.
        boxes.escape();
        auto* remove = testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"));
        QVERIFY(remove->isEnabled());
        QVERIFY(testsupport::clickAt(remove, remove->rect().center()));
        QVERIFY(boxes.waitFor(1));
        QVERIFY2(boxes.seen().at(0).text.startsWith("Retirer « " + listed.at(1).name + " » du dossier des mods ?"),
                 qPrintable(boxes.seen().at(0).text));
        // Still the bytes from before the first click: neither the choice, the reload nor the
        // dismissed question wrote anything.
        QCOMPARE(testsupport::readFile(state), before);
    }

    // Sixty mods, the window at its smallest: a mod in the middle switched by
    // the mouse, then one further down by the keyboard. The list keeps its
    // position while its rows are made anew, and the toggle that gets the
    // focus back is in view.
    void aSwitchInALongListKeepsItsRowInView()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = nullptr;
        QScrollBar* bar = sixtyModsAtSmallest(f, window, &page);
        QVERIFY(bar);
        QCOMPARE(rowsOf(page).size(), 60);

        // By the mouse: the row is brought into view first, as a person scrolls to it.
        keyed(page, "m25/toggle")->setFocus(Qt::TabFocusReason);
        // Bringing a focused control into view may take a pass of the event loop, so the condition
        // is retried. The position is read after that, otherwise it could be the one from before
        // the scroll.
        QTRY_VERIFY(testsupport::wholeInView(keyed(page, "m25/toggle")));
        const int position = bar->value();
        // Without this the test would prove nothing: a list that jumps back to its top when the
        // rows are made anew would also end at position 0.
        QVERIFY(position > 0);
        QTest::mouseClick(keyed(page, "m25/toggle"), Qt::LeftButton);
        QVERIFY(page->isRunning());
        QVERIFY(waitIdle(page));
        QCOMPARE(keyed(page, "m25/toggle")->text(), QStringLiteral("[ OFF ]"));
        QCOMPARE(QApplication::focusWidget(), keyed(page, "m25/toggle"));
        QTRY_VERIFY(testsupport::wholeInView(keyed(page, "m25/toggle")));
        // Being in view is not enough. The value has to be exactly the earlier one, so that the
        // rows do not shift under the mouse pointer.
        QCOMPARE(bar->value(), position);

        // By the keyboard: Tab down to a toggle five rows on, then Space.
        while (QApplication::focusWidget() != keyed(page, "m30/toggle"))
            QVERIFY(testsupport::pressKey(Qt::Key_Tab));
        // The Tab presses pass through the buttons of the rows in between and may scroll the list,
        // so a new reference position is read once m30 is in view. The one from the mouse part no
        // longer applies.
        QTRY_VERIFY(testsupport::wholeInView(keyed(page, "m30/toggle")));
        const int keyboardPosition = bar->value();
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QVERIFY(waitIdle(page));
        QCOMPARE(keyed(page, "m30/toggle")->text(), QStringLiteral("[ OFF ]"));
        QCOMPARE(QApplication::focusWidget(), keyed(page, "m30/toggle"));
        QTRY_VERIFY(testsupport::wholeInView(keyed(page, "m30/toggle")));
        QCOMPARE(bar->value(), keyboardPosition);
    }

    // A toggle the list's lower edge cuts, pressed on the third of it that
    // shows, as a mouse does (press and release at one point of the window):
    // it switches that mod, and the list stays where it is through the press,
    // the run and the rows made anew, so that a second click at that point
    // switches the same mod back.
    void aPressOnTheShownPartOfACutToggleSwitchesIt()
    {
        // The point in the window is what this test holds on to: if the list moved by even a
        // little between press and release, or while the rows are rebuilt, the same point would
        // lie on something else.
        WindowFixture f;
        const QString state = f.root() + "/mods.ini";
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = nullptr;
        QVERIFY(sixtyModsAtSmallest(f, window, &page));
        // The focus is put elsewhere first, so that the toggle receives it through the press
        // itself. That is the moment at which a scroll area could pull the half-hidden button into
        // view and move it from under the pointer.
        page->findChild<QComboBox*>()->setFocus(Qt::TabFocusReason);
        QTest::qWait(50); // what the new focus asked for is done

        QPushButton* toggle = keyed(page, "m10/toggle");
        QVERIFY(testsupport::cutAtLowerEdge(toggle, toggle->height() / 3));
        // All the scroll areas around the toggle are recorded, not just the list's own, as any of
        // them moving would displace the button.
        const QList<int> placed = testsupport::scrollPositions(toggle);
        // A third of the button shows, so its sixth is the middle of that strip: with a height of
        // 30 pixels, 10 are visible and the press lands 5 below the top edge.
        const QPoint at(toggle->width() / 2, toggle->height() / 6);
        const QByteArray before = testsupport::readFile(state);
        QVERIFY(testsupport::clickAt(toggle, at));
        // Compared before the wait for the run, so that this covers the press alone; the same
        // check after the run covers the rebuilt rows.
        QCOMPARE(testsupport::scrollPositions(toggle), placed);
        QVERIFY(waitIdle(page));
        QCOMPARE(keyed(page, "m10/toggle")->text(), QStringLiteral("[ OFF ]"));
        QVERIFY(testsupport::readFile(state) != before);
        QCOMPARE(QApplication::focusWidget(), keyed(page, "m10/toggle"));
        QTest::qWait(50);
        QCOMPARE(testsupport::scrollPositions(keyed(page, "m10/toggle")), placed);

        // The button is a new widget, yet with unchanged scroll positions the same offset in it is
        // the same point of the window, which makes this the second click of a person who has not
        // moved the mouse.
        QVERIFY(testsupport::clickAt(keyed(page, "m10/toggle"), at));
        QVERIFY(waitIdle(page));
        QCOMPARE(keyed(page, "m10/toggle")->text(), QStringLiteral("[ ON ]"));
        // The neighbours above and below are checked because a click on a shifted list would have
        // switched one of them in place of m10.
        QCOMPARE(keyed(page, "m09/toggle")->text(), QStringLiteral("[ ON ]"));
        QCOMPARE(keyed(page, "m11/toggle")->text(), QStringLiteral("[ ON ]"));
        QTest::qWait(50);
        QCOMPARE(testsupport::scrollPositions(keyed(page, "m10/toggle")), placed);

        // The keyboard still brings the control it reaches into view.
        QVERIFY(testsupport::pressKey(Qt::Key_Tab));
        // Tab leaves the toggle and Backtab returns to it, so it gets the focus by the keyboard
        // while still cut by the edge, and this time it has to be scrolled into view.
        QVERIFY(testsupport::pressKey(Qt::Key_Backtab));
        QCOMPARE(QApplication::focusWidget(), keyed(page, "m10/toggle"));
        QTRY_VERIFY(testsupport::wholeInView(keyed(page, "m10/toggle")));
    }

    // The conflict list shows each entry whole where the page has the room,
    // and scrolls by pixel, its bar shown, where one entry alone is taller
    // than it (many mods of long names replacing one file alike): its last
    // line is reached too.
    void aConflictTallerThanTheListScrollsToItsEnd()
    {
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        // Twelve mods, a to l, each with a name of 120 characters ("Mod a " and a phrase of 19
        // repeated six times), so the names alone come to 1440 characters. They replace the same
        // disc file with the same bytes, which makes it one conflict entry and leaves no question
        // to answer.
        for (char id = 'a'; id <= 'l'; ++id) {
            const QByteArray name = "Mod " + QByteArray(1, id) + " " + QByteArray("aux textes refaits ").repeated(6);
            QVERIFY(writeModFolder(mods + "/" + QLatin1Char(id),
                                   enabledJson(QByteArray(1, id),
                                               R"("files": [{"archive": "/DATA/MENU.AFS", "entry": 3, "file": "m.bin"}])",
                                               name),
                                   {{QStringLiteral("m.bin"), "les mêmes octets"}}));
        }
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        auto* list = page->findChild<QListWidget*>();
        QCOMPARE(list->count(), 1);
        // As high as it goes before it scrolls, once laid out with its entry.
        QTRY_VERIFY(list->viewport()->height() >= ModsPage::kConflictLinesShown * list->fontMetrics().lineSpacing());
        const QRect view = list->viewport()->rect();
        // States what the rest depends on: the single entry really is taller than the space shown.
        // If a change of font or layout made it fit, there would be nothing to scroll.
        QVERIFY(list->visualItemRect(list->item(0)).height() > view.height());
        QVERIFY(list->verticalScrollBar()->isVisible());
        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        // Equal bottom edges mean that the last line can be read. A list that scrolls item by item
        // could not get there, as it would only ever align the top of an entry.
        QTRY_COMPARE(list->visualItemRect(list->item(0)).bottom(), view.bottom());
    }

    // The conflicts are those of the mods the runner loads for the version
    // shown: a mod made for another version loses nothing and is asked about
    // nothing until that version is chosen. Chosen while a toggle's run
    // works, that run analyses the version it started with, and a run of the
    // version now shown follows.
    void conflictsOfTheVersionShown_data()
    {
        QTest::addColumn<bool>("whileAToggleWorks");
        QTest::newRow("chosen while the page is idle") << false;
        QTest::newRow("chosen while a toggle's run works") << true;
    }
    void conflictsOfTheVersionShown()
    {
        // Mod a is for all versions, mod b for SLES-53120 only, and both replace the same entry
        // with different bytes. With SLUS-21187 shown, just a is loaded, so the clash exists only
        // once the other version is chosen.
        QFETCH(bool, whileAToggleWorks);
        WindowFixture f;
        f.context().catalogue = catalogue();
        f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        const QString mods = paths::modsDir(f.root());
        QVERIFY(discFileMod(mods, "a", "one"));
        QVERIFY(discFileMod(mods, "b", "two", 3, "SLES-53120"));
        QVERIFY(writeModFolder(mods + "/c", modJson("c", "Mod C", QByteArray()))); // off, switched on below
        MainWindow window(f.context(), nullptr, nullptr);
        testsupport::ModalBoxes boxes;
        ModsPage* page = openMods(window);
        QVERIFY(page);
        QCOMPARE(page->currentGameVersion(), QStringLiteral("SLUS-21187"));
        QCOMPARE(conflictLines(page), QStringList{QStringLiteral("Aucun conflit entre les mods actifs.")});
        // Leaves time for a question that would open late, after the run has ended; without the
        // wait its absence would mean little.
        QTest::qWait(50);
        QVERIFY(boxes.seen().isEmpty());

        // The version b is made for: both load, b loses and is asked about.
        std::unique_ptr<testsupport::WorkGate> gate;
        if (whileAToggleWorks) {
            // The gate holds the run at the file it names. It is set up after the first listing,
            // which would otherwise be the run that is held, and waiting for it makes sure that
            // the toggle's run has begun before the version changes.
            gate = std::make_unique<testsupport::WorkGate>(mods + QStringLiteral("/c/mod.json"));
            QTest::mouseClick(keyed(page, "c/toggle"), Qt::LeftButton);
            QVERIFY2(gate->waitHeld(), qPrintable(gate->failure()));
        }
        // Queued before the version is chosen: the question may open as soon as the analysis is
        // delivered, and a modal box without an answer would stop the test.
        boxes.click(QStringLiteral("Garder les deux (Mod A gagne)"));
        auto* combo = page->findChild<QComboBox*>();
        combo->setCurrentIndex(combo->findData(QStringLiteral("SLES-53120")));
        if (gate)
            gate->release();
        // In the case with a toggle, the released run analyses SLUS-21187, where nothing clashes.
        // This box can therefore only come from the run that follows it for SLES-53120.
        QVERIFY(boxes.waitFor(1));
        QVERIFY(waitIdle(page));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Conflit critique"));
        QVERIFY(conflictLines(page).value(0).startsWith(QStringLiteral("[CRITIQUE] Fichier du disque : ")));
        // Shows that the run for the new version neither replaced nor undid the toggle's own work;
        // in the other case, c was not touched and stays off.
        QCOMPARE(keyed(page, "c/toggle")->text(), whileAToggleWorks ? QStringLiteral("[ ON ]") : QStringLiteral("[ OFF ]"));
    }

    // Sixty mods, the list scrolled to its middle by its bar, the focus on
    // the version combo: the rows made anew for the version chosen with the
    // keyboard keep the list where it was, also when a layout of the list was
    // already asked for (the window or a row changing size) and runs before
    // anything the rebuild asks for.
    void anotherVersionKeepsTheListWhereItWas()
    {
        WindowFixture f;
        f.context().catalogue = catalogue();
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = nullptr;
        QScrollBar* bar = sixtyModsAtSmallest(f, window, &page);
        QVERIFY(bar);
        // No project is added, so the combo holds the playable catalogue versions and starts at
        // SLUS-21187. One press of the down arrow then leads to SLES-53120, the next entry.
        auto* combo = page->findChild<QComboBox*>();
        combo->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(bar->maximum() > 0);
        // Scrolls by whole pages as a person would with the bar, and stops at the first position
        // at or past the middle, away from both ends, where a clamped value could pass for a kept
        // one.
        while (bar->value() < bar->maximum() / 2)
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        const int position = bar->value();

        // Posted events of equal priority are delivered in the order they were posted, so this
        // layout request comes ahead of those the rebuild causes. It makes the area lay itself out
        // while the new rows are not settled, when its range may be shorter and the position could
        // be cut down to it.
        QCoreApplication::postEvent(testsupport::areasAround(keyed(page, "m00/toggle")).value(0),
                                    new QEvent(QEvent::LayoutRequest));
        QVERIFY(testsupport::pressKey(Qt::Key_Down));
        QCOMPARE(page->currentGameVersion(), QStringLiteral("SLES-53120"));
        QVERIFY(waitIdle(page));
        QCOMPARE(bar->value(), position);
        QCOMPARE(QApplication::focusWidget(), combo);
    }

    void escapeAndBackGoHome_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("Retour") << false;
    }
    // Both ways out have to do the same two things: show the home page and check its entry in the
    // bar. Testing only the page would miss a bar that still marks "Mods".
    void escapeAndBackGoHome()
    {
        QFETCH(bool, escape);
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        if (escape)
            QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        else
            testsupport::buttonWithText(page, QStringLiteral("Retour"))->click();
        QCOMPARE(currentPage(&window), window.findChild<HomePage*>());
        QCOMPARE(checkedNav(&window), QStringLiteral("Accueil"));
    }

    // The box shows the error followed by the details, one per line, with a warning icon; without
    // an error it shows the details alone as information. The message appears in no expected box
    // text, as it belongs to the status line, so a message by itself opens no box.
    void resultBoxes_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<int>("icon"); // -1: no box
        QTest::addColumn<QString>("text");
        QTest::newRow("error and details") << "Échec <b>x</b>" << QStringList{"a", "<i>b"}
                                           << int(QMessageBox::Warning) << "Échec <b>x</b>\na\n<i>b";
        QTest::newRow("details only") << QString() << QStringList{"l1", "l2"} << int(QMessageBox::Information)
                                      << "l1\nl2";
        QTest::newRow("message only") << QString() << QStringList{} << -1 << QString();
    }
    void resultBoxes()
    {
        QFETCH(QString, error);
        QFETCH(QStringList, details);
        QFETCH(int, icon);
        QFETCH(QString, text);
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::ModalBoxes boxes;
        // An answer is queued only when a box is expected, so that none is left waiting in the
        // last case.
        if (icon >= 0)
            boxes.click(QStringLiteral("OK"));
        // The job does nothing but fill in the result, which makes the page's handling of it the
        // only thing under test. Error and details are captured by value, as the job runs on the
        // worker's thread.
        page->run(QStringLiteral("Travail…"),
                  [error, details](const ModManager&, ModsPage::Result& result, const ModProgress&,
                                   const std::atomic<bool>*) {
                      result.message = QStringLiteral("Fait.");
                      result.error = error;
                      result.details = details;
                  });
        // The run's label is already there when run() returns, before any event is processed.
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Travail…"));
        QVERIFY(waitIdle(page));
        // An error takes the place of the message in the status line, although the job has set
        // both.
        QCOMPARE(statusOf(page)->text(), error.isEmpty() ? QStringLiteral("Fait.") : error);
        if (icon < 0) {
            QVERIFY(boxes.seen().isEmpty());
            return;
        }
        QVERIFY(boxes.waitFor(1));
        const testsupport::ModalBox& box = boxes.seen().at(0);
        QCOMPARE(box.title, QStringLiteral("Mods"));
        QCOMPARE(box.text, text);
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    }

    void progressIsThrottled()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        auto* bar = page->findChild<QProgressBar*>();
        QList<int> values;
        QElapsedTimer clock;
        qint64 firstAt = -1;
        // The bar is given as the receiver's context, so the function runs on the GUI thread,
        // where the bar lives. That is why the list and the time can be written here without a
        // lock while the worker reports.
        connect(bar, &QProgressBar::valueChanged, bar, [&](int v) {
            if (firstAt < 0)
                firstAt = clock.elapsed();
            values << v;
        });
        clock.start();
        page->run(QStringLiteral("Travail…"), [](const ModManager&, ModsPage::Result&, const ModProgress& progress,
                                                 const std::atomic<bool>*) {
            QElapsedTimer spent;
            spent.start();
            // The job lasts one second whatever the number of reports it manages in that time. The
            // value stops at 999 of 1000 so that the job itself does not claim to be finished.
            for (qint64 i = 1; spent.elapsed() < 1000; ++i) {
                progress(qMin<qint64>(i, 999), 1000);
                QThread::msleep(1);
            }
        });
        QVERIFY(bar->isVisible());
        QVERIFY(testsupport::buttonWithText(page, QStringLiteral("Annuler"))->isVisible());
        QVERIFY(waitIdle(page));
        QVERIFY(!bar->isVisible());
        QVERIFY2(firstAt >= 0 && firstAt < 100, qPrintable(QString::number(firstAt))); // the first report at once
        // A low first value shows that an early report got through, rather than the bar staying
        // still until a later one.
        QVERIFY2(values.first() <= 10, qPrintable(QString::number(values.first())));
        // One second of reports every millisecond: about ten moves, the final
        // analysis's report being dropped as too soon after the last.
        QVERIFY2(values.size() >= 3 && values.size() <= 12, qPrintable(QString::number(values.size())));

        // A total of 0 never moves the bar; the analysis after the job does.
        page->run(QStringLiteral("Travail…"), [](const ModManager&, ModsPage::Result&, const ModProgress& progress,
                                                 const std::atomic<bool>*) {
            for (int i = 0; i < 50; ++i) {
                progress(i, 0);
                progress(i, -1);
                QThread::msleep(2);
            }
        });
        // Reports from the worker reach the bar only once the event loop runs, and it has not
        // since run() was called. Clearing here therefore drops the reset alone and none of the
        // reports.
        values.clear(); // the start's own reset to 0
        QVERIFY(waitIdle(page));
        // The fifty reports with a total of 0 and the fifty with -1 leave no trace, not even a
        // repeated 0. The single 1000 is the end of the analysis that follows the job.
        QCOMPARE(values, QList<int>{1000});
    }

    void secondRunIsRefusedAndAPageGoneMidRunReturns()
    {
        WindowFixture f;
        // The page stands alone here, without a window, because the test has to destroy it in the
        // middle of a run and look at what happens.
        auto page = std::make_unique<ModsPage>(f.context());
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // The flags are shared with the job by value of the pointer, so they stay valid for both
        // sides whichever of the page, the job and the test body ends first.
        auto sawCancel = std::make_shared<std::atomic_bool>(false);
        auto started = std::make_shared<std::atomic_bool>(false);
        page->run(QStringLiteral("Travail…"), [sawCancel, started](const ModManager&, ModsPage::Result& result,
                                                                  const ModProgress&, const std::atomic<bool>* cancel) {
            started->store(true);
            QElapsedTimer spent;
            spent.start();
            // The job goes on until it is told to stop, but for no more than ten seconds. A page
            // that does not ask for the stop thus leads to a failed check and not to a test that
            // hangs.
            while (!cancel->load() && spent.elapsed() < 10000)
                QThread::msleep(1);
            sawCancel->store(cancel->load());
            result.message = QStringLiteral("jamais montré");
        });
        // The job has to be running before the next step, otherwise a cancelled run that had not
        // yet started would pass for the case meant here.
        QTRY_VERIFY(started->load());
        page->reload();
        // The refused run changes the status line and nothing else: the first run keeps going, as
        // the next check shows.
        QCOMPARE(statusOf(page.get())->text(), QStringLiteral("Une opération est en cours : attendez qu'elle se termine."));
        QVERIFY(page->isRunning());
        QElapsedTimer clock;
        clock.start();
        page.reset();
        // Read without any wait after the page is gone, so its destructor has to have asked for
        // the stop and stayed until the job had written this flag.
        QVERIFY(sawCancel->load());
        // Well under the ten seconds of the job's own limit, which shows that the request ended it
        // and not the clock.
        QVERIFY(clock.elapsed() < 5000);
        QTest::qWait(50); // whatever the worker posted finds no page
    }

    void cancelMarksTheAnalysisIncomplete()
    {
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        QVERIFY(writeModFolder(mods + "/a", enabledJson("a")));
        auto page = std::make_unique<ModsPage>(f.context());
        page->show();
        auto started = std::make_shared<std::atomic_bool>(false);
        page->run(QStringLiteral("Travail…"), [started](const ModManager&, ModsPage::Result&, const ModProgress&,
                                                       const std::atomic<bool>* cancel) {
            started->store(true);
            // This job ends only through the cancel flag, so the click on "Annuler" below is what
            // lets the test go on.
            while (!cancel->load())
                QThread::msleep(1);
        });
        QTRY_VERIFY(started->load());
        testsupport::buttonWithText(page.get(), QStringLiteral("Annuler"))->click();
        QCOMPARE(statusOf(page.get())->text(), QStringLiteral("Annulation…"));
        QVERIFY(waitIdle(page.get()));
        // The flag is still set when the analysis after the job has its turn, so the list says
        // that it is incomplete instead of claiming that there is no conflict.
        QCOMPARE(conflictLines(page.get()),
                 QStringList{QStringLiteral("[!] Analyse des conflits annulée : liste incomplète.")});
        QCOMPARE(rowsOf(page.get()).size(), 1); // the listing still came
    }

    // Goes through the life of one question: asked at the first listing, answered by switching b
    // off, asked again when b is back, remembered once both are kept, and asked anew when the
    // conflict grows. The counts of boxes are totals for the whole test, so each step builds on
    // the one before.
    void criticalConflict()
    {
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        // Mods a and b give entry 3 different bytes, which is critical. Mods c and d share one
        // texture, which is listed as information and asks nothing, so both kinds are on the page
        // together.
        QVERIFY(discFileMod(mods, "a", "AAAA"));
        QVERIFY(discFileMod(mods, "b", "BBBB"));
        QVERIFY(writeModFolder(mods + "/c", enabledJson("c", R"("textures": "tex")"),
                               {{"tex/0123456789abcdef.png", "png"}}));
        QVERIFY(writeModFolder(mods + "/d", enabledJson("d", R"("textures": "tex")"),
                               {{"tex/0123456789abcdef.png", "png"}}));
        MainWindow window(f.context(), nullptr, nullptr);
        testsupport::ModalBoxes boxes;
        // The question comes with the very first listing, so the recorder and its answer are set
        // up before the page is shown.
        boxes.escape();
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::buttonWithText(&window, QStringLiteral("Mods"))->click();
        auto* page = window.findChild<ModsPage*>();
        QVERIFY(boxes.waitFor(1));
        const testsupport::ModalBox& box = boxes.seen().at(0);
        QCOMPARE(box.title, QStringLiteral("Conflit critique"));
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.buttons, (QStringList{"Garder les deux (Mod A gagne)", "Désactiver « Mod B »"}));
        // The default is the answer that does not mix the two mods. Escape leads to it as well:
        // the status line below reports b as switched off.
        QCOMPARE(box.defaultButton, QStringLiteral("Désactiver « Mod B »"));
        QCOMPARE(box.text,
                 QStringLiteral("« Mod B » change les mêmes données qu'un mod de priorité plus haute, avec un contenu "
                                "différent :\n\n• Fichier du disque : /DATA/MENU.AFS entrée 3 remplacée par des "
                                "contenus différents (Mod A gagne)\n\nLe jeu utiliserait la version du mod prioritaire, "
                                "ce qui peut mélanger deux mods incompatibles. « Mod B » va être désactivé, sauf si "
                                "vous choisissez de garder les deux."));
        QVERIFY(waitIdle(page));
        // Switching b off comes after the answer and takes work of its own, so the status may
        // still be the earlier one when the page first falls idle; hence the retry and the second
        // wait.
        QTRY_COMPARE(statusOf(page)->text(), QStringLiteral("Désactivé(s) pour conflit critique : b"));
        QVERIFY(waitIdle(page));
        QCOMPARE(boxes.seen().size(), 1); // b no longer takes part
        {
            // The state is read back from the file and not from the page, since the file is what
            // the runner goes by.
            const QByteArray ini = testsupport::readFile(f.root() + "/mods.ini");
            QCOMPARE(mods_ini_enabled(ini.constData(), "b", -1), 0);
            QCOMPARE(mods_ini_enabled(ini.constData(), "a", -1), 1);
        }
        QVERIFY(conflictLines(page).value(0).startsWith("[info] Textures : 1 texture(s) en commun"));
        QVERIFY(!conflictLines(page).join("\n").contains("[CRITIQUE]"));

        // Switched on again: the same question; kept both, it is not asked again.
        boxes.click(QStringLiteral("Garder les deux (Mod A gagne)"));
        // Switching b off did not settle the question for good: a new activation raises it again.
        // Only the answer "keep both" is remembered, as the reload further down shows.
        keyed(page, "b/toggle")->click();
        QVERIFY(boxes.waitFor(2));
        QVERIFY(waitIdle(page));
        auto* list = page->findChild<QListWidget*>();
        // The texture entry stays at index 0 and the critical one comes after it. The colour
        // checks below depend on this order.
        QListWidgetItem* critical = list->item(1);
        QVERIFY(critical->text().startsWith("[CRITIQUE] Fichier du disque : "));
        QCOMPARE(critical->text(), QStringLiteral("[CRITIQUE] Fichier du disque : /DATA/MENU.AFS entrée 3 remplacée "
                                                  "par des contenus différents\nGagnant (priorité) : Mod A ; cède : Mod B"));
        QCOMPARE(critical->foreground().color(), QColor(255, 107, 91));
        // No brush set means that the line takes its colour from the theme, so it stays readable
        // in both of them.
        QVERIFY(list->item(0)->foreground().style() == Qt::NoBrush);
        // And drawn so: the critical line's text is red on the screen, the other
        // line's is not, in both themes, selected or not.
        for (const char* theme : {"light", "dark"}) {
            for (const bool selected : {false, true}) {
                // Making an item the current one also selects it. A style sheet or palette may
                // give selected text another colour, so the red is checked in that state too.
                list->setCurrentItem(selected ? critical : list->item(0));
                const QImage image = testsupport::grabInTheme(list, QLatin1String(theme));
                // The item rectangles are relative to the viewport while the image shows the whole
                // list with its frame, so they are shifted by the viewport's position.
                const QPoint offset = list->viewport()->geometry().topLeft();
                const QRect red = list->visualItemRect(critical).translated(offset);
                const QRect info = list->visualItemRect(list->item(0)).translated(offset);
                const QString where = QStringLiteral("%1, %2").arg(QLatin1String(theme),
                                                                     selected ? "selected" : "not selected");
                // Smoothed letter edges blend into the background, so few pixels have the exact
                // colour. A tolerance of 12 and a minimum of 30 pixels find the text, while the
                // other line must not have a single one.
                QVERIFY2(testsupport::pixelsNear(image, red, QColor(255, 107, 91), 12) >= 30, qPrintable(where));
                QVERIFY2(testsupport::pixelsNear(image, info, QColor(255, 107, 91), 12) == 0, qPrintable(where));
            }
        }
        // The loop ends with pictures taken in a given theme; the application is set back to the
        // dark one before the page goes on being used.
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
        page->reload();
        QVERIFY(waitIdle(page));
        QTest::qWait(50);
        // Still two boxes after a reload and a short wait: the kept pair is not asked about again.
        QCOMPARE(boxes.seen().size(), 2);

        // A second group where b loses changes the key: one question, two lines.
        QVERIFY(testsupport::writeFile(mods + "/a/mod.json",
                                       enabledJson("a", R"("files": [
                                           {"archive": "/DATA/MENU.AFS", "entry": 3, "file": "menu.bin"},
                                           {"archive": "/DATA/MENU.AFS", "entry": 4, "file": "menu.bin"}])", "Mod A")));
        QVERIFY(testsupport::writeFile(mods + "/b/mod.json",
                                       enabledJson("b", R"("files": [
                                           {"archive": "/DATA/MENU.AFS", "entry": 3, "file": "menu.bin"},
                                           {"archive": "/DATA/MENU.AFS", "entry": 4, "file": "menu.bin"}])", "Mod B")));
        boxes.click(QStringLiteral("Garder les deux (Mod A gagne)"));
        page->reload();
        // The earlier answer covered entry 3 alone, so the pair is asked about again, and the box
        // lists both clashes, the one already accepted included.
        QVERIFY(boxes.waitFor(3));
        QVERIFY(boxes.seen().at(2).text.contains(
            "\n\n• Fichier du disque : /DATA/MENU.AFS entrée 3 remplacée par des contenus différents (Mod A gagne)\n"
            "• Fichier du disque : /DATA/MENU.AFS entrée 4 remplacée par des contenus différents (Mod A gagne)\n\n"));
        QVERIFY(waitIdle(page));
        QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("mods-conflicts"));
    }

    // An import that brings a critical conflict: the question first, whose
    // buttons name the mods with their "&" shown, not taken for shortcut
    // marks, and whose default switches the newcomer off; then the import's
    // report, which says what became of the mod: switched off for the
    // conflict, or on when both are kept.
    void importBringingACriticalConflictNamesTheModsAsWritten_data()
    {
        QTest::addColumn<bool>("keepBoth");
        QTest::newRow("switched off (the default)") << false;
        QTest::newRow("both kept") << true;
    }
    void importBringingACriticalConflictNamesTheModsAsWritten()
    {
        QFETCH(bool, keepBoth);
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        // The names hold what could go wrong on the way to a button or a text: a tag, ampersands
        // that Qt would take for shortcut marks, an escape that must stay as typed, and the
        // markers %1 and %2, which a later arg() call would fill in.
        QVERIFY(writeModFolder(mods + "/a",
                               enabledJson("a", R"("files": [{"archive": "/DATA/MENU.AFS", "entry": 3, "file": "m"}])",
                                           "<b>A & %1"),
                               {{QStringLiteral("m"), "AAAA"}}));
        QTemporaryDir outside;
        QVERIFY(writeModFolder(outside.path() + "/b",
                               enabledJson("b", R"("files": [{"archive": "/DATA/MENU.AFS", "entry": 3, "file": "m"}])",
                                           "B &amp;&& %2"),
                               {{QStringLiteral("m"), "BBBB"}}));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        dialogs.answerFolder(outside.path() + "/b");
        // Two answers are queued in the order the boxes open: the first goes to the conflict
        // question, the Return after it to the import's report. Return presses the default button,
        // so this also tries out what happens when a person simply confirms.
        if (keepBoth)
            boxes.click(QStringLiteral("Garder les deux (<b>A & %1 gagne)"));
        else
            boxes.press(Qt::Key_Return);
        boxes.press(Qt::Key_Return);
        testsupport::buttonWithText(page, QStringLiteral("Importer un dossier…"))->click();
        QVERIFY(boxes.waitFor(2));
        QVERIFY(waitIdle(page));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Conflit critique"));
        // Recorded as a person reads them: the ampersands appear as in the names, neither
        // swallowed nor doubled.
        QCOMPARE(boxes.seen().at(0).buttons,
                 (QStringList{"Garder les deux (<b>A & %1 gagne)", "Désactiver « B &amp;&& %2 »"}));
        QCOMPARE(boxes.seen().at(0).defaultButton, QStringLiteral("Désactiver « B &amp;&& %2 »"));
        const testsupport::ModalBox& report = boxes.seen().at(1);
        QCOMPARE(report.title, QStringLiteral("Mods"));
        const QByteArray ini = testsupport::readFile(f.root() + "/mods.ini");
        // With both kept, the import ends like any other: report and status line say that the mod
        // is on, and mods.ini agrees.
        if (keepBoth) {
            QVERIFY2(report.text.startsWith(QStringLiteral("Mod ajouté et activé : B &amp;&& %2\n")),
                     qPrintable(report.text));
            QVERIFY2(report.text.endsWith(QStringLiteral("\nIl s'applique au prochain lancement du jeu.")),
                     qPrintable(report.text));
            QCOMPARE(statusOf(page)->text(), QStringLiteral("Mod ajouté et activé : B &amp;&& %2"));
            QCOMPARE(keyed(page, "b/toggle")->text(), QStringLiteral("[ ON ]"));
            QCOMPARE(mods_ini_enabled(ini.constData(), "b", -1), 1);
        } else {
            QVERIFY2(report.text.startsWith(
                         QStringLiteral("Mod ajouté et désactivé pour conflit critique : B &amp;&& %2\n")),
                     qPrintable(report.text));
            // A mod that has been switched off does not apply at the next start, so the report
            // must not carry the sentence that promises it.
            QVERIFY2(!report.text.contains(QStringLiteral("Il s'applique")), qPrintable(report.text));
            // The status line and the report differ here: the line names what the conflict did, by
            // id, while the report tells what became of the imported mod, by name.
            QCOMPARE(statusOf(page)->text(), QStringLiteral("Désactivé(s) pour conflit critique : b"));
            QCOMPARE(keyed(page, "b/toggle")->text(), QStringLiteral("[ OFF ]"));
            QCOMPARE(mods_ini_enabled(ini.constData(), "b", -1), 0);
        }
        QTest::qWait(50);
        QCOMPARE(boxes.seen().size(), 2);
    }

    void importFolderAndArchive()
    {
        WindowFixture f;
        f.context().catalogue = catalogue();
        f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        QTemporaryDir outside; // the user's files, on the data root's file system
        const QString source = outside.path() + "/mine";
        // The description says off by default, yet the import is expected to end with the mod on:
        // importing is itself the request to use it.
        QVERIFY(writeModFolder(source, modJson("mine", R"("enabled_by_default": false)")));
        const QString archive = outside.path() + "/zipped.zip";
        QString error;
        QVERIFY2(testsupport::writeZip(archive, {{"mod.json", modJson("zipped", R"("game": "SLUS-21187")")}}, &error),
                 qPrintable(error));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        QVERIFY(importThrough(page, dialogs, boxes, source, false));
        QCOMPARE(dialogs.requests().at(0).caption, QStringLiteral("Choisir le dossier du mod (avec son mod.json)"));
        QCOMPARE(dialogs.requests().at(0).startFolder,
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QCOMPARE(boxes.seen().at(0).icon, QMessageBox::Information);
        QCOMPARE(boxes.seen().at(0).textFormat, Qt::PlainText);
        // A folder is copied without a note on links, and a mod that names no version gets the
        // sentence saying that it is loaded by all of them.
        QCOMPARE(boxes.seen().at(0).text,
                 QStringLiteral("Mod ajouté et activé : Mod mine\nLe mod ne précise pas sa version : chargé par toutes "
                                "les versions (non vérifié).\nIl s'applique au prochain lancement du jeu."));
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Mod ajouté et activé : Mod mine"));
        QCOMPARE(rowsOf(page).size(), 1);

        QVERIFY(importThrough(page, dialogs, boxes, archive, true));
        QCOMPARE(dialogs.requests().at(1).caption, QStringLiteral("Choisir l'archive du mod"));
        QCOMPARE(dialogs.requests().at(1).filter, QStringLiteral("Archives (*.zip);;Tous les fichiers (*)"));
        // The archive lies on the same file system, so it is linked and not copied, and since it
        // names the version of the current project, the report gives that version in full.
        QCOMPARE(boxes.seen().at(1).text,
                 QStringLiteral("Mod ajouté et activé : Mod zipped\nLien vers votre fichier (même disque) : aucune "
                                "place utilisée en plus.\nFait pour cette version : Quorvane: Tessarok, États-Unis "
                                "(SLUS-21187).\nIl s'applique au prochain lancement du jeu."));
        QCOMPARE(QFileInfo(paths::modsDir(f.root()) + "/zipped.zip").fileName(), QStringLiteral("zipped.zip"));
        // Equal inode numbers prove that the two names are one file, which the sentence in the
        // report only claims.
        struct stat a{}, b{};
        QCOMPARE(::stat(QFile::encodeName(archive).constData(), &a), 0);
        QCOMPARE(::stat(QFile::encodeName(paths::modsDir(f.root()) + "/zipped.zip").constData(), &b), 0);
        QCOMPARE(a.st_ino, b.st_ino);
        QCOMPARE(rowsOf(page).size(), 2);

        // An empty answer starts nothing.
        dialogs.answerFile(QString());
        testsupport::buttonWithText(page, QStringLiteral("Importer une archive (.zip)…"))->click();
        // An empty path is what a file dialog returns when it is dismissed. It must not be taken
        // for an import that then fails with an error box.
        QVERIFY(!page->isRunning());
    }

    // A hard link cannot cross file systems, so the import has to fall back to a copy and say so.
    // The test needs a second file system it can write to and takes the memory-backed one at
    // /dev/shm; where there is none, it is skipped.
    void archiveFromAnotherFileSystemIsCopied()
    {
        const QString shm = QStringLiteral("/dev/shm");
        if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
            QSKIP("no tmpfs mount to write to");
        WindowFixture f;
        QTemporaryDir elsewhere(shm + "/qvrl-mods-XXXXXX");
        QVERIFY(elsewhere.isValid());
        const QString archive = elsewhere.path() + "/far.zip";
        QString error;
        QVERIFY2(testsupport::writeZip(archive, {{"mod.json", modJson("far")}}, &error), qPrintable(error));
        struct stat a{}, b{};
        QCOMPARE(::stat(QFile::encodeName(archive).constData(), &a), 0);
        QCOMPARE(::stat(QFile::encodeName(f.root()).constData(), &b), 0);
        // The temporary data root may itself lie on that file system. A link would then be
        // possible and the copy would not be tried, so the test is skipped rather than failed.
        if (a.st_dev == b.st_dev)
            QSKIP("the data root is on the tmpfs too");
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        QVERIFY(importThrough(page, dialogs, boxes, archive, true));
        QVERIFY(boxes.seen().at(0).text.contains(QStringLiteral("\nCopié dans le dossier des mods.\n")));
        QVERIFY(!boxes.seen().at(0).text.contains(QStringLiteral("Lien vers")));
    }

    // A large archive copied from another file system: the copy runs on the
    // page's worker, the GUI thread stays free meanwhile.
    void largeArchiveImportKeepsTheWindowResponsive()
    {
        const QString shm = QStringLiteral("/dev/shm");
        if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
            QSKIP("no tmpfs mount to write to");
        QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
        WindowFixture f;
        QTemporaryDir elsewhere(shm + "/qvrl-mods-XXXXXX");
        QVERIFY(elsewhere.isValid());
        const QString payload = elsewhere.path() + "/textures.bin";
        {
            QFile big(payload);
            // Setting the size makes a file of 200 × 2^20 = 209715200 zero bytes without the test
            // having to write them one block after the other.
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(qint64(200) << 20));
        }
        QVERIFY(testsupport::writeFile(elsewhere.path() + "/mod.json", modJson("large")));
        const QString archive = elsewhere.path() + "/large.zip";
        QString error;
        // The files are stored without compression: zeros would otherwise shrink to almost
        // nothing, and there would be no long copy left to observe.
        QVERIFY2(testsupport::runTool(QStringLiteral("zip"), {QStringLiteral("-q0"), archive, QStringLiteral("mod.json"),
                                                              QStringLiteral("textures.bin")},
                                      nullptr, &error, 120000, elsewhere.path()),
                 qPrintable(error));
        // The payload is in the archive now, and files under /dev/shm take up memory, so the
        // second 200 MiB are given back before the import.
        QFile::remove(payload);
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        // The archive is copied by the work, which waits where it opens it.
        testsupport::WorkGate gate(archive);
        // The probe watches the GUI thread as long as the page says that it is running, so the
        // time spent preparing the archive does not count.
        testsupport::GuiStallProbe probe([page] { return page->isRunning(); });
        dialogs.answerFile(archive);
        boxes.click(QStringLiteral("OK"));
        testsupport::buttonWithText(page, QStringLiteral("Importer une archive (.zip)…"))->click();
        // The click has returned although the archive is not copied yet: the gate shows next that
        // the work is held at opening it.
        QVERIFY(page->isRunning());
        QVERIFY2(gate.waitHeld(), qPrintable(gate.failure()));
        gate.release();
        QVERIFY(boxes.waitFor(1) && waitIdle(page));
        probe.stop();
        QVERIFY2(probe.failure().isEmpty(), qPrintable(probe.failure()));
        QVERIFY(boxes.seen().last().text.startsWith(QStringLiteral("Mod ajouté et activé : ")));
        // A full-size file in the mods folder shows that the copy was carried to its end and not
        // cut short by the gate or the wait.
        QCOMPARE(QFileInfo(paths::modsDir(f.root()) + "/large.zip").size(), QFileInfo(archive).size());
    }

    void importFailures()
    {
        WindowFixture f;
        QVERIFY(writeModFolder(paths::modsDir(f.root()) + "/inside", modJson("inside")));
        QTemporaryDir outside;
        const QString damaged = outside.path() + "/damaged.zip";
        // The first four bytes are those a zip file starts with, so a look at the beginning alone
        // would accept it; the failure has to come from reading further.
        QVERIFY(testsupport::writeFile(damaged, "PK\x03\x04 not an archive"));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        const ModManager manager(f.root(), paths::backupsDir(f.root()));
        // The same two imports are first made directly through a manager. They fail without
        // leaving anything behind, and their wording is what the page has to show unchanged. The
        // first is refused because the data root contains the mods folder itself.
        const QString holdsMods = manager.importFolder(f.root()).error;
        const QString broken = manager.importArchive(damaged).error;
        QVERIFY(!holdsMods.isEmpty() && !broken.isEmpty());
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        QVERIFY(importThrough(page, dialogs, boxes, f.root(), false));
        QVERIFY(importThrough(page, dialogs, boxes, damaged, true));
        const QStringList expected{holdsMods, broken};
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(boxes.seen().at(i).title, QStringLiteral("Mods"));
            QCOMPARE(boxes.seen().at(i).icon, QMessageBox::Warning);
            QCOMPARE(boxes.seen().at(i).textFormat, Qt::PlainText);
            QCOMPARE(boxes.seen().at(i).text, expected.at(i));
        }
        // The status line keeps the latest failure, the damaged archive's, and not the one before
        // it.
        QCOMPARE(statusOf(page)->text(), broken);
        // Only the mod that was there from the start: neither failed import has added a row.
        QCOMPARE(rowsOf(page).size(), 1);
    }

    void cancelDuringAnImport()
    {
        WindowFixture f;
        QTemporaryDir outside;
        const QString source = outside.path() + "/big";
        testsupport::ZipEntries files;
        // 400 files of 64 KiB make 25 MiB in all, enough work for the copy to be still going on
        // when "Annuler" is pressed. No event is waited for between the two clicks, so the request
        // follows the start closely.
        for (int i = 0; i < 400; ++i)
            files.append({QStringLiteral("data/%1.bin").arg(i), QByteArray(64 * 1024, char(i))});
        QVERIFY(writeModFolder(source, modJson("big"), files));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        dialogs.answerFolder(source);
        boxes.click(QStringLiteral("OK"));
        testsupport::buttonWithText(page, QStringLiteral("Importer un dossier…"))->click();
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Import du dossier…"));
        testsupport::buttonWithText(page, QStringLiteral("Annuler"))->click();
        QVERIFY(boxes.waitFor(1));
        QVERIFY(waitIdle(page));
        // A cancelled import is reported in the same words in the box and in the status line, not
        // as an error of the copy.
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("Import annulé : rien n'a été ajouté."));
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Import annulé : rien n'a été ajouté."));
        QVERIFY(rowsOf(page).isEmpty());
        // Hidden entries are included, since a copy in progress could be kept under such a name.
        // Nothing at all may remain, not even a part of the mod.
        QVERIFY(QDir(paths::modsDir(f.root())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    void importWhoseSwitchOnFailedSaysSo()
    {
        WindowFixture f;
        // mods.ini cannot be written: the import goes through, the switch-on fails.
        QVERIFY(QDir().mkpath(f.root() + "/mods.ini"));
        QTemporaryDir outside;
        const QString source = outside.path() + "/mine";
        QVERIFY(writeModFolder(source, modJson("mine")));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        QVERIFY(importThrough(page, dialogs, boxes, source, false));
        // The mod is there, so this is not shown as a failed import, but it must not claim to be
        // active either; its toggle agrees.
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Mod ajouté (non activé) : Mod mine"));
        const QStringList lines = boxes.seen().at(0).text.split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("Mod ajouté (non activé) : Mod mine"));
        QVERIFY2(lines.size() >= 4, qPrintable(lines.join('|'))); // the manager's note stays
        QCOMPARE(keyed(page, "mine/toggle")->text(), QStringLiteral("[ OFF ]"));
    }

    void removeAnArchiveMod()
    {
        WindowFixture f;
        QTemporaryDir outside;
        const QString archive = outside.path() + "/mine.zip";
        QString error;
        QVERIFY2(testsupport::writeZip(archive, {{"mod.json", modJson("mine")}}, &error), qPrintable(error));
        const QByteArray original = testsupport::readFile(archive);
        // The import is made through the manager, before the window exists, so the page finds an
        // installed archive and no import box has to be answered.
        QVERIFY(ModManager(f.root(), paths::backupsDir(f.root())).importArchive(archive).ok);
        const QString installed = paths::modsDir(f.root()) + "/mine.zip";
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::ModalBoxes boxes;
        boxes.escape();
        testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"))->click();
        // No wait is needed: the question is modal and handled within the click, so it has been
        // seen and dismissed once click() returns.
        QCOMPARE(boxes.seen().size(), 1);
        const testsupport::ModalBox& box = boxes.seen().at(0);
        QCOMPARE(box.title, QStringLiteral("Retirer le mod"));
        QCOMPARE(box.text, QStringLiteral("Retirer « Mod mine » du dossier des mods ?\n\n%1\n\nSeule la copie (ou le "
                                          "lien) du lanceur est supprimée : votre fichier d'origine, ailleurs, n'est "
                                          "pas touché.")
                               .arg(installed));
        QCOMPARE(box.buttons, (QStringList{"Retirer", "Annuler"}));
        QVERIFY(!page->isRunning());
        // Dismissing the question must leave the archive in place; only the button "Retirer",
        // pressed next, removes it.
        QVERIFY(QFileInfo::exists(installed));

        boxes.click(QStringLiteral("Retirer"));
        testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"))->click();
        QVERIFY(waitIdle(page));
        QCOMPARE(statusOf(page)->text(), QStringLiteral("Mod retiré."));
        QVERIFY(!QFileInfo::exists(installed));
        // The import may have made a link, in which case both names lead to the same data.
        // Removing one name has to leave the other with its content intact.
        QCOMPARE(testsupport::readFile(archive), original);
        QVERIFY(rowsOf(page).isEmpty());
    }

    // Restoring is tried twice on the same two projects, one with a changed image and one without
    // its image: first with the digest check cleared, then with it set. Only the second may report
    // on the images, and the boxes are counted across both.
    void restoreTheOriginalState()
    {
        WindowFixture f;
        f.context().catalogue = catalogue();
        const Project changed = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                              QStringLiteral("États-Unis"), QStringLiteral("Changé")});
        const Project gone = f.addProject({QStringLiteral("SLES-53120"), QStringLiteral("qvr1"),
                                           QStringLiteral("Europe"), QStringLiteral("Parti")});
        QVERIFY(QFile::remove(gone.isoPath));
        QVERIFY(writeModFolder(paths::modsDir(f.root()) + "/a", enabledJson("a")));
        // Puts the mod's state into mods.ini, so that there is a file to copy to the backups and a
        // mod to switch off.
        QVERIFY(ModManager(f.root(), paths::backupsDir(f.root())).setEnabled(QStringLiteral("a"), true));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        const QByteArray before = testsupport::readFile(f.root() + "/mods.ini");
        // One image changed since it was added, the other is gone: only a digest
        // run would tell.
        {
            QFile image(changed.isoPath);
            QVERIFY(image.open(QIODevice::Append));
            // One byte more at the end is enough to give the image another digest than the one it
            // had when it was added.
            QCOMPARE(image.write("x"), qint64(1));
        }
        testsupport::ModalBoxes boxes;
        // Cleared (the box shows the check box, the kit clears it as a person
        // would): no digest is computed.
        boxes.clickWithCheckBox(QStringLiteral("Restaurer"), false);
        boxes.click(QStringLiteral("OK"));
        testsupport::buttonWithText(page, QStringLiteral("Restaurer l'état d'origine…"))->click();
        QVERIFY(boxes.waitFor(2));
        QVERIFY(waitIdle(page));
        const testsupport::ModalBox& question = boxes.seen().at(0);
        QCOMPARE(question.title, QStringLiteral("Restaurer l'état d'origine"));
        QCOMPARE(question.checkBox, QStringLiteral("Vérifier aussi que les ISO n'ont jamais été modifiées (SHA-256, "
                                                   "une à deux minutes par ISO)"));
        QVERIFY(question.checkBoxChecked);
        QVERIFY(question.text.startsWith(QStringLiteral("Cette action :\n1. copie le fichier d'état actuel (mods.ini) dans %1 ;\n2. désactive tous les mods (aucun n'est supprimé : ils restent dans %2) ;")
                                             .arg(paths::backupsDir(f.root()), paths::modsDir(f.root()))));
        QCOMPARE(question.buttons, (QStringList{"Restaurer", "Annuler"}));
        QCOMPARE(statusOf(page)->text(), QStringLiteral("État d'origine restauré : aucun mod actif."));
        const QString report = boxes.seen().at(1).text;
        // Neither path may appear, not even that of the missing image: with the box cleared, the
        // images are not looked at at all.
        QVERIFY2(!report.contains(changed.isoPath) && !report.contains(gone.isoPath), qPrintable(report));
        QCOMPARE(keyed(page, "a/toggle")->text(), QStringLiteral("[ OFF ]"));
        // The backup's name is that of the state file with a suffix, so it is found by a pattern.
        // It has to hold the bytes from before the restoration, which are otherwise gone.
        const QStringList backups = QDir(paths::backupsDir(f.root())).entryList({"mods.ini.*"}, QDir::Files);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(testsupport::readFile(paths::backupsDir(f.root()) + "/" + backups.at(0)), before);

        // Left as it was, set: both are reported.
        boxes.click(QStringLiteral("Restaurer"));
        boxes.click(QStringLiteral("OK"));
        testsupport::buttonWithText(page, QStringLiteral("Restaurer l'état d'origine…"))->click();
        // The question and the report of the second round are boxes three and four, hence the
        // report at index 3 below.
        QVERIFY(boxes.waitFor(4));
        QVERIFY(waitIdle(page));
        const QStringList lines = boxes.seen().at(3).text.split('\n');
        // A changed image and a missing one get different lines, each with the project's label,
        // its serial and the path, so that a person can tell which file to look at.
        QVERIFY2(lines.contains(QStringLiteral("⚠ ISO différente de son ajout : Changé SLUS-21187 : %1").arg(changed.isoPath)),
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains(QStringLiteral("ISO introuvable : Parti SLES-53120 : %1").arg(gone.isoPath)),
                 qPrintable(lines.join('\n')));
        // "Annuler" in the question starts nothing.
        boxes.click(QStringLiteral("Annuler"));
        testsupport::buttonWithText(page, QStringLiteral("Restaurer l'état d'origine…"))->click();
        QVERIFY(!page->isRunning());
    }

    void windowEntry()
    {
        WindowFixture f;
        f.context().catalogue = catalogue();
        const Project us = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                         QStringLiteral("États-Unis")});
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QStringList nav;
        // The bar's layout is walked instead of searching for buttons, as this gives them in the
        // order shown. Only checkable ones are pages; the bar may hold other buttons.
        auto* bar = window.findChild<QWidget*>(QStringLiteral("topBar"));
        for (int i = 0; i < bar->layout()->count(); ++i) {
            if (auto* b = qobject_cast<QPushButton*>(bar->layout()->itemAt(i)->widget()); b && b->isCheckable())
                nav << b->text();
        }
        QCOMPARE(nav, (QStringList{"Accueil", "Mes jeux", "Mods", "Paramètres"}));
        auto* stack = window.findChild<QStackedWidget*>();
        auto* page = window.findChild<ModsPage*>();
        QCOMPARE(stack->count(), 7);
        // The place of the page in the stack is fixed at the last index, 6 of 7, so adding a page
        // to the window means changing this test too.
        QCOMPARE(stack->widget(6), page);

        window.selectProject(us.id);
        window.selectGame(QStringLiteral("qvr2")); // a game without a project: the project stays current
        // Animations are turned on just for this test, since the fade can be seen only as a
        // graphics effect on the page while it lasts.
        setAnimationsEnabled(true);
        testsupport::buttonWithText(&window, QStringLiteral("Mods"))->click();
        QCOMPARE(currentPage(&window), page);
        QCOMPARE(checkedNav(&window), QStringLiteral("Mods"));
        // The effect is there right after the click and has to be gone once the fade is over; left
        // in place, it would keep the page drawing through it.
        QVERIFY(page->graphicsEffect());
        QCOMPARE(page->currentGameVersion(), QStringLiteral("SLUS-21187"));
        QVERIFY(waitIdle(page));
        QTRY_VERIFY(!page->graphicsEffect());
        QVERIFY(rowsOf(page).isEmpty());

        // Shown again: listed again, no second fade.
        QVERIFY(writeModFolder(paths::modsDir(f.root()) + "/late", enabledJson("late")));
        testsupport::buttonWithText(&window, QStringLiteral("Mods"))->click();
        QVERIFY(!page->graphicsEffect());
        QVERIFY(page->isRunning());
        // The setting is global, so it is turned off again before the next test.
        setAnimationsEnabled(false);
        QVERIFY(waitIdle(page));
        QCOMPARE(rowsOf(page).size(), 1);
        QCOMPARE(checkedNav(&window), QStringLiteral("Mods"));
    }

    // With no project there is no current serial, so the combo falls back to its first entry,
    // which is the first playable version of the catalogue.
    void emptyLibraryTakesTheFirstVersion()
    {
        WindowFixture f;
        f.context().catalogue = catalogue();
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        QCOMPARE(page->currentGameVersion(), QStringLiteral("SLUS-21187"));
    }

    // Opens the page on as many mods as the manager accepts and checks that the listing and the
    // analysis of all of them run on the worker, leaving the window free to respond.
    void sixtyFourModsStayOffTheGuiThread()
    {
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        // The limit is taken from the manager, so the test keeps covering the full number if the
        // limit changes.
        for (int i = 0; i < ModManager::kMaxMods; ++i) {
            const QByteArray id = "m" + QByteArray::number(i);
            // Textures, a disc file and a value of its own: real work, no conflict.
            const QString texture = QStringLiteral("tex/%1.png").arg(i + 1, 16, 16, QLatin1Char('0'));
            // Everything is numbered by mod so that nothing is shared. For i = 0 that is the
            // texture number 1, the address 256 and entry 0; for i = 63, the texture number 40 in
            // hexadecimal, the address 508 and entry 63. The four bytes between addresses keep the
            // values apart.
            QVERIFY(writeModFolder(mods + "/" + QString::fromLatin1(id),
                                   enabledJson(id, R"("textures": "tex", "patches": [{"address": )" +
                                                       QByteArray::number(256 + 4 * i) +
                                                       R"(, "value": 1}], "files": [{"archive": "/DATA/A.AFS", "entry": )" +
                                                       QByteArray::number(i) + R"(, "file": "a.bin"}])"),
                                   {{texture, "png"}, {QStringLiteral("a.bin"), id}}));
        }
        // The window is opened by hand, because the gate and the probe have to be in place before
        // the click that starts the first listing.
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        auto* page = window.findChild<ModsPage*>();
        // The last mod's description is read by the work, which waits there
        // once the click has returned, on a thread other than the GUI's.
        testsupport::WorkGate gate(mods + QStringLiteral("/m%1/mod.json").arg(ModManager::kMaxMods - 1));
        // Counted until the result arrives: building the 64 rows from it is the
        // GUI thread's own share.
        testsupport::GuiStallProbe probe([page] { return rowsOf(page).isEmpty(); });
        testsupport::buttonWithText(&window, QStringLiteral("Mods"))->click();
        QVERIFY(page->isRunning());
        QVERIFY2(gate.waitHeld(), qPrintable(gate.failure()));
        // While the work is held, nothing may be listed: the rows come from the finished result,
        // not one after another.
        QVERIFY(rowsOf(page).isEmpty());
        gate.release();
        // Reading and comparing this many mods may take long on a slow machine, so the wait gets a
        // limit of its own. What is tested is that the window stays free, not how fast the work
        // is.
        QVERIFY(waitIdle(page, 60000));
        probe.stop();
        QVERIFY2(probe.failure().isEmpty(), qPrintable(probe.failure()));
        QCOMPARE(rowsOf(page).size(), ModManager::kMaxMods);
        // An empty result is expected only because each mod has its own data; a shared entry or
        // address would appear here and could open a question that nothing answers.
        QCOMPARE(conflictLines(page), QStringList{QStringLiteral("Aucun conflit entre les mods actifs.")});
    }
};

// Supplies the main function with the application object that widgets need. The include after it
// is required because the class with Q_OBJECT is defined in this source file, so its generated
// code has to be compiled along with it.
QTEST_MAIN(TestModsPage)
#include "tst_modspage.moc"
