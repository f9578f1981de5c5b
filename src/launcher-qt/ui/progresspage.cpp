/*
 * Shows a pipeline run from its start to its outcome on one set of widgets, built once and reused
 * for every run. begin clears what the run before left behind and sets the running flag, which
 * setProgress needs to accept a record. Each record then becomes row marks, two bars and a line of
 * statistics, which a timer keeps counting between records. finish drops the flag, stops the
 * timer, turns the marks into the outcome and chooses the buttons that fit it. The buttons and
 * Escape only emit signals, so stopping, retrying or leaving is up to whoever is connected.
 */
#include "ui/progresspage.h"

#include "core/labels.h"
#include "ui/pagelayout.h"
#include "ui/richtext.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/elidedlabel.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace qvrl::ui {

namespace {

// 0.4237 gives "42,4 %", with the French decimal comma. The result also serves as a progress bar's
// format: its percent sign is followed by no letter, so the bar draws it as it stands.
QString percentText(double fraction)
{
    return QStringLiteral("%1 %").arg(QLocale(QLocale::French).toString(fraction * 100.0, 'f', 1));
}

// Whole seconds, rounded down: 59999 ms gives "59 s", 60000 ms "1 min 00 s" and 125000 ms "2 min
// 05 s". Minutes are not split into hours, so 3725000 ms reads "62 min 05 s".
QString elapsedText(qint64 elapsedMs)
{
    const qint64 s = elapsedMs / 1000;
    if (elapsedMs < 60000)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ProgressPage::ProgressPage(QWidget* parent)
    : QWidget(parent)
{
    QWidget* content = scrollingContent(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(40, 28, 40, 28);
    layout->setSpacing(14);

    titleLabel = new QLabel(content);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    titleLabel->setWordWrap(true);
    // The subtitle is plain text too: both labels show the project's title or fixed words, and a
    // title holding markup characters must appear literally.
    titleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel = new QLabel(content);
    subtitleLabel->setObjectName(QStringLiteral("muted"));
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setTextFormat(Qt::PlainText);

    auto* stepsCard = new QFrame(content);
    stepsCard->setObjectName(QStringLiteral("card"));
    auto* grid = new QGridLayout(stepsCard);
    grid->setContentsMargins(20, 14, 20, 14);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    // value() gives an empty string for a missing index, so a list shorter than the row count
    // leaves a row without a name instead of reading past the end.
    const QStringList names = DecompilePipeline::stepNames();
    for (int i = 0; i < kPipelineStepCount; ++i) {
        stepIcons[i] = new QLabel(stepsCard);
        stepIcons[i]->setFixedWidth(26);
        stepIcons[i]->setTextFormat(Qt::RichText);
        stepNames[i] = new QLabel(QStringLiteral("%1/7  %2").arg(i + 1).arg(names.value(i)), stepsCard);
        stepNames[i]->setWordWrap(true);
        grid->addWidget(stepIcons[i], i, 0);
        grid->addWidget(stepNames[i], i, 1);
    }

    auto* progressCard = new QFrame(content);
    progressCard->setObjectName(QStringLiteral("card"));
    auto* pl = new QVBoxLayout(progressCard);
    pl->setContentsMargins(20, 16, 20, 16);
    pl->setSpacing(8);
    auto* totalLabel = new QLabel(QStringLiteral("Progression totale"), progressCard);
    totalLabel->setObjectName(QStringLiteral("muted"));
    pl->addWidget(totalLabel);
    overallBar = new QProgressBar(progressCard);
    // Both bars count in thousandths, which makes one unit the 0.1 % that percentText shows.
    overallBar->setRange(0, 1000);
    overallBar->setTextVisible(true);
    pl->addWidget(overallBar);
    pl->addSpacing(4);
    stepLabel = new QLabel(progressCard);
    stepLabel->setWordWrap(true);
    // Rich text, so whatever setProgress puts in here from a record has to be escaped first.
    stepLabel->setTextFormat(Qt::RichText);
    pl->addWidget(stepLabel);
    stepBar = new QProgressBar(progressCard);
    stepBar->setObjectName(QStringLiteral("thin"));
    stepBar->setRange(0, 1000);
    stepBar->setTextVisible(false);
    pl->addWidget(stepBar);
    detailLine = new ElidedLabel(progressCard, Qt::ElideMiddle);
    detailLine->setObjectName(QStringLiteral("muted"));
    pl->addWidget(detailLine);
    statsLabel = new QLabel(progressCard);
    statsLabel->setWordWrap(true);
    statsLabel->setTextFormat(Qt::RichText);
    pl->addWidget(statsLabel);

    resultLabel = new QLabel(content);
    resultLabel->setWordWrap(true);
    resultLabel->setTextFormat(Qt::RichText);
    resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultLabel->hide();
    warningsView = new QPlainTextEdit(content);
    warningsView->setReadOnly(true);
    warningsView->setMaximumHeight(140);
    // Tab passes over the warnings and goes on to the buttons; a click still gives the view the
    // focus, to select or scroll.
    warningsView->setFocusPolicy(Qt::ClickFocus);
    warningsView->hide();

    openLogButton = new QPushButton(QStringLiteral("Ouvrir le journal"), content);
    cancelButton = new QPushButton(QStringLiteral("Annuler"), content);
    cancelButton->setObjectName(QStringLiteral("danger"));
    retryButton = new QPushButton(QStringLiteral("Réessayer"), content);
    backButton = new QPushButton(QStringLiteral("Retour"), content);
    continueButton = new QPushButton(QStringLiteral("CONTINUER"), content);
    continueButton->setObjectName(QStringLiteral("primary"));
    retryButton->hide();
    backButton->hide();
    continueButton->hide();
    // All the buttons share one row; begin and finish show and hide them by state, except the log
    // button, which stays.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openLogButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(retryButton);
    buttons->addWidget(backButton);
    buttons->addWidget(continueButton);

    layout->addWidget(titleLabel);
    layout->addWidget(subtitleLabel);
    layout->addWidget(stepsCard);
    layout->addWidget(progressCard);
    layout->addWidget(resultLabel);
    layout->addWidget(warningsView);
    layout->addLayout(buttons);
    // Takes up the spare height, so the cards keep together at the top of a tall window.
    layout->addStretch(1);

    connect(cancelButton, &QPushButton::clicked, this, &ProgressPage::cancelRequested);
    connect(continueButton, &QPushButton::clicked, this, &ProgressPage::continueRequested);
    connect(retryButton, &QPushButton::clicked, this, &ProgressPage::retryRequested);
    connect(openLogButton, &QPushButton::clicked, this, &ProgressPage::openLogRequested);
    connect(backButton, &QPushButton::clicked, this, &ProgressPage::back);

    // Faster than the second it shows, so that each second is shown soon
    // after it has passed.
    clock = new QTimer(this);
    clock->setInterval(250);
    connect(clock, &QTimer::timeout, this, &ProgressPage::showStats);
}

// Builds the icon as a coloured span from three pieces: the opening, the palette colour and a tail
// that starts by finishing the style attribute. Every tail must therefore contain the closing
// quote, after any further style. The row is used as an index unchecked, so callers keep it within
// the step count.
void ProgressPage::setRowState(int row, RowState state)
{
    const char* variable = "muted";
    const char* tail = "'>○</span>";
    switch (state) {
    case RowState::Waiting:
        break;
    case RowState::OutOfRun:
        tail = "'>–</span>";
        break;
    case RowState::Current:
        variable = "accent";
        tail = ";font-weight:900'>●</span>";
        break;
    case RowState::Done:
        variable = "success";
        tail = ";font-weight:900'>✓</span>";
        break;
    case RowState::Failed:
        variable = "danger";
        tail = ";font-weight:900'>✗</span>";
        break;
    case RowState::Cancelled:
        variable = "warning";
        tail = ";font-weight:900'>■</span>";
        break;
    }
    stepIcons[row]->setText(QStringLiteral("<span style='color:") + Theme::colorName(variable) +
                            QString::fromUtf8(tail));
}

void ProgressPage::begin(const QString& title, bool preparationRun, bool verifiesImage)
{
    preparation = preparationRun;
    running = true;
    cancelling = false;
    currentRow = 0;
    highestRow = -1;
    titleLabel->setText(preparation ? QStringLiteral("Préparation du jeu") : QStringLiteral("Décompilation"));
    subtitleLabel->setText(
        preparation ? QStringLiteral("%1 — seules les unités modifiées sont recompilées.").arg(breakable(title))
                    : QStringLiteral("%1 — l'ISO n'est jamais modifiée ; en cas d'interruption, le travail déjà "
                                     "fait est repris.")
                          .arg(breakable(title)));
    for (int i = 0; i < kPipelineStepCount; ++i) {
        const bool outOfRun = preparation && ((i >= 1 && i <= 4) || (i == 0 && !verifiesImage));
        setRowState(i, outOfRun ? RowState::OutOfRun : RowState::Waiting);
        // Besides greying the name, the disabled state is the record of which rows are out of the
        // run: setProgress and finish read it back before they tick a row.
        stepNames[i]->setEnabled(!outOfRun);
    }
    overallBar->setValue(0);
    overallBar->setFormat(percentText(0));
    stepBar->setValue(0);
    stepLabel->setText(QStringLiteral("Démarrage…"));
    detailLine->setFullText(QString());
    statsLabel->clear();
    // The clock stays stopped until the first record, so the statistics line remains empty while
    // the run starts up.
    clock->stop();
    recordElapsedMs = 0;
    // showStats keeps the larger of the old and the new time, so without this reset a new run
    // would go on showing the duration of the last one.
    shownElapsedMs = 0;
    recordStats.clear();
    resultLabel->hide();
    warningsView->clear();
    warningsView->hide();
    cancelButton->show();
    // setCancelling disables this button and finish hides it. Both are undone before the focus is
    // given, since a disabled button cannot take it.
    cancelButton->setEnabled(true);
    continueButton->hide();
    retryButton->hide();
    backButton->hide();
    cancelButton->setFocus(Qt::OtherFocusReason);
}

void ProgressPage::setProgress(const PipelineProgress& p)
{
    // A record arriving after finish would otherwise restart the clock and paint over the marks of
    // the outcome.
    if (!running)
        return;
    // Steps count from 1 and rows from 0: step 3 is row 2. Zero or less falls on the first row and
    // a step beyond the count on the last, so r is a valid index.
    const int r = p.step <= 0 ? 0 : qMin(p.step, kPipelineStepCount) - 1;
    // Earlier rows are ticked even if no record ever came for them, as when a step passes too fast
    // to report; rows out of the run keep their dash.
    for (int i = 0; i < r; ++i) {
        if (stepNames[i]->isEnabled())
            setRowState(i, RowState::Done);
    }
    setRowState(r, p.skipped ? RowState::Done : RowState::Current);
    currentRow = r;
    // currentRow follows the latest record, even back to an earlier step, while highestRow only
    // grows within a run.
    highestRow = qMax(highestRow, r);

    // The cast drops the remainder: 0.4237 sets the bar to 423 while its text reads 42,4 %.
    overallBar->setValue(int(p.overallFraction * 1000));
    overallBar->setFormat(percentText(p.overallFraction));
    stepBar->setValue(int(p.stepFraction * 1000));
    // While cancelling, the label keeps the message of setCancelling; the rows, bars and
    // statistics still follow the records.
    if (!cancelling)
        stepLabel->setText(QStringLiteral("<b>Étape %1/%2 — %3</b>%4")
                               .arg(p.step)
                               .arg(p.stepCount)
                               .arg(p.stepName.toHtmlEscaped(),
                                    p.skipped ? QStringLiteral(" (déjà faite)") : QString()));
    detailLine->setFullText(p.detail);

    QStringList parts;
    // A total of zero means there is nothing to count, and the part is left out. Step 6 counts
    // units, the other steps files.
    if (p.filesTotal > 0)
        parts << QStringLiteral("%1 / %2 %3")
                     .arg(p.filesDone)
                     .arg(p.filesTotal)
                     .arg(p.step == 6 ? QStringLiteral("unités") : QStringLiteral("fichiers"));
    if (p.bytesTotal > 0)
        parts << QStringLiteral("%1 / %2").arg(formatSize(p.bytesDone), formatSize(p.bytesTotal));
    if (p.bytesPerSecond > 0)
        parts << QStringLiteral("%1/s").arg(formatSize(qint64(p.bytesPerSecond)));
    if (p.warnings > 0)
        parts << colourSpanStart("warning") + QStringLiteral("%1 avertissement(s)</span>").arg(p.warnings);
    recordStats = parts;
    recordElapsedMs = p.elapsedMs;
    // Must come before showStats, which reads this timer, and before the clock starts, whose ticks
    // read it too.
    sinceRecord.start();
    showStats();
    if (!clock->isActive())
        clock->start();
}

// Runs for each record and each tick of the clock. With a record of 61000 ms received 1500 ms ago
// it shows 62500 ms, "1 min 02 s"; if the next record then says 62300 ms, 62500 stays until the
// sum passes it.
void ProgressPage::showStats()
{
    shownElapsedMs = qMax(shownElapsedMs, recordElapsedMs + sinceRecord.elapsed());
    const QStringList parts =
        QStringList{QStringLiteral("Temps écoulé : %1").arg(elapsedText(shownElapsedMs))} + recordStats;
    statsLabel->setText(parts.join(QStringLiteral("  ·  ")));
}

// running stays true: records are still taken until finish, and Escape still asks for a cancel
// instead of leaving the page.
void ProgressPage::setCancelling()
{
    cancelling = true;
    cancelButton->setEnabled(false);
    stepLabel->setText(QStringLiteral(
        "<b>Annulation…</b> (les processus en cours sont arrêtés, le travail terminé est conservé)"));
}

void ProgressPage::finish(const PipelineResult& result, const QString& logPath)
{
    // From here on late records are ignored and Escape emits back instead of cancelRequested.
    running = false;
    cancelling = false;
    // The time the run took stays shown.
    clock->stop();
    cancelButton->hide();

    switch (result.status) {
    case PipelineStatus::Succeeded:
        for (int i = 0; i <= highestRow; ++i) {
            if (stepNames[i]->isEnabled())
                setRowState(i, RowState::Done);
        }
        // Fills both bars even if the last record stopped short of the end; a failed or cancelled
        // run leaves them where they were.
        overallBar->setValue(1000);
        overallBar->setFormat(percentText(1.0));
        stepBar->setValue(1000);
        break;
    case PipelineStatus::Failed:
        // currentRow is already 0 after begin, so it cannot tell by itself whether a record came;
        // highestRow can.
        if (highestRow >= 0)
            setRowState(currentRow, RowState::Failed);
        break;
    case PipelineStatus::Cancelled:
        if (highestRow >= 0)
            setRowState(currentRow, RowState::Cancelled);
        break;
    }

    // breakable works on the raw message; after escapedLines it would be handling entities and
    // line break tags instead of the text.
    const QString message = escapedLines(breakable(result.message));
    QString text;
    switch (result.status) {
    case PipelineStatus::Succeeded:
        text = QStringLiteral("<b style='color:") + Theme::colorName("success") + QStringLiteral("'>Terminé.</b> ") +
               message;
        if (result.compiled + result.reused > 0)
            text += QStringLiteral("<br>%1 unité(s) compilée(s), %2 réutilisée(s).")
                        .arg(result.compiled)
                        .arg(result.reused);
        break;
    case PipelineStatus::Failed:
        text = QStringLiteral("<b style='color:") + Theme::colorName("danger") + QStringLiteral("'>Échec.</b> ") +
               message;
        if (!logPath.isEmpty())
            text += QStringLiteral("<br>") + colourSpanStart("muted") + QStringLiteral("Journal : ") +
                    breakableHtml(logPath) + QStringLiteral("</span>");
        break;
    case PipelineStatus::Cancelled:
        text = QStringLiteral("<b style='color:") + Theme::colorName("warning") + QStringLiteral("'>Annulé.</b> ") +
               message +
               QStringLiteral("<br>Le travail terminé est conservé : la prochaine décompilation reprendra là où "
                              "elle s'est arrêtée.");
        break;
    }
    // Added whatever the outcome, so a failed or cancelled run names the kept sources as well.
    if (!result.modifiedSources.isEmpty())
        text += QStringLiteral("<br>✎ Sources modifiées conservées : ") +
                breakableHtml(result.modifiedSources.join(QStringLiteral(", ")));
    resultLabel->setText(text);
    resultLabel->show();
    fadeIn(resultLabel, 220);

    // begin has hidden the view, so a run without warnings leaves no empty box.
    if (!result.warnings.isEmpty()) {
        warningsView->setPlainText(result.warnings.join(QLatin1Char('\n')));
        warningsView->show();
    }

    const bool succeeded = result.status == PipelineStatus::Succeeded;
    continueButton->setText(QStringLiteral("CONTINUER"));
    continueButton->setVisible(succeeded && !preparation);
    retryButton->setVisible(!succeeded);
    backButton->setVisible(!succeeded || preparation);
    // Comes after the visibility is settled, because the choice depends on it: the cancel button
    // that begin focused is now hidden, and the focus goes to the first of these that is shown.
    focusFirstShown({continueButton, retryButton, backButton});
}

void ProgressPage::keyPressEvent(QKeyEvent* event)
{
    // Any key but Escape goes to the base class, which lets it travel on to the parent widget.
    if (!escapeStopsOrLeaves(event, running, [this] { emit cancelRequested(); }, [this] { emit back(); }))
        QWidget::keyPressEvent(event);
}

} // namespace qvrl::ui
