// The game page as a person meets it: the project's facts, its state and next
// action, the notes, the default focus and the layout flip at 700 px.
#include "support/uikit.h"
#include "ui/gamepage.h"
#include "ui/richtext.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/coverwidget.h"
#include "ui/elidedlabel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::labelContaining;

namespace {

QPushButton* button(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QPushButton>(root, text);
}

// Found by object name rather than caption, because the caption changes with the state of the
// project. findChild gives null when no such button exists, and the callers dereference the result
// directly.
QPushButton* mainButton(QWidget* root)
{
    return root->findChild<QPushButton*>(QStringLiteral("primary"));
}

// The text fields carry angle brackets and ampersands, so a label that parsed them as markup would
// give itself away. The edition holds a literal %1, which a later QString::arg on the assembled
// title would replace. The hash is 16 distinct digits followed by 48 times the letter e, 64 in
// all, so its shortened form cannot be mistaken for the whole.
Project project(ProjectState state)
{
    Project p;
    p.id = QStringLiteral("SLPS-25001_0123456789ab");
    p.workspace = QStringLiteral("/data/Library/Games/SLPS-25001_0123456789ab");
    p.title = QStringLiteral("Tessarok <b>x</b>&");
    p.edition = QStringLiteral("Édition %1");
    p.localTitle = QStringLiteral("テサロク <i>");
    p.serial = QStringLiteral("SLPS-25001");
    p.region = QStringLiteral("A&B");
    p.platformName = QStringLiteral("<PS2>");
    p.isoPath = QStringLiteral("/isos/<b>jeu</b>.iso");
    p.isoFileName = QStringLiteral("<b>jeu</b>.iso");
    p.sha256 = QStringLiteral("0123456789abcdef") + QString(48, QLatin1Char('e'));
    p.isoSize = 4'000'000'000;
    p.state = state;
    return p;
}

// The common starting point: the ISO is there and the other fields keep their defaults. A test
// then changes just the fields it is about.
GameMenuState menu()
{
    GameMenuState s;
    s.isoFound = true;
    return s;
}

} // namespace

