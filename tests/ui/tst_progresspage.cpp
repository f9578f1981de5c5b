// The progress page as a person follows a run: rows, bars, statistics, the
// outcome with its buttons and focus, and Escape.
#include "support/uikit.h"
#include "ui/progresspage.h"
#include "ui/textbreaks.h"
#include "ui/richtext.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/elidedlabel.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace qvrl;
using qvrl::ui::ProgressPage;

namespace {

// Looks a button up by its visible caption, so the cases below depend on the French wording of the
// page and a changed caption must be changed here too.
QPushButton* button(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QPushButton>(root, text);
}

// The icon of each row, read back as its glyph.
QString rowGlyphs(QWidget* root)
{
    // Rows are told from other labels by their width of 26, read from the laid-out width or from
    // the maximum width, so a row counts even before layout has given it its size. The glyphs come
    // out in the order findChildren returns the labels, which the expected strings take to be step
    // order.
    QString glyphs;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->width() != 26 && label->maximumWidth() != 26)
            continue;
        const QString t = label->text();
        for (const QChar c : {QChar(u'○'), QChar(u'–'), QChar(u'●'), QChar(u'✓'), QChar(u'✗'), QChar(u'■')}) {
            // The glyph is searched for inside the text, since an icon label may carry markup
            // around it. A label with none of the six adds nothing, which would shorten the result
            // and fail the comparison.
            if (t.contains(c))
                glyphs += c;
        }
    }
    return glyphs;
}

// Compares the raw text, markup included, so callers looking for rich text pass its opening tags
// as well. Returns the first match, hidden or not, and null when there is none.
QLabel* labelStarting(QWidget* root, const QString& start)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text().startsWith(start))
            return label;
    }
    return nullptr;
}

// The two bars are told apart by object name alone: the step's bar is named "thin", and the first
// bar with another name is taken as the overall one.
QProgressBar* overallBar(QWidget* root)
{
    for (QProgressBar* bar : root->findChildren<QProgressBar*>()) {
        if (bar->objectName() != QLatin1String("thin"))
            return bar;
    }
    return nullptr;
}

QProgressBar* stepBar(QWidget* root)
{
    for (QProgressBar* bar : root->findChildren<QProgressBar*>()) {
        if (bar->objectName() == QLatin1String("thin"))
            return bar;
    }
    return nullptr;
}

// Steps count from 1 while the list of names counts from 0. A step outside the list, such as 0 or
// 9, gets an empty name from value() instead of an out-of-range access, which is why those rows
// expect "Étape 0/7 — " with nothing after the dash. Fields not set here keep their defaults.
PipelineProgress record(int step, double stepFraction, double overall)
{
    PipelineProgress p;
    p.step = step;
    p.stepName = DecompilePipeline::stepNames().value(step - 1);
    p.stepFraction = stepFraction;
    p.overallFraction = overall;
    return p;
}

// Leaves the counts, warnings and modified sources at their defaults. Cases that need them fill in
// a PipelineResult themselves.
PipelineResult outcome(PipelineStatus status, const QString& message)
{
    PipelineResult r;
    r.status = status;
    r.message = message;
    return r;
}

// The outcome is recognised by its opening "<b style=", which the step label, opening with a plain
// "<b>", does not match. Gives an empty string when no such label exists.
QString resultText(QWidget* root)
{
    QLabel* label = labelStarting(root, QStringLiteral("<b style="));
    // As it reads: the break opportunities of its long words are not drawn.
    return label ? qvrl::ui::withoutBreaks(label->text()) : QString();
}

} // namespace

// Drives the page through begin, setProgress, setCancelling and finish, and reads the effect back
// from its child widgets and the focus, as a user would see it. Qt Test runs init and cleanup
// around every data row, so no row inherits the run of the one before.
class TestProgressPage : public QObject {
    Q_OBJECT
    testsupport::PageFixture<ProgressPage> host{QSize(1000, 860)};
    // These are references to the fixture's pointers, not copies, so they follow whatever the
    // fixture assigns to them after this object is built.
    QMainWindow*& window = host.window;
    ProgressPage*& page = host.page;

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { QVERIFY(host.open()); }
    void cleanup() { host.close(); }

