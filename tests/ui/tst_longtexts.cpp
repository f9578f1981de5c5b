// The longest texts the formats allow, with and without spaces, in the boxes
// and tooltips that quote them, on the screen the test is given (1366 x 768 at
// 100 %, 1920 x 1080 at 150 % and 200 %: see screens.cmake): every box inside
// the work area with its buttons whole (the test kit checks each box as it
// answers it), a text too tall for the screen scrolling inside its box, and a
// tooltip of a long path wrapped inside the screen. The boxes and tooltips are
// kept as screenshots: <name>-<theme>.png.
#include "core/paths.h"
#include "mods/modmanager.h"
#include "support/files.h"
#include "support/longtexts.h"
#include "support/modfixture.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/elidedlabel.h"
#include "ui/homepage.h"
#include "ui/librarypage.h"
#include "ui/mainwindow.h"
#include "ui/modspage.h"
#include "ui/richtext.h"
#include "ui/screenfit.h"
#include "ui/settingspage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolTip>
#include <QScopeGuard>
#include <QListWidget>
#include <QtTest>

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::WindowFixture;
using testsupport::ofBytes;
using testsupport::ofCharacters;
using testsupport::modJson;
using testsupport::openMods;
using testsupport::waitIdle;
using testsupport::writeModFolder;

namespace {

// Words apart, and one word: no blank, no hyphen, nothing a line may break at.
const QString kSpaced = QStringLiteral("Vitesse de déplacement améliorée pour tous les personnages jouables ");
const QString kJoined = QStringLiteral("Caméra_libre_et_distance_de_vue_étendue_version_longue_du_nom_");

// The path of an image under a fixture, 570 characters, its file's name 212,
// ending in "numéro " and `number` (and ".iso"), the words apart as the seed's are.
QString longImage(const WindowFixture& f, const QString& seed, const QString& number)
{
    const bool spaces = seed.contains(QLatin1Char(' '));
    const QChar gap = spaces ? QLatin1Char(' ') : QLatin1Char('_');
    const QString end = gap + QStringLiteral("numéro") + gap + number;
    const QString name = ofCharacters(seed, 212 - int(end.size()) - 4, spaces) + end + QStringLiteral(".iso");
    return testsupport::folderFor(f.root(), int(name.size()), 570, spaces) + QLatin1Char('/') + name;
}

// A folder mod of that id and name replacing entry 3 of /DATA/MENU.AFS with
// these bytes, switched on.
bool discFileMod(const QString& mods, const QByteArray& id, const QString& name, const QByteArray& bytes)
{
    return writeModFolder(mods + QLatin1Char('/') + QString::fromLatin1(id),
                          modJson(id, name.toUtf8(),
                                  R"("enabled_by_default": true, "files": [{"archive": "/DATA/MENU.AFS", "entry": 3, "file": "m.bin"}])"),
                          {{QStringLiteral("m.bin"), bytes}});
}

} // namespace

class TestLongTexts : public QObject {
    Q_OBJECT