// Qt Test calls init and cleanup around each test function and each data row, so a row never
// inherits the focus, size or contents left by the one before. A test fills the page with
// showProject, then reads its child widgets or sends input and counts the signals.
class TestGamePage : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    testsupport::PageFixture<GamePage> host{QSize(1100, 860)};
    // A reference to the fixture's own pointer, so it follows whatever the fixture holds at that
    // moment. Members are initialised in declaration order, so host has to stay declared above
    // these two references.
    QMainWindow*& window = host.window;
    GamePage*& page = host.page;

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { QVERIFY(host.open()); }
    void cleanup() { host.close(); }

    // The first six columns are what the page is given, the others what it must show. The state is
    // stored as an int and cast back to ProjectState by the test, so the numbers in the rows
    // depend on the order of that enum.
    void states_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("isoFound");
        QTest::addColumn<QString>("tools");
        QTest::addColumn<bool>("developer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mainEnabled");
        QTest::addColumn<bool>("addEnabled");
        QTest::addColumn<bool>("rebuildVisible");
        QTest::addColumn<QString>("stateLine");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("signal"); // 0 play, 1 decompile, -1 none
        QTest::newRow("registered") << 0 << false << false << true << "" << true << "DÉCOMPILER" << true << true
                                    << false << "● ISO vérifiée</b> — pas encore décompilée" << "DÉCOMPILER" << 1;
        QTest::newRow("interrupted") << 1 << false << false << true << "" << false << "REPRENDRE LA DÉCOMPILATION"
                                     << true << true << false << "● Décompilation interrompue</b>"
                                     << "REPRENDRE LA DÉCOMPILATION" << 1;
        QTest::newRow("decompiled") << 2 << false << false << true << "" << true << "▶  JOUER" << true << true << true
                                    << "● Prêt à jouer</b> — décompilé et vérifié" << "▶  JOUER" << 0;
        QTest::newRow("failed") << 3 << false << false << true << "" << false << "RÉESSAYER LA DÉCOMPILATION" << true
                                << true << false << "● Échec de la dernière décompilation</b>"
                                << "RÉESSAYER LA DÉCOMPILATION" << 1;
        // With the main button disabled, the default focus moves on to the button that adds an
        // ISO. In the "busy" row that one is disabled too, and the focus ends on the back button.
        QTest::newRow("running") << 2 << true << false << true << "" << true << "JEU EN COURS…" << false << true
                                 << true << "● Prêt à jouer</b>" << "AJOUTER / REMPLACER VOTRE ISO" << -1;
        QTest::newRow("busy") << 2 << false << true << true << "" << false << "▶  JOUER" << false << false << false
                              << "● Prêt à jouer</b>" << "Retour" << -1;
        QTest::newRow("ISO missing") << 2 << false << false << false << "" << false << "▶  JOUER" << false << true
                                     << false << "● Prêt à jouer</b>" << "AJOUTER / REMPLACER VOTRE ISO" << -1;
        QTest::newRow("tools missing") << 0 << false << false << true << "Outils <manquants> & co" << false
                                       << "DÉCOMPILER" << false << true << false << "● ISO vérifiée</b>"
                                       << "AJOUTER / REMPLACER VOTRE ISO" << -1;
    }
    void states()
    {
        QFETCH(int, state);
        QFETCH(bool, running);
        QFETCH(bool, busy);
        QFETCH(bool, isoFound);
        QFETCH(QString, tools);
        QFETCH(bool, developer);
        QFETCH(QString, text);
        QFETCH(bool, mainEnabled);
        QFETCH(bool, addEnabled);
        QFETCH(bool, rebuildVisible);
        QFETCH(QString, stateLine);
        QFETCH(QString, focus);
        QFETCH(int, signal);

        GameMenuState s = menu();
        s.running = running;
        s.busy = busy;
        s.isoFound = isoFound;
        s.toolsError = tools;
        s.developerMode = developer;
        page->showProject(project(ProjectState(state)), QString(), s);

        QCOMPARE(mainButton(page)->text(), text);
        QCOMPARE(mainButton(page)->isEnabled(), mainEnabled);
        QPushButton* add = button(page, QStringLiteral("AJOUTER / REMPLACER VOTRE ISO"));
        QCOMPARE(add->isEnabled(), addEnabled);
        QPushButton* rebuild = button(page, QStringLiteral("Reconstruire seulement"));
        QCOMPARE(rebuild->isVisible(), rebuildVisible);
        // isEnabled does not depend on visibility, so this also holds in the rows where the
        // rebuild button is hidden: it follows the main button in both cases.
        QCOMPARE(rebuild->isEnabled(), mainEnabled);
        QVERIFY(labelContaining(page, stateLine));
        // Compared as two booleans, so the test fails both when the note is absent for a missing
        // ISO and when it appears for one that was found.
        QCOMPARE(labelContaining(page, QStringLiteral("ISO introuvable à son emplacement")) != nullptr, !isoFound);
        if (!tools.isEmpty())
            QVERIFY(labelContaining(page, QStringLiteral("Outils &lt;manquants&gt; &amp; co")));

        page->focusDefault();
        QCOMPARE(testsupport::focusedButtonText(), focus);
        // The spies are created after the page is filled and focused, so they count just what the
        // key press below causes.
        QSignalSpy play(page, &GamePage::playRequested);
        QSignalSpy decompile(page, &GamePage::decompileRequested);
        // In the rows where the main button is enabled it also holds the focus, so Space activates
        // it. Where it is disabled the focus is on another button, which the key would press
        // instead, so none is sent and both counts must be 0.
        if (mainEnabled)
            QVERIFY(testsupport::pressKey(Qt::Key_Space));
        QCOMPARE(play.count(), signal == 0 ? 1 : 0);
        QCOMPARE(decompile.count(), signal == 1 ? 1 : 0);
        // The row name becomes part of the image name, with spaces turned into hyphens: "ISO
        // missing" gives game-ISO-missing. Renaming a row therefore renames its screenshots.
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("game-") + QString(QTest::currentDataTag()).replace(' ', '-'));
    }

    // An image that is there but cannot be read: the note says why, as plain
    // text, and nothing that needs the image can be started.
    void unreadableImageIsExplained()
    {
        // isoFound stays true here: an unreadable image is a separate case from a missing one,
        // with its own note, and the test checks that the two notes do not appear together.
        GameMenuState s = menu();
        s.isoUnreadable = QStringLiteral("permissions insuffisantes : accès au dossier /jeux/<b>x</b> non autorisé");
        page->showProject(project(ProjectState::Decompiled), QString(), s);
        QVERIFY(labelContaining(page, QStringLiteral("ISO illisible à son emplacement. Le fichier ne peut pas être lu "
                                                     "(permissions insuffisantes : accès au dossier /jeux/&lt;b&gt;x&lt;/b&gt; "
                                                     "non autorisé).")));
        QVERIFY(!labelContaining(page, QStringLiteral("ISO introuvable")));
        QVERIFY(!mainButton(page)->isEnabled());
        QVERIFY(button(page, QStringLiteral("AJOUTER / REMPLACER VOTRE ISO"))->isEnabled());
    }

    void factsAndInformationLine()
    {
        GameMenuState s = menu();
        s.modifiedSources = {QStringLiteral("a.c"), QStringLiteral("b.c"), QStringLiteral("c.c")};
        const Project p = project(ProjectState::Decompiled);
        page->showProject(p, QString(), s);
        // The line is recognised by its separator. The pointer is used again after the second
        // showProject, so the page has to update this label in place rather than create a new one.
        QLabel* info = labelContaining(page, QStringLiteral("&nbsp;·&nbsp;"));
        QVERIFY(info);
        QCOMPARE(info->text(), QStringLiteral("<span>&lt;PS2&gt;</span> &nbsp;·&nbsp; <b>A&amp;B</b> &nbsp;·&nbsp; "
                                              "SLPS-25001 &nbsp;·&nbsp; テサロク &lt;i&gt;"));
        auto* title = page->findChild<QLabel*>(QStringLiteral("gameTitle"));
        // This label is plain text, so the title is expected unescaped, unlike in the information
        // line. The %1 of the edition must come through untouched.
        QCOMPARE(title->text(), QStringLiteral("Tessarok <b>x</b>& — Édition %1"));
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QVERIFY(labelContaining(page, QStringLiteral("✎ 3 fichier(s) source modifié(s)")));
        auto* sha = page->findChild<ElidedLabel*>(QStringLiteral("mono"));
        QCOMPARE(sha->toolTip(), plainToolTip(p.sha256));
        // The 64 digits are cut to the first 16 plus an ellipsis, while the tooltip keeps them
        // whole. Once showTechnicalInfo is set further down, the same label shows the full hash.
        QCOMPARE(sha->text(), QStringLiteral("0123456789abcdef…"));
        bool isoShown = false;
        for (ElidedLabel* e : page->findChildren<ElidedLabel*>())
            isoShown = isoShown || e->toolTip() == plainToolTip(p.isoPath);
        QVERIFY(isoShown);

        // The same project without its optional texts: the information line must drop the last
        // separator along with the local title, and the title must drop the dash along with the
        // edition.
        Project bare = p;
        bare.localTitle.clear();
        bare.edition.clear();
        s.modifiedSources.clear();
        s.showTechnicalInfo = true;
        page->showProject(bare, QString(), s);
        QCOMPARE(info->text(), QStringLiteral("<span>&lt;PS2&gt;</span> &nbsp;·&nbsp; <b>A&amp;B</b> &nbsp;·&nbsp; "
                                              "SLPS-25001 "));
        QCOMPARE(title->text(), QStringLiteral("Tessarok <b>x</b>&"));
        QCOMPARE(sha->text(), p.sha256);
        // No note at all: the notes label is hidden.
        for (QLabel* l : page->findChildren<QLabel*>(QStringLiteral("muted"))) {
            // Other labels share the "muted" name and may stay visible; the text format is what
            // singles out the notes label.
            if (l->textFormat() == Qt::RichText)
                QVERIFY(!l->isVisible());
        }
    }

    void layoutFlipsAt700()
    {
        page->showProject(project(ProjectState::Registered), QString(), menu());
        // The direction belongs to the layout of the widget that holds the cover, not to the
        // page's own layout. The cast gives null if that layout is no longer a box layout.
        auto* box = qobject_cast<QBoxLayout*>(page->findChild<CoverWidget*>()->parentWidget()->layout());
        QVERIFY(box);
        // The two widths sit on either side of the limit: 699 stacks the cover above the rest and
        // caps it at 220 px, 700 puts them side by side with a cap of 380. The resize may reach
        // the page later, hence the wait for its width before the layout is read.
        window->resize(699, 800);
        QTRY_COMPARE(page->width(), 699);
        QCOMPARE(box->direction(), QBoxLayout::TopToBottom);
        QCOMPARE(page->findChild<CoverWidget*>()->maximumWidth(), 220);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("game-narrow"));
        window->resize(700, 800);
        QTRY_COMPARE(page->width(), 700);
        QCOMPARE(box->direction(), QBoxLayout::LeftToRight);
        QCOMPARE(page->findChild<CoverWidget*>()->maximumWidth(), 380);
    }

    void buttonsAndKeys()
    {
        page->showProject(project(ProjectState::Decompiled), QString(), menu());
        QSignalSpy back(page, &GamePage::back);
        QSignalSpy cover(page, &GamePage::changeCoverRequested);
        QSignalSpy library(page, &GamePage::libraryRequested);
        QSignalSpy folder(page, &GamePage::openFolderRequested);
        QSignalSpy add(page, &GamePage::addIsoRequested);
        button(page, QStringLiteral("Changer la jaquette"))->click();
        button(page, QStringLiteral("Mes jeux"))->click();
        button(page, QStringLiteral("Ouvrir le dossier"))->click();
        button(page, QStringLiteral("AJOUTER / REMPLACER VOTRE ISO"))->click();
        QCOMPARE(cover.count() + library.count() + folder.count() + add.count(), 4);
        // Escape is sent as a key press, so the focus is first put on a widget of the page, from
        // which the key can reach the page's handling.
        page->focusDefault();
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(back.count(), 1);
        // The card on this page is a picture, not a button.
        QCOMPARE(page->findChild<CoverWidget*>()->focusPolicy(), Qt::NoFocus);
    }

    void screenshotWithACover()
    {
        QImage image(600, 850, QImage::Format_RGB32);
        image.fill(QColor(150, 60, 40));
        const QString path = dir.filePath(QStringLiteral("cover.png"));
        // Checked here so that a failed write is reported as such, and not as a screenshot that
        // lacks its cover. The temporary folder is a member, so the file outlives the page that
        // shows it.
        QVERIFY(image.save(path));
        GameMenuState s = menu();
        s.modifiedSources = {QStringLiteral("a.c")};
        page->showProject(project(ProjectState::Decompiled), path, s);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("game-cover"));
    }
};

// The test class is declared in a source file, so its moc output has to be included below, after
// the class. Qt Test finds the private slots through that meta-object.
QTEST_MAIN(TestGamePage)
#include "tst_gamepage.moc"
