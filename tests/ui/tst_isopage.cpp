// The ISO page as a person meets it: a report from a real inspection, its facts,
// checks and verdict, the buttons the verdict allows, and the hashing progress.
#include "core/catalogue.h"
#include "disc/imagecheck.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/uikit.h"
#include "ui/isopage.h"
#include "ui/richtext.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/elidedlabel.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvrl;
using qvrl::ui::IsoPage;

namespace {

// Drives IsoPage through its public calls and checks what its child widgets show and which signals
// it emits. The helpers here find those widgets by text, object name or grid position, so the
// tests depend on the page's French captions and on names such as "muted" and "verdictOk". The
// usual path is beginInspection(), then setHashProgress() or showReport(), then reads through the
// helpers and a key press watched by signal spies. Most reports come from sampleReport(); the last
// test feeds the page with what IsoInspector makes of files written to disk. Each test function
// and data row runs between init() and cleanup(), which open and close the shared fixture.
QPushButton* button(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QPushButton>(root, text);
}

// The value shown beside a caption of the facts grid.
QLabel* fact(QWidget* root, const QString& caption)
{
    // A caption is a label named "muted" with exactly this text, accents included. The value is
    // whatever sits in column 1 of the caption's row in the parent's grid, so the page has to keep
    // captions and values in one QGridLayout.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->objectName() != QLatin1String("muted") || label->text() != caption)
            continue;
        auto* grid = qobject_cast<QGridLayout*>(label->parentWidget()->layout());
        if (!grid)
            continue;
        const int index = grid->indexOf(label);
        int row = 0, column = 0, rs = 0, cs = 0;
        grid->getItemPosition(index, &row, &column, &rs, &cs);
        if (QLayoutItem* item = grid->itemAtPosition(row, 1))
            return qobject_cast<QLabel*>(item->widget());
    }
    // Null means that no caption matched. The tests dereference the result directly, so a renamed
    // caption on the page has to be renamed here too.
    return nullptr;
}

// Returns the object name of the first frame whose name starts with "verdict", or an empty string
// if there is none. The name carries the state: verdictOk, verdictWarn or verdictBad.
QString verdictFrame(QWidget* root)
{
    for (QFrame* frame : root->findChildren<QFrame*>()) {
        if (frame->objectName().startsWith(QLatin1String("verdict")))
            return frame->objectName();
    }
    return QString();
}

// The first label inside the verdict frame, which holds the message and the notes added after it;
// null without such a frame.
QLabel* verdictLabel(QWidget* root)
{
    for (QFrame* frame : root->findChildren<QFrame*>()) {
        if (frame->objectName().startsWith(QLatin1String("verdict")))
            return frame->findChild<QLabel*>();
    }
    return nullptr;
}

// The rich texts of the check lines, in order.
QStringList checkLines(QWidget* root)
{
    QStringList lines;
    // Check lines are recognised by the markup between mark and name, not by an object name. Rows
    // of an earlier report would be counted for as long as they are children of the page, so the
    // page must detach or delete them at once when it shows a new report.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text().contains(QLatin1String("&nbsp;&nbsp;<b>")))
            lines << label->text();
    }
    return lines;
}