    // Screenshots of the next box over the window, under that name; what went
    // wrong lands in `error`.
    static void shootNext(testsupport::ModalBoxes& boxes, QWidget* window, const QString& name, QString& error)
    {
        boxes.lookAtNext([window, name, &error](QWidget* box) {
            error = testsupport::screenshotWithBoxInBothThemes(window, box, name);
        });
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { testsupport::failOnCrossThreadWarnings(); }

    // Boxes of every shape through the question every part of the interface
    // asks: a short one keeps its compact look, its buttons on one line; long
    // button texts wrap and stay side by side; a text too tall for the screen
    // scrolls inside the box; a word longer than the box breaks anywhere. In
    // every shape Return still takes the default, rejecting button.
    void questionsOfEveryShape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("reject");
        QTest::addColumn<bool>("wraps");
        QTest::addColumn<bool>("scrolls");
        const QString longAccept = QStringLiteral("Garder les deux (") + ofBytes(kSpaced, 127) + QStringLiteral(" gagne)");
        const QString longReject = QStringLiteral("Désactiver « ") + ofBytes(kJoined, 127) + QStringLiteral(" »");
        QTest::newRow("short") << QStringLiteral("Retirer « Jeu » de la bibliothèque ?") << QStringLiteral("Retirer")
                               << QStringLiteral("Annuler") << false << false;
        QTest::newRow("long buttons") << QStringLiteral("Garder les deux ?") << longAccept << longReject << true << false;
        QTest::newRow("a long and a short button")
            << QStringLiteral("Garder les deux ?") << QStringLiteral("Garder les deux (") + ofBytes(kJoined, 127) +
                                                          QStringLiteral(" gagne)")
            << QStringLiteral("Annuler") << true << false;
        QStringList lines;
        for (int i = 0; i < 120; ++i)
            lines << QStringLiteral("Ligne %1 : ").arg(i) + ofCharacters(kSpaced, 90);
        QTest::newRow("taller than the screen") << lines.join(QLatin1Char('\n')) << QStringLiteral("Continuer")
                                                << QStringLiteral("Annuler") << false << true;
        QTest::newRow("a word of 570 characters") << ofCharacters(kJoined, 570) << QStringLiteral("Continuer")
                                                  << QStringLiteral("Annuler") << false << false;
    }
    void questionsOfEveryShape()
    {
        QFETCH(QString, text);
        QFETCH(QString, accept);
        QFETCH(QString, reject);
        QFETCH(bool, wraps);
        QFETCH(bool, scrolls);
        // As large as the screen: the screenshot shows the box whole over it.
        QMainWindow window;
        window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QVERIFY(testsupport::showAndActivate(&window));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        testsupport::ModalBoxes boxes;
        QString shot;
        bool looked = false;
        boxes.lookAtNext([&](QWidget* box) {
            looked = true;
            const auto buttons = box->findChildren<WrappingButton*>();
            QCOMPARE(buttons.size(), 2);
            // Side by side, on one row.
            const QRect first = buttons.at(0)->geometry();
            const QRect second = buttons.at(1)->geometry();
            QVERIFY(first.top() < second.bottom() && second.top() < first.bottom());
            QVERIFY(first.right() < second.left() || second.right() < first.left());
            bool wrapped = false;
            for (const WrappingButton* b : buttons)
                wrapped = wrapped || b->shownText().contains(QLatin1Char('\n'));
            QCOMPARE(wrapped, wraps);
            auto* view = box->findChild<QTextEdit*>();
            QVERIFY(view);
            QCOMPARE(view->verticalScrollBar()->isVisible(), scrolls);
            if (tag == QLatin1String("short"))
                QVERIFY2(box->width() <= 500, qPrintable(QString::number(box->width())));
            // Centred over the window at the size it was given.
            const QPoint off = box->frameGeometry().center() - window.frameGeometry().center();
            QVERIFY2(qAbs(off.x()) <= 2 && qAbs(off.y()) <= 2,
                     qPrintable(QStringLiteral("%1, %2 off the centre").arg(off.x()).arg(off.y())));
            // The focus where the toolkit's box puts it, on the default button.
            QCOMPARE(box->focusWidget(), testsupport::buttonWithText(box, literalButtonText(reject)));
            shot = testsupport::screenshotWithBoxInBothThemes(&window, box, QStringLiteral("question-") + tag);
            // The theme changed twice for the screenshots; the toolkit's row of
            // buttons hides and shows its buttons as it restyles them, which
            // takes the focus off the default.
            testsupport::buttonWithText(box, literalButtonText(reject))->setFocus();
        });
        boxes.press(Qt::Key_Return);
        QVERIFY(!askConfirmation(&window, QStringLiteral("Conflit critique"), text, accept, reject));
        QVERIFY(looked);
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen().at(0).buttons, (QStringList{accept, reject}));
        QCOMPARE(boxes.seen().at(0).text, text);
        QCOMPARE(boxes.seen().at(0).answer, reject);
    }

    // Over a small window in a corner of the screen, a box centred over it
    // would stand out past the screen's edges: it is moved in as little as
    // that takes, and stays over the window's side of the screen.
    void aBoxOverAWindowInACorner_data()
    {
        QTest::addColumn<int>("corner"); // 0 top left, 1 top right, 2 bottom right, 3 bottom left
        QTest::newRow("top left") << 0;
        QTest::newRow("top right") << 1;
        QTest::newRow("bottom right") << 2;
        QTest::newRow("bottom left") << 3;
    }
    void aBoxOverAWindowInACorner()
    {
        QFETCH(int, corner);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QMainWindow window;
        window.resize(240, 100);
        QVERIFY(testsupport::showAndActivate(&window));
        const QSize frame = window.frameGeometry().size();
        const bool right = corner == 1 || corner == 2;
        const bool bottom = corner >= 2;
        window.move(right ? area.right() + 1 - frame.width() : area.left(),
                    bottom ? area.bottom() + 1 - frame.height() : area.top());
        QTRY_VERIFY(area.contains(window.frameGeometry()));
        testsupport::ModalBoxes boxes; // fails the test if the box is not inside the work area
        QRect shown;
        boxes.lookAtNext([&](QWidget* box) { shown = box->frameGeometry(); });
        boxes.press(Qt::Key_Escape);
        askConfirmation(&window, QStringLiteral("Conflit critique"),
                        QStringLiteral("Garder les deux versions de ") + ofCharacters(kSpaced, 300) + QStringLiteral(" ?"),
                        QStringLiteral("Garder"), QStringLiteral("Annuler"));
        QCOMPARE(boxes.seen().size(), 1);
        const QString where = QStringLiteral("the box at %1, %2, %3 x %4 in %5 x %6")
                                  .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                  .arg(area.width()).arg(area.height());
        QVERIFY2(shown.width() > frame.width() && shown.height() > frame.height() && area.contains(shown),
                 qPrintable(where));
        // Against the edges it would have stood out of, within the pixel a
        // scaled screen rounds.
        const QRect usable = usableArea(QGuiApplication::primaryScreen());
        QVERIFY2(qAbs(right ? shown.right() - usable.right() : shown.left() - usable.left()) <= 1 &&
                     qAbs(bottom ? shown.bottom() - usable.bottom() : shown.top() - usable.top()) <= 1,
                 qPrintable(where));
    }

    // The question of a critical conflict between two long names with spaces,
    // and between names of 127 bytes without one, over the mods page.
    void criticalConflict_data()
    {
        QTest::addColumn<QString>("winner");
        QTest::addColumn<QString>("loser");
        QTest::newRow("names with spaces")
            << QStringLiteral("Vitesse de déplacement améliorée pour tous les personnages jouables")
            << QStringLiteral("Caméra libre et distance de vue étendue (version longue du nom)");
        QTest::newRow("names of one word") << ofBytes(kJoined, 127) << ofBytes(QStringLiteral("Vitessedéplacement"), 127);
    }
    void criticalConflict()
    {
        QFETCH(QString, winner);
        QFETCH(QString, loser);
        WindowFixture f;
        const QString mods = paths::modsDir(f.root());
        const QByteArray first = ofCharacters(QStringLiteral("a.vitesse-de-deplacement_"), 64).toLatin1();
        const QByteArray second = ofCharacters(QStringLiteral("b.camera-libre_"), 64).toLatin1();
        QVERIFY(discFileMod(mods, first, winner, "AAAA"));
        QVERIFY(discFileMod(mods, second, loser, "BBBB"));
        MainWindow window(f.context(), nullptr, nullptr);
        testsupport::ModalBoxes boxes;
        QString shot;
        shootNext(boxes, &window, QStringLiteral("conflict-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
                  shot);
        boxes.escape();
        QVERIFY(testsupport::showAndActivate(&window));
        testsupport::buttonWithText(&window, QStringLiteral("Mods"))->click();
        QVERIFY(boxes.waitFor(1));
        QVERIFY(waitIdle(window.findChild<ModsPage*>()));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
        const testsupport::ModalBox& box = boxes.seen().at(0);
        QCOMPARE(box.title, QStringLiteral("Conflit critique"));
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Garder les deux (%1 gagne)").arg(winner),
                                           QStringLiteral("Désactiver « %1 »").arg(loser)}));
        QCOMPARE(box.answer, QStringLiteral("Escape"));
    }

    // The result of a return to the original state that found two changed
    // discs, each named by its path of 570 characters.
    void restoreWithTwoChangedDiscs_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::newRow("paths with spaces") << kSpaced;
        QTest::newRow("paths without spaces") << kJoined;
    }
    void restoreWithTwoChangedDiscs()
    {
        QFETCH(QString, seed);
        WindowFixture f;
        testsupport::ProjectSpec one(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"),
                                     QStringLiteral("Un"));
        one.isoPath = longImage(f, seed, QStringLiteral("un"));
        testsupport::ProjectSpec two(QStringLiteral("SLES-53120"), QStringLiteral("qvr1"), QStringLiteral("Europe"),
                                     QStringLiteral("Deux"));
        two.isoPath = longImage(f, seed, QStringLiteral("deux"));
        const Project a = f.addProject(one);
        const Project b = f.addProject(two);
        QCOMPARE(a.isoPath.size(), 570);
        QCOMPARE(QFileInfo(b.isoPath).fileName().size(), 212);
        for (const QString& image : {a.isoPath, b.isoPath})
            QVERIFY(testsupport::writeFile(image, "changed since it was added"));
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::ModalBoxes boxes;
        boxes.click(QStringLiteral("Restaurer")); // the check is ticked: the digests are computed
        QString shot;
        shootNext(boxes, &window, QStringLiteral("restore-question"), shot);
        QString resultShot;
        shootNext(boxes, &window, QStringLiteral("restore-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
                  resultShot);
        boxes.click(QStringLiteral("OK"));
        testsupport::buttonWithText(page, QStringLiteral("Restaurer l'état d'origine…"))->click();
        QVERIFY(boxes.waitFor(2));
        QVERIFY(waitIdle(page));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
        QVERIFY2(resultShot.isEmpty(), qPrintable(resultShot));
        const QStringList lines = boxes.seen().at(1).text.split(QLatin1Char('\n'));
        for (const Project& p : {a, b})
            QVERIFY2(lines.contains(QStringLiteral("⚠ ISO différente de son ajout : %1 %2 : %3")
                                        .arg(p.title, p.serial, p.isoPath)),
                     qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // The warning for a secret chord of 64 "W", the most the field takes.
    void secretChordOfSixtyFourW()
    {
        testsupport::ChordWindow w;
        QVERIFY(w.field);
        testsupport::ModalBoxes boxes;
        QString shot;
        shootNext(boxes, &w.window, QStringLiteral("secret-chord"), shot);
        boxes.click(QStringLiteral("OK"));
        QVERIFY(testsupport::typeText(QString(64, QLatin1Char('W'))));
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QVERIFY(boxes.waitFor(1));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("Raccourci secret"));
        QVERIFY(boxes.seen().at(0).text.startsWith(QStringLiteral("« %1 » n'est pas").arg(QString(64, QLatin1Char('W')))));
    }

    // The mods page's boxes that quote a name or a file name written as one
    // word: an archive name refused for its length, a mod of a 127-byte name
    // added, and the question before an archive mod of a 200-byte name goes.
    void modBoxesWithANameOfOneWord_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("refused file name") << QStringLiteral("refused");
        QTest::newRow("added") << QStringLiteral("added");
        QTest::newRow("remove") << QStringLiteral("remove");
    }
    void modBoxesWithANameOfOneWord()
    {
        QFETCH(QString, box);
        WindowFixture f;
        QTemporaryDir outside;
        const QString name = ofBytes(kJoined, 127);
        const QByteArray id = ofCharacters(QStringLiteral("refonte.complete-des_menus"), 64).toLatin1();
        const QString archiveName = ofBytes(QStringLiteral("Zz_") + kJoined, box == QLatin1String("refused") ? 246 : 196) +
                                    QStringLiteral(".zip");
        const QString archive = outside.path() + QLatin1Char('/') + archiveName;
        QString error;
        QVERIFY2(testsupport::writeZip(archive, {{"mod.json", modJson(id, name.toUtf8(), QByteArray())}}, &error),
                 qPrintable(error));
        if (box == QLatin1String("remove"))
            QVERIFY(ModManager(f.root(), paths::backupsDir(f.root())).importArchive(archive).ok);
        MainWindow window(f.context(), nullptr, nullptr);
        ModsPage* page = openMods(window);
        QVERIFY(page);
        testsupport::QueuedFileDialogs dialogs;
        testsupport::ModalBoxes boxes;
        QString shot;
        shootNext(boxes, &window, QStringLiteral("mods-") + box, shot);
        QString expected;
        if (box == QLatin1String("remove")) {
            boxes.click(QStringLiteral("Annuler"));
            testsupport::buttonWithText(page, QStringLiteral("Retirer le mod (.zip)…"))->click();
            expected = QStringLiteral("Retirer « %1 » du dossier des mods ?\n\n%2/%3")
                           .arg(name, paths::modsDir(f.root()), archiveName);
        } else {
            dialogs.answerFile(archive);
            boxes.click(QStringLiteral("OK"));
            testsupport::buttonWithText(page, QStringLiteral("Importer une archive (.zip)…"))->click();
            expected = box == QLatin1String("refused")
                           ? QStringLiteral("Nom de fichier refusé (un nom en .zip sans caractère réservé est attendu) : ") +
                                 archiveName
                           : QStringLiteral("Mod ajouté et activé : ") + name;
        }
        QVERIFY(boxes.waitFor(1));
        QVERIFY(waitIdle(page));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
        QVERIFY2(boxes.seen().at(0).text.startsWith(expected), qPrintable(boxes.seen().at(0).text));
    }

    // A box whose details are shown by their button grows, and still lies
    // inside the work area, its text scrolling for the room they take: a
    // message of many lines, a log's path and the log's tail.
    void detailsShownStayInsideTheScreen()
    {
        QMainWindow window;
        window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QVERIFY(testsupport::showAndActivate(&window));
        QStringList tail;
        for (int i = 0; i < 60; ++i)
            tail << QStringLiteral("[runner] ligne %1 : ").arg(i) + ofCharacters(kJoined, 100);
        testsupport::ModalBoxes boxes;
        QStringList faults;
        QString shot;
        boxes.lookAtNext([&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            QVERIFY(message);
            const int before = box->height();
            for (QAbstractButton* b : message->buttons()) {
                if (message->buttonRole(b) == QMessageBox::ActionRole)
                    b->click();
            }
            QTRY_VERIFY(box->height() > before);
            // The toolkit sizes the box first, the fit follows.
            const bool fitted = QTest::qWaitFor([box] { return testsupport::boxFitFaults(box).isEmpty(); }, 2000);
            faults = fitted ? QStringList() : testsupport::boxFitFaults(box);
            shot = testsupport::screenshotWithBoxInBothThemes(&window, box, QStringLiteral("details"));
        });
        boxes.click(QStringLiteral("OK"));
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("Le jeu s'est terminé avec le code %1.").arg(i);
        showMessage(&window, QMessageBox::Warning, QStringLiteral("Le jeu s'est arrêté"), lines.join(QLatin1Char('\n')),
                    QStringLiteral("Journal : ") + ofCharacters(kJoined, 570), tail.join(QLatin1Char('\n')));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));
        QCOMPARE(boxes.seen().size(), 1);
    }

    // A digest's tooltip is one line where the screen has the room for it, at
    // every interface scale and in a larger desktop font as in the usual one:
    // the game page's "SHA-256", the home page's status line that names it,
    // and the folder of a library entry.
    void aDigestsToolTipIsOneLine_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("the usual font") << 0;
        QTest::newRow("a font of 11 points") << 11;
    }
    void aDigestsToolTipIsOneLine()
    {
        QFETCH(int, points);
        const QFont usual = QToolTip::font();
        const auto restore = qScopeGuard([usual] { QToolTip::setFont(usual); });
        if (points > 0) {
            QFont larger = usual;
            larger.setPointSize(points);
            QToolTip::setFont(larger);
        }
        WindowFixture f;
        const Project p = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                        QStringLiteral("États-Unis"), QStringLiteral("Quorvane: Tessarok")});
        f.context().settings.setValue(QStringLiteral("interface/showTechnicalInfo"), true);
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        // The height of a tooltip of one line.
        QWidget probe(&window);
        probe.setGeometry(0, 0, 40, 40);
        probe.setToolTip(plainToolTip(QStringLiteral("SHA-256")));
        probe.show();
        QLabel* tip = testsupport::showToolTipOf(&probe);
        QVERIFY(tip);
        const int oneLine = tip->height();
        QToolTip::hideText();
        const auto oneLineOf = [&](QLabel* shown, const QString& text, const QString& what) {
            QVERIFY2(shown, qPrintable(what));
            QCOMPARE(testsupport::toolTipShownText(shown), text);
            QVERIFY2(testsupport::toolTipFaults(shown).isEmpty(), qPrintable(testsupport::toolTipFaults(shown).join("; ")));
            QVERIFY2(shown->height() == oneLine,
                     qPrintable(QStringLiteral("%1: its tooltip is %2 px high, one line is %3 (%4 px wide)")
                                    .arg(what)
                                    .arg(shown->height())
                                    .arg(oneLine)
                                    .arg(shown->width())));
            const QString shot = testsupport::screenshotWithBoxInBothThemes(
                &window, shown,
                QStringLiteral("tooltip-%1-%2").arg(what, QString::fromLatin1(QTest::currentDataTag())).remove('\'').replace(' ', '-'));
            QVERIFY2(shot.isEmpty(), qPrintable(shot));
            QToolTip::hideText();
        };

        window.showHome();
        auto* status = window.findChild<HomePage*>()->findChild<ElidedLabel*>(QStringLiteral("hashValue"));
        QVERIFY(status && status->isVisible());
        oneLineOf(testsupport::showToolTipOf(status), QStringLiteral("SHA-256 ") + p.sha256,
                  QStringLiteral("the home page's status line"));
        if (QTest::currentTestFailed())
            return;

        window.selectProject(p.id);
        window.showProjectOrHome();
        QTRY_VERIFY(!testsupport::currentPage(&window)->graphicsEffect());
        ElidedLabel* digest = nullptr;
        for (ElidedLabel* e : window.findChildren<ElidedLabel*>())
            if (e->isVisible() && e->toolTip() == plainToolTip(p.sha256))
                digest = e;
        QVERIFY(digest);
        oneLineOf(testsupport::showToolTipOf(digest), p.sha256, QStringLiteral("the game page's SHA-256"));
        if (QTest::currentTestFailed())
            return;

        window.showLibrary();
        auto* list = window.findChild<LibraryPage*>()->findChild<QListWidget*>();
        QTRY_COMPARE(list->count(), 1);
        oneLineOf(testsupport::showToolTipOf(list->viewport(), list->visualItemRect(list->item(0)).center()),
                  p.workspace, QStringLiteral("the library entry"));
    }

    // A tooltip of a path of 570 characters, behind the game page's shortened
    // "ISO", wraps inside the screen and shows the whole path; two paths that
    // differ near their end are told apart. A digest, which fits a tooltip's
    // line, stays on one.
    void longToolTips_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::newRow("a path with spaces") << kSpaced;
        QTest::newRow("a path without spaces") << kJoined;
    }
    void longToolTips()
    {
        QFETCH(QString, seed);
        WindowFixture f;
        testsupport::ProjectSpec spec(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis"));
        spec.isoPath = longImage(f, seed, QStringLiteral("deux"));
        const Project p = f.addProject(spec);
        QCOMPARE(p.isoPath.size(), 570);
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        window.selectProject(p.id);
        window.showProjectOrHome();
        // The settings' animations are on: the page fades in first.
        QTRY_VERIFY(!testsupport::currentPage(&window)->graphicsEffect());
        ElidedLabel* iso = nullptr;
        ElidedLabel* digest = nullptr;
        for (ElidedLabel* e : window.findChildren<ElidedLabel*>()) {
            if (!e->isVisible())
                continue;
            if (e->toolTip() == plainToolTip(p.isoPath))
                iso = e;
            if (e->toolTip() == plainToolTip(p.sha256))
                digest = e;
        }
        QVERIFY(iso && digest);
        QVERIFY(iso->text().contains(QStringLiteral("…")));

        QLabel* tip = testsupport::showToolTipOf(iso);
        QVERIFY(tip);
        const QStringList faults = testsupport::toolTipFaults(tip);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(testsupport::toolTipShownText(tip), p.isoPath);
        QVERIFY(tip->height() > 3 * tip->fontMetrics().lineSpacing());
        const QString shot = testsupport::screenshotWithBoxInBothThemes(
            &window, tip, QStringLiteral("tooltip-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY2(shot.isEmpty(), qPrintable(shot));

        QLabel* digestTip = testsupport::showToolTipOf(digest);
        QVERIFY(digestTip);
        QVERIFY(testsupport::toolTipFaults(digestTip).isEmpty());
        QCOMPARE(testsupport::toolTipShownText(digestTip), p.sha256);
        QVERIFY(digestTip->width() > digestTip->fontMetrics().horizontalAdvance(p.sha256));
    }
};

QTEST_MAIN(TestLongTexts)
#include "tst_longtexts.moc"