    void beginPreparesTheRows_data()
    {
        // A dash marks a row that takes no part in the run. Preparation leaves out steps 2 to 5,
        // and step 1 as well when nothing is verified, so "○––––○○" becomes "–––––○○".
        QTest::addColumn<bool>("preparation");
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<QString>("glyphs");
        QTest::addColumn<QString>("title");
        QTest::newRow("decompilation") << false << true << "○○○○○○○" << "Décompilation";
        QTest::newRow("preparation, verified") << true << true << "○––––○○" << "Préparation du jeu";
        QTest::newRow("preparation, not verified") << true << false << "–––––○○" << "Préparation du jeu";
    }
    void beginPreparesTheRows()
    {
        QFETCH(bool, preparation);
        QFETCH(bool, verifies);
        QFETCH(QString, glyphs);
        QFETCH(QString, title);
        // The last run's text must not stay on the emptied bar.
        page->begin(QStringLiteral("Old"), false);
        // Leaves the bar at 99.9 % and the run failed, so the zero value and "0,0 %" checked below
        // can only come from the second begin.
        page->setProgress(record(7, 0.999, 0.999));
        page->finish(outcome(PipelineStatus::Failed, QStringLiteral("x")), QString());

        page->begin(QStringLiteral("Tessarok <b>"), preparation, verifies);
        QCOMPARE(rowGlyphs(page), glyphs);
        QVERIFY(labelStarting(page, title));
        QCOMPARE(overallBar(page)->value(), 0);
        QCOMPARE(overallBar(page)->format(), QStringLiteral("0,0 %"));
        QVERIFY(labelStarting(page, QStringLiteral("Tessarok <b> — ")));
        // The title holds "<b>" on purpose: in plain text format the tag is shown as typed and not
        // taken as markup.
        QCOMPARE(labelStarting(page, QStringLiteral("Tessarok <b> — "))->textFormat(), Qt::PlainText);
        QVERIFY(labelStarting(page, QStringLiteral("Démarrage…")));
        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("Annuler"));
        QVERIFY(!button(page, QStringLiteral("CONTINUER"))->isVisible());
        QVERIFY(!button(page, QStringLiteral("Réessayer"))->isVisible());
        QVERIFY(button(page, QStringLiteral("Ouvrir le journal"))->isVisible());
    }

    void progressRecords_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<double>("overall");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("filesDone");
        QTest::addColumn<int>("filesTotal");
        QTest::addColumn<qint64>("bytesTotal");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("glyphs");
        QTest::addColumn<int>("barValue");
        QTest::addColumn<QString>("barText");
        QTest::addColumn<QString>("stepLabel");
        QTest::addColumn<QString>("stats");
        // A step below 1 is shown as the first row running. With no file or byte total, the
        // statistics hold the elapsed time alone.
        QTest::newRow("step 0") << 0 << false << 0.0 << qint64(0) << 0 << 0 << qint64(0) << 0 << "●○○○○○○" << 0
                                << "0,0 %" << "<b>Étape 0/7 — </b>" << "Temps écoulé : 0 s";
        // A skipped step is ticked at once, so row 3 shows ✓ and not ●. Elapsed time is cut to
        // whole seconds: 59999 ms reads 59 s.
        QTest::newRow("third, skipped") << 3 << true << 0.17 << qint64(59999) << 10 << 20 << qint64(0) << 0
                                        << "✓✓✓○○○○" << 170 << "17,0 %"
                                        << "<b>Étape 3/7 — Extraction des données</b> (déjà faite)"
                                        << "Temps écoulé : 59 s  ·  10 / 20 fichiers";
        // The bar counts in thousandths and cuts the rest, while its text is rounded: 0.4567 gives
        // a value of 456 but "45,7 %". Step 6 counts units where step 3 counts files. The expected
        // statistics stop at the colour, whose value is not fixed here.
        QTest::newRow("compile") << 6 << false << 0.4567 << qint64(60000) << 3 << 40 << qint64(0) << 2
                                 << "✓✓✓✓✓●○" << 456 << "45,7 %"
                                 << "<b>Étape 6/7 — Compilation native</b>"
                                 << "Temps écoulé : 1 min 00 s  ·  3 / 40 unités  ·  <span style='color:";
        // A step past the last marks row 7 as running. Minutes are not turned into hours: 3725000
        // ms is 3725 s, or 62 min 05 s. Half of 2048 bytes gives "1,00 Ko / 2,00 Ko", and 512.9
        // bytes per second is cut to 512.
        QTest::newRow("beyond 7") << 9 << false << 1.0 << qint64(3725000) << 0 << 0 << qint64(2048) << 0
                                  << "✓✓✓✓✓✓●" << 1000 << "100,0 %" << "<b>Étape 9/7 — </b>"
                                  << "Temps écoulé : 62 min 05 s  ·  1,00 Ko / 2,00 Ko  ·  512 o/s";
    }
    void progressRecords()
    {
        QFETCH(int, step);
        QFETCH(bool, skipped);
        QFETCH(double, overall);
        QFETCH(qint64, elapsedMs);
        QFETCH(int, filesDone);
        QFETCH(int, filesTotal);
        QFETCH(qint64, bytesTotal);
        QFETCH(int, warnings);
        QFETCH(QString, glyphs);
        QFETCH(int, barValue);
        QFETCH(QString, barText);
        QFETCH(QString, stepLabel);
        QFETCH(QString, stats);

        // Before begin: nothing moves.
        const int before = overallBar(page)->value();
        // A record that arrives while no run has begun must be ignored.
        page->setProgress(record(3, 0.5, 0.5));
        QCOMPARE(overallBar(page)->value(), before);

        page->begin(QStringLiteral("T"), false);
        PipelineProgress p = record(step, 0.5, overall);
        p.skipped = skipped;
        p.elapsedMs = elapsedMs;
        p.filesDone = filesDone;
        p.filesTotal = filesTotal;
        p.bytesTotal = bytesTotal;
        p.bytesDone = bytesTotal / 2;
        p.bytesPerSecond = bytesTotal ? 512.9 : 0;
        p.warnings = warnings;
        p.detail = QStringLiteral("fichier <b>.bin");
        page->setProgress(p);
        QCOMPARE(rowGlyphs(page), glyphs);
        QCOMPARE(overallBar(page)->value(), barValue);
        QCOMPARE(overallBar(page)->format(), barText);
        // The step's bar also counts in thousandths, so the fraction of 0.5 given to each record
        // reads 500.
        QCOMPARE(stepBar(page)->value(), 500);
        QVERIFY2(labelStarting(page, stepLabel), qPrintable(stepLabel));
        QLabel* statsLabel = labelStarting(page, QStringLiteral("Temps écoulé"));
        QVERIFY(statsLabel);
        QVERIFY2(statsLabel->text().startsWith(stats), qPrintable(statsLabel->text()));
        // The count of 2 is written into the expected ending, so a new row with another non-zero
        // number of warnings needs this line changed too.
        if (warnings)
            QVERIFY(statsLabel->text().endsWith(QStringLiteral("'>2 avertissement(s)</span>")));
        auto* detail = page->findChild<ui::ElidedLabel*>();
        QCOMPARE(detail->toolTip(), ui::plainToolTip(QStringLiteral("fichier <b>.bin")));
        // The name comes from the step alone, so two rows with the same step would share their
        // screenshots' name.
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("running-") + QString::number(step));
    }

    // A step that reports nothing for seconds (a translator at work): the
    // elapsed time counts on from its last record, every second, with the
    // record's other figures kept; the run over, the time it took stays.
    void theClockCountsThroughASilentStep()
    {
        page->begin(QStringLiteral("T"), false);
        PipelineProgress p = record(5, 0.1, 0.6);
        // From 1200 ms the display reads 1 s, turns to 2 s about 800 ms later and to 3 s a second
        // after that, well within the timeouts below.
        p.elapsedMs = 1200;
        p.filesDone = 4;
        p.filesTotal = 9;
        page->setProgress(p);
        // The pointer is kept through finish and the next begin, so the page has to reuse this
        // label and not replace it.
        QLabel* statsLabel = labelStarting(page, QStringLiteral("Temps écoulé"));
        QVERIFY(statsLabel);
        QCOMPARE(statsLabel->text(), QStringLiteral("Temps écoulé : 1 s  ·  4 / 9 fichiers"));
        QTRY_COMPARE_WITH_TIMEOUT(statsLabel->text(), QStringLiteral("Temps écoulé : 2 s  ·  4 / 9 fichiers"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(statsLabel->text(), QStringLiteral("Temps écoulé : 3 s  ·  4 / 9 fichiers"), 3000);

        page->finish(outcome(PipelineStatus::Succeeded, QStringLiteral("ok")), QString());
        const QString ended = statsLabel->text();
        // Longer than a second, so a clock still running would have changed the displayed second
        // by now.
        QTest::qWait(1300);
        QCOMPARE(statsLabel->text(), ended);

        // A new run counts from its own start.
        page->begin(QStringLiteral("T"), false);
        // This record has no elapsed time and no files. The whole text is compared, so neither the
        // old time nor "4 / 9 fichiers" may carry over.
        page->setProgress(record(1, 0.0, 0.0));
        QCOMPARE(statsLabel->text(), QStringLiteral("Temps écoulé : 0 s"));
    }

    void preparationMarksOnlyWhatRan()
    {
        page->begin(QStringLiteral("T"), true, false);
        page->setProgress(record(6, 0.2, 0.5));
        QCOMPARE(rowGlyphs(page), QStringLiteral("–––––●○"));
        page->finish(outcome(PipelineStatus::Succeeded, QStringLiteral("ok")), QString());
        // The final step sent nothing: it is not marked done.
        QCOMPARE(rowGlyphs(page), QStringLiteral("–––––✓○"));
        // Success fills the bar from 50 % to 100 % even though row 7 stays unticked: the bar
        // follows the outcome, the rows follow the records.
        QCOMPARE(overallBar(page)->format(), QStringLiteral("100,0 %"));
        QCOMPARE(overallBar(page)->value(), 1000);
        QCOMPARE(testsupport::focusedButtonText(), QStringLiteral("Retour"));

        page->begin(QStringLiteral("T"), false);
        // A failure before any record has no current step, so no row gets the ✗.
        page->finish(outcome(PipelineStatus::Failed, QStringLiteral("refusé")), QString());
        QCOMPARE(rowGlyphs(page), QStringLiteral("○○○○○○○"));
    }

    void cancellingKeepsItsText()
    {
        QSignalSpy cancel(page, &ProgressPage::cancelRequested);
        QSignalSpy back(page, &ProgressPage::back);
        page->begin(QStringLiteral("T"), false);
        page->setProgress(record(2, 0.5, 0.1));
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(cancel.count(), 1);
        // Escape only emits the request. The page takes on its cancelling look when its owner
        // calls setCancelling.
        page->setCancelling();
        QVERIFY(!button(page, QStringLiteral("Annuler"))->isEnabled());
        // Records still arrive while the run winds down: they move the bar and the rows, but the
        // cancelling text must not be overwritten by a step name.
        page->setProgress(record(3, 0.1, 0.2));
        QVERIFY(labelStarting(page, QStringLiteral("<b>Annulation…</b>")));
        QCOMPARE(overallBar(page)->value(), 200);
        // A second Escape emits the request again although the button is disabled. Once the run
        // has ended, Escape means back and no longer cancels.
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(cancel.count(), 2);
        page->finish(outcome(PipelineStatus::Cancelled, QStringLiteral("Arrêt demandé")), QString());
        QCOMPARE(rowGlyphs(page), QStringLiteral("✓✓■○○○○"));
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(back.count(), 1);
        QCOMPARE(cancel.count(), 2);
    }

    void outcomes_data()
    {
        // The status is the number of a PipelineStatus value, cast back in the test: 0 succeeded,
        // 1 failed, 2 cancelled. The visible column lists button captions separated by commas, and
        // the buttons it leaves out must be hidden.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("preparation");
        QTest::addColumn<QString>("logPath");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("glyphs");
        // The expected text starts at "'>", after the style attribute, so it does not depend on
        // the colour. Success ticks the step that was running and leaves the later ones untouched,
        // as their records never came.
        QTest::newRow("decompiled") << 0 << false << "/w/logs/decompile.log" << "CONTINUER" << "CONTINUER"
                                    << "'>Terminé.</b> a&lt;b<br>c %2<br>0 unité(s) compilée(s), 3 réutilisée(s)."
                                    << "✓✓✓✓○○○";
        QTest::newRow("prepared") << 0 << true << "/w/logs/build.log" << "Retour" << "Retour"
                                  << "'>Terminé.</b> a&lt;b<br>c %2<br>0 unité(s) compilée(s), 3 réutilisée(s)."
                                  << "✓––––○○";
        QTest::newRow("failed") << 1 << false << "/w/<logs>/decompile.log" << "Réessayer,Retour" << "Réessayer"
                                << "'>Échec.</b> a&lt;b<br>c %2<br><span style='color:"
                                << "✓✓✓✗○○○";
        // Without a log path the "Journal" line is left out, so the modified sources follow the
        // message directly.
        QTest::newRow("failed, no log") << 1 << true << "" << "Réessayer,Retour" << "Réessayer"
                                        << "'>Échec.</b> a&lt;b<br>c %2<br>✎" << "✗––––○○";
        QTest::newRow("cancelled") << 2 << false << "/w/logs/decompile.log" << "Réessayer,Retour" << "Réessayer"
                                   << "'>Annulé.</b> a&lt;b<br>c %2<br>Le travail terminé est conservé"
                                   << "✓✓✓■○○○";
    }
    void outcomes()
    {
        QFETCH(int, status);
        QFETCH(bool, preparation);
        QFETCH(QString, logPath);
        QFETCH(QString, visible);
        QFETCH(QString, focus);
        QFETCH(QString, text);
        QFETCH(QString, glyphs);

        page->begin(QStringLiteral("T"), preparation);
        page->setProgress(record(preparation ? 1 : 4, 0.5, 0.3));
        PipelineResult result;
        result.status = PipelineStatus(status);
        // Covers three hazards of building the text: "<" must be escaped, the line break must
        // become "<br>", and "%2" must come through without being taken as a placeholder of
        // QString::arg.
        result.message = QStringLiteral("a<b\nc %2");
        result.reused = 3;
        result.warnings = {QStringLiteral("attention <1>"), QStringLiteral("attention 2")};
        result.modifiedSources = {QStringLiteral("module.00.c"), QStringLiteral("<x>.c")};
        page->finish(result, logPath);

        const QString shown = resultText(page);
        QVERIFY2(shown.contains(text), qPrintable(shown));
        // The modified sources close the text whatever the status, with file names escaped like
        // the message.
        QVERIFY(shown.endsWith(QStringLiteral("<br>✎ Sources modifiées conservées : module.00.c, &lt;x&gt;.c")));
        QCOMPARE(shown.contains(QStringLiteral("Journal : ")), status == 1 && !logPath.isEmpty());
        if (status == 1 && !logPath.isEmpty())
            QVERIFY(shown.contains(logPath.toHtmlEscaped()));
        QCOMPARE(rowGlyphs(page), glyphs);
        for (const QString& name : {QStringLiteral("CONTINUER"), QStringLiteral("Réessayer"), QStringLiteral("Retour")})
            QCOMPARE(button(page, name)->isVisible(), visible.split(QLatin1Char(',')).contains(name));
        QVERIFY(!button(page, QStringLiteral("Annuler"))->isVisible());
        QCOMPARE(testsupport::focusedButtonText(), focus);
        auto* warnings = page->findChild<QPlainTextEdit*>();
        QVERIFY(warnings->isVisible());
        // The warnings box holds plain text, so "<1>" must appear there unescaped, unlike in the
        // outcome label.
        QCOMPARE(warnings->toPlainText(), QStringLiteral("attention <1>\nattention 2"));

        // After the end nothing moves any more.
        page->setProgress(record(7, 0.5, 0.99));
        QCOMPARE(rowGlyphs(page), glyphs);
        // Runs of characters that are not letters, digits or underscores become one dash, so
        // "failed, no log" gives "outcome-failed-no-log".
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("outcome-") + QString(QTest::currentDataTag()).replace(
                                                                         QRegularExpression(QStringLiteral("\\W+")),
                                                                         QStringLiteral("-")));
    }

    void successWithoutUnitsHasNoUnitLine()
    {
        page->begin(QStringLiteral("T"), false);
        // Nothing was compiled and nothing reused, so the units line is dropped. The outcomes
        // above show that 3 reused units are enough to keep it with 0 compiled.
        page->finish(outcome(PipelineStatus::Succeeded, QStringLiteral("fini")), QString());
        QVERIFY(!resultText(page).contains(QStringLiteral("unité(s)")));
        QVERIFY(!page->findChild<QPlainTextEdit*>()->isVisible());
    }
};

// The moc file included below is needed because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(TestProgressPage)
#include "tst_progresspage.moc"