// A report with one check of each status and with markup characters in the path, title, check
// name, detail and message, so that a missing escape shows up in the comparisons. The caller picks
// the verdict freely; the checks do not have to agree with it.
IsoReport sampleReport(IsoVerdict verdict)
{
    IsoReport r;
    r.path = QStringLiteral("/home/u/<b>jeux</b>/Tessarok & co.iso");
    r.fileName = QStringLiteral("Tessarok & co.iso");
    // More than 32 bits can hold, so a size narrowed on its way to the page would show.
    r.size = 4'700'000'000;
    r.format = 1;
    r.platformName = QStringLiteral("PlayStation 2");
    r.title = QStringLiteral("Tessarok <i>");
    r.localTitle = QStringLiteral("テサロク");
    r.region = QStringLiteral("Japon");
    r.videoMode = QStringLiteral("NTSC");
    r.serial = QStringLiteral("SLPS-25001");
    r.sha256 = QString(64, QLatin1Char('a'));
    r.addCheck("format", QStringLiteral("Format <reconnu>"), IsoCheckStatus::Passed, QStringLiteral("ISO 9660"));
    r.addCheck("system", QStringLiteral("SYSTEM.CNF"), IsoCheckStatus::Warning, QStringLiteral("VMODE & co"));
    // An empty detail: the line must end right after the name.
    r.addCheck("boot", QStringLiteral("Exécutable"), IsoCheckStatus::Failed, QString());
    r.addCheck("skip", QStringLiteral("Catalogue"), IsoCheckStatus::Skipped, QStringLiteral("rien"));
    r.verdict = verdict;
    r.message = QStringLiteral("Ligne 1 <a>\nLigne 2 & fin");
    return r;
}

} // namespace

class TestIsoPage : public QObject {
    Q_OBJECT
    testsupport::PageFixture<IsoPage> host{QSize(1000, 800)};
    // References to the fixture's own pointers, not copies, so the tests see what open() and
    // close() store there. They are declared after host because they bind to its members.
    QMainWindow*& window = host.window;
    IsoPage*& page = host.page;

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    // A failure here makes Qt Test skip the test function, so the tests can use page without
    // checking it.
    void init() { QVERIFY(host.open()); }
    void cleanup() { host.close(); }

    // Each row gives the inputs (verdict, known project, tools error) and the expected state of
    // the page. Visible and enabled are separate columns because a hidden button keeps its enabled
    // flag: DÉCOMPILER is enabled whenever the tools error is empty, even in the invalid row,
    // where it is hidden.
    void verdicts_data()
    {
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("toolsError");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("decompileVisible");
        QTest::addColumn<bool>("decompileEnabled");
        QTest::addColumn<bool>("openVisible");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("validation");
        QTest::newRow("ready, new") << int(IsoVerdict::Ready) << "" << "" << "verdictOk" << true << true << false
                                    << "DÉCOMPILER" << "Valide et pris en charge";
        QTest::newRow("ready, known") << int(IsoVerdict::Ready) << "SLPS-25001_aaaaaaaaaaaa" << "" << "verdictOk"
                                      << false << true << true << "OUVRIR CE JEU" << "Valide et pris en charge";
        QTest::newRow("ready, tools missing") << int(IsoVerdict::Ready) << "" << "Outils <absents> & co" << "verdictOk"
                                              << true << false << false << "Choisir une autre ISO"
                                              << "Valide et pris en charge";
        // The tools error "manque" is passed on purpose with a verdict other than Ready: it
        // disables the hidden button but must not appear in the text.
        QTest::newRow("unsupported") << int(IsoVerdict::Unsupported) << "" << "manque" << "verdictWarn" << false
                                     << false << false << "Choisir une autre ISO" << "Valide, non pris en charge";
        QTest::newRow("invalid") << int(IsoVerdict::Invalid) << "" << "" << "verdictBad" << false << true << false
                                 << "Choisir une autre ISO" << "Invalide";
        // Shares the red frame of an invalid image; only the validation text tells the two apart.
        QTest::newRow("cancelled") << int(IsoVerdict::Cancelled) << "" << "" << "verdictBad" << false << true << false
                                   << "Choisir une autre ISO" << "<b>Annulée</b>";
    }
    void verdicts()
    {
        QFETCH(int, verdict);
        QFETCH(QString, existing);
        QFETCH(QString, toolsError);
        QFETCH(QString, frame);
        QFETCH(bool, decompileVisible);
        QFETCH(bool, decompileEnabled);
        QFETCH(bool, openVisible);
        QFETCH(QString, focus);
        QFETCH(QString, validation);

        // Starting from the hashing state matters: it disables "Choisir une autre ISO", and the
        // check further down proves that showReport() enables it again.
        page->beginInspection(QStringLiteral("/x/y.iso"));
        page->showReport(sampleReport(IsoVerdict(verdict)), existing, false, toolsError);

        QCOMPARE(verdictFrame(page), frame);
        // Drawn as a panel in both themes: rounded corners, a 1 px border and the
        // fill of its state.
        {
            auto* drawn = page->findChild<QFrame*>(frame);
            // The frame name selects the prefix of the theme colours: verdictWarn gives "warning",
            // hence warningBg and warningBorder below.
            const QString state = frame == QLatin1String("verdictOk")     ? QStringLiteral("success")
                                  : frame == QLatin1String("verdictWarn") ? QStringLiteral("warning")
                                                                          : QStringLiteral("danger");
            for (const char* theme : {"light", "dark"}) {
                // Grabbed with what lies around it: a grab of the frame alone
                // fills its corners with its own background.
                const QImage image = testsupport::grabInTheme(window, QLatin1String(theme))
                                         .copy(QRect(drawn->mapTo(window, QPoint(0, 0)), drawn->size()));
                // colorName() is given no theme, so it is asked after the grab, once the theme of
                // this pass is in effect.
                const QColor fill(Theme::colorName(qPrintable(state + "Bg")));
                const QColor border(Theme::colorName(qPrintable(state + "Border")));
                // Three samples: x = 0 at mid-height lies on the left border, x = 6 lies past it
                // in the fill, and (1, 1) lies outside the rounded corner, where the fill must not
                // show.
                const int mid = image.height() / 2;
                const QString where = QStringLiteral("%1: edge %2, inside %3, corner %4")
                                          .arg(QLatin1String(theme), image.pixelColor(0, mid).name(),
                                               image.pixelColor(6, mid).name(), image.pixelColor(1, 1).name());
                QVERIFY2(testsupport::colourDistance(image.pixelColor(0, mid), border) <= 10, qPrintable(where));
                QVERIFY2(testsupport::colourDistance(image.pixelColor(6, mid), fill) <= 10, qPrintable(where));
                QVERIFY2(testsupport::colourDistance(image.pixelColor(1, 1), fill) > 10, qPrintable(where));
            }
            // The theme belongs to the whole application, so it is put back to dark before the
            // screenshots and the next rows.
            Theme::apply(*qApp, QStringLiteral("dark"), QString());
        }
        QPushButton* decompile = button(page, QStringLiteral("DÉCOMPILER"));
        QPushButton* open = button(page, QStringLiteral("OUVRIR CE JEU"));
        QCOMPARE(decompile->isVisible(), decompileVisible);
        QCOMPARE(decompile->isEnabled(), decompileEnabled);
        QCOMPARE(open->isVisible(), openVisible);
        // Stops the test before the next line dereferences a null focus widget.
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(qobject_cast<QPushButton*>(QApplication::focusWidget())->text(), focus);
        QVERIFY(button(page, QStringLiteral("Choisir une autre ISO"))->isEnabled());
        QVERIFY(fact(page, QStringLiteral("Validation"))->text().contains(validation));

        const QString verdictText = verdictLabel(page)->text();
        // The message keeps its two lines and shows its markup literally.
        QVERIFY2(verdictText.startsWith(QStringLiteral("Ligne 1 &lt;a&gt;<br>Ligne 2 &amp; fin")),
                 qPrintable(verdictText));
        QCOMPARE(verdictText.contains(QStringLiteral("Ce disque est déjà dans votre bibliothèque")),
                 !existing.isEmpty());
        // The tools error counts only for a Ready verdict: "Outils <absents> & co" is expected in
        // its row, "manque" in the unsupported row is not.
        const bool toolsShown = verdict == int(IsoVerdict::Ready) && !toolsError.isEmpty();
        QCOMPARE(verdictText.contains(QStringLiteral("Outils &lt;absents&gt; &amp; co")), toolsShown);
        QCOMPARE(verdictText.contains(QStringLiteral("manque")), false);

        // Return activates the focused button.
        QSignalSpy decompileSpy(page, &IsoPage::decompileRequested);
        QSignalSpy openSpy(page, &IsoPage::openExistingRequested);
        QSignalSpy anotherSpy(page, &IsoPage::chooseAnotherRequested);
        // The key sent is Space, which clicks the QPushButton that has the focus, so the signal
        // received proves both where the focus is and what that button does. The spies have to
        // exist before the key is pressed.
        QVERIFY(testsupport::pressKey(Qt::Key_Space));
        // The value() calls on the open spy return an empty string if no signal came, so that case
        // fails the comparison instead of reading past the end of the list.
        if (focus == QStringLiteral("DÉCOMPILER"))
            QCOMPARE(decompileSpy.count(), 1);
        else if (focus == QStringLiteral("OUVRIR CE JEU"))
            QCOMPARE(openSpy.value(0).value(0).toString(), existing);
        else
            QCOMPARE(anotherSpy.count(), 1);

        QVERIFY(screenshotName(frame, existing, toolsError).size() > 0);
        QVRL_VERIFY_SCREENSHOTS(window, screenshotName(frame, existing, toolsError));
    }

    void factsAreShownLiterally()
    {
        const IsoReport r = sampleReport(IsoVerdict::Ready);
        page->showReport(r, QString(), false, QString());
        // The visible text is only required not to be empty; the full path is checked in the
        // tooltip.
        QCOMPARE(fact(page, QStringLiteral("Fichier"))->text().isEmpty(), false);
        QCOMPARE(fact(page, QStringLiteral("Fichier"))->toolTip(), ui::plainToolTip(r.path));
        // 4700000000 / 1024³ = 4.377, shown as 4,38: "Go" counts in powers of 1024 here, with a
        // decimal comma.
        QCOMPARE(fact(page, QStringLiteral("Taille"))->text(), QStringLiteral("4,38 Go (4700000000 octets)"));
        QCOMPARE(fact(page, QStringLiteral("Format"))->text(), QStringLiteral("ISO 9660 (secteurs de 2048 octets)"));
        QCOMPARE(fact(page, QStringLiteral("Jeu"))->text(), QStringLiteral("Tessarok <i> (テサロク)"));
        // As plain text the label shows "<i>" as typed, without escaping. The check lines are rich
        // text and need the escapes tested below.
        QCOMPARE(fact(page, QStringLiteral("Jeu"))->textFormat(), Qt::PlainText);
        QCOMPARE(fact(page, QStringLiteral("Région"))->text(), QStringLiteral("Japon · NTSC"));
        QCOMPARE(fact(page, QStringLiteral("Serial"))->text(), QStringLiteral("SLPS-25001"));
        QCOMPARE(fact(page, QStringLiteral("SHA-256"))->toolTip(), ui::plainToolTip(r.sha256));

        // Technical information off: the passed check's detail is left out.
        QStringList lines = checkLines(page);
        // One line for each addCheck() call, in the same order, so the indexes 0 to 3 are Passed,
        // Warning, Failed and Skipped. With the flag off, only the passed check loses its detail.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].contains(QStringLiteral("<b>Format &lt;reconnu&gt;</b>")));
        QVERIFY(!lines[0].contains(QStringLiteral("ISO 9660")));
        QVERIFY(lines[0].contains(QStringLiteral("✓")));
        QVERIFY(lines[1].contains(QStringLiteral("VMODE &amp; co")));
        QVERIFY(lines[2].contains(QStringLiteral("✗")));
        QVERIFY(lines[2].endsWith(QStringLiteral("<b>Exécutable</b>")));
        QVERIFY(lines[3].contains(QStringLiteral("–")));
        QVERIFY(lines[3].contains(QStringLiteral("rien")));

        // With it on: the full path and every detail; the rows are replaced.
        IsoReport other = r;
        // One check fewer than before: 3 lines afterwards prove that the old rows went, since
        // appending would give 4 + 3 = 7.
        other.checks.removeLast();
        // Emptied fields must show their fallback text. The local title and the video mode stay
        // set, which proves that neither is shown alone: the game becomes "—" and the region plain
        // "inconnue", without "NTSC".
        other.size = 0;
        other.sha256.clear();
        other.title.clear();
        other.region.clear();
        other.serial.clear();
        other.platformName.clear();
        other.knownReferenceCopy = true;
        page->showReport(other, QString(), true, QString());
        lines = checkLines(page);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].contains(QStringLiteral("ISO 9660")));
        QCOMPARE(fact(page, QStringLiteral("Taille"))->text(), QStringLiteral("—"));
        QCOMPARE(fact(page, QStringLiteral("SHA-256"))->toolTip(), ui::plainToolTip(QStringLiteral("—")));
        QCOMPARE(fact(page, QStringLiteral("Jeu"))->text(), QStringLiteral("—"));
        QCOMPARE(fact(page, QStringLiteral("Région"))->text(), QStringLiteral("inconnue"));
        QCOMPARE(fact(page, QStringLiteral("Serial"))->text(), QStringLiteral("non disponible"));
        QCOMPARE(fact(page, QStringLiteral("Plateforme détectée"))->text(), QStringLiteral("non déterminée"));
        // The suffix comes from knownReferenceCopy and follows the normal validation text.
        QVERIFY(fact(page, QStringLiteral("Validation"))->text().endsWith(QStringLiteral(" — copie de référence connue")));
    }

    void hashProgress_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("note");
        // The ll suffix makes the product 64-bit; 4 * gib is 4294967296, beyond 32 bits. It also
        // gives the type the qint64 columns require.
        const qint64 gib = 1024ll * 1024 * 1024;
        // The note shown as long as no rate is known; a rate of 0 must leave it in place.
        const QString start = QStringLiteral("Calcul de l'empreinte SHA-256 : le fichier est lu en entier une seule "
                                             "fois (le résultat est ensuite mémorisé tant que le fichier ne change "
                                             "pas).");
        // The bar counts in thousandths: 1/4 gives 250. The time left is 3 GiB at 100 MiB/s, 3072
        // / 100 = 30.72, shown as 31 s.
        QTest::newRow("1 of 4 GiB at 100 MiB/s") << gib << 4 * gib << 100.0 * 1024 * 1024 << 250
                                                << "1,00 Go / 4,00 Go"
                                                << "Empreinte SHA-256 : 100,0 Mo/s, environ 31 s restantes";
        // A total of 0 must give an empty bar, not a division by zero. The casts are needed
        // because Qt Test checks that each value has exactly the type of its column.
        QTest::newRow("total of 0") << qint64(0) << qint64(0) << 0.0 << 0 << "0 o / 0 o" << start;
        QTest::newRow("no rate yet") << qint64(512) << qint64(2048) << 0.0 << 250 << "512 o / 2,00 Ko" << start;
    }
    void hashProgress()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(double, rate);
        QFETCH(int, bar);
        QFETCH(QString, format);
        QFETCH(QString, note);
        page->beginInspection(QStringLiteral("/somewhere/Tessarok <b>.iso"));
        QCOMPARE(qobject_cast<QPushButton*>(QApplication::focusWidget())->text(), QStringLiteral("Annuler"));
        QVERIFY(!button(page, QStringLiteral("Choisir une autre ISO"))->isEnabled());
        page->setHashProgress(done, total, rate);
        auto* barWidget = page->findChild<QProgressBar*>();
        QCOMPARE(barWidget->value(), bar);
        QCOMPARE(barWidget->format(), format);
        // The note is searched by exact text among all labels, so it does not matter which label
        // holds it.
        bool noteFound = false;
        for (QLabel* l : page->findChildren<QLabel*>())
            noteFound = noteFound || l->text() == note;
        QVERIFY(noteFound);
        auto* path = page->findChild<ui::ElidedLabel*>();
        // Only the file name is announced, without "/somewhere/", and its markup stays literal.
        QCOMPARE(path->toolTip(), ui::plainToolTip(QStringLiteral("Lecture de Tessarok <b>.iso")));
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("hashing"));
    }

    void escapeCancelsWhileHashingAndGoesBackOnAReport()
    {
        QSignalSpy cancel(page, &IsoPage::cancelRequested);
        QSignalSpy back(page, &IsoPage::back);
        page->beginInspection(QStringLiteral("/a.iso"));
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        // While hashing, Escape only asks for cancellation; the page stays until a report arrives.
        // The spies count over the whole test, so the later checks expect cancel to remain at 1
        // while back goes from 0 to 1.
        QCOMPARE(cancel.count(), 1);
        QCOMPARE(back.count(), 0);
        page->showReport(sampleReport(IsoVerdict::Invalid), QString(), false, QString());
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(cancel.count(), 1);
        QCOMPARE(back.count(), 1);
        // A late progress record only moves the hidden bar.
        page->setHashProgress(1, 2, 1);
        // isVisible() is also false when a parent is hidden, so the bar may be hidden itself or
        // together with the panel around it.
        QVERIFY(page->findChild<QProgressBar*>()->isHidden() || !page->findChild<QProgressBar*>()->isVisible());
    }

    // Reports of real inspections: a good disc, one cut short, an image of no console.
    void reportsOfRealDiscs()
    {
        QTemporaryDir dir;
        QString error;
        const QString good = dir.filePath(QStringLiteral("good.iso"));
        // Leaves the test as skipped when no MIPS compiler is found; it has to come before
        // makePs2Disc().
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(good, testsupport::Ps2Disc(), &error), qPrintable(error));
        const QByteArray bytes = testsupport::readFile(good);
        const QString cut = dir.filePath(QStringLiteral("cut.iso"));
        // Keeps the first third of the good disc, so the start is genuine and the rest is gone.
        QVERIFY(testsupport::writeFile(cut, bytes.left(bytes.size() / 3)));
        const QString other = dir.filePath(QStringLiteral("notes <b>.iso"));
        // Long enough to reach sector 16, at 16 × 2048 = 32768 bytes, where an ISO 9660 volume
        // descriptor would stand; only "x" is found there.
        QVERIFY(testsupport::writeFile(other, QByteArray(64 * 1024, 'x')));

        const IsoInspector inspector(loadCatalogue(), QString());
        // An empty frame means that the verdict is not compared, as for the good disc.
        struct Case {
            QString path;
            QString frame;
        };
        for (const Case& c : {Case{good, QString()}, Case{cut, QStringLiteral("verdictBad")},
                              Case{other, QStringLiteral("verdictBad")}}) {
            // The inspection runs to its end before the page is told of it, so the page goes
            // straight from its hashing state to the report.
            const IsoReport report = inspector.inspect(c.path);
            page->beginInspection(c.path);
            page->showReport(report, QString(), true, QString());
            // With technical information on, the page must still show exactly one line for each
            // check of the report.
            QCOMPARE(checkLines(page).size(), report.checks.size());
            if (!c.frame.isEmpty())
                QCOMPARE(verdictFrame(page), c.frame);
            QVERIFY(!verdictLabel(page)->text().isEmpty());
            QCOMPARE(fact(page, QStringLiteral("Fichier"))->text().isEmpty(), false);
            QCOMPARE(fact(page, QStringLiteral("Fichier"))->toolTip(), ui::plainToolTip(report.path));
            // Five characters keep the markup of "notes <b>" out of the picture's name: real-good,
            // real-cut, real-notes.
            QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("real-") + QFileInfo(c.path).baseName().left(5));
        }
    }

private:
    // Builds the name from what changes the picture: verdictOk with a known project gives
    // "report-verdictOk-known", verdictWarn with a tools error gives "report-verdictWarn-tools".
    static QString screenshotName(const QString& frame, const QString& existing, const QString& tools)
    {
        return QStringLiteral("report-") + frame + (existing.isEmpty() ? QString() : QStringLiteral("-known")) +
               (tools.isEmpty() ? QString() : QStringLiteral("-tools"));
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc is included afterwards because
// the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(TestIsoPage)
#include "tst_isopage.moc"
