/*
 * Builds the page that follows an ISO through its inspection, then shows what was found. The
 * constructor creates every widget once, and two containers share the column: the progress card
 * and the report. beginInspection shows the first and hides the second, setHashProgress feeds the
 * bar while the file is read, and showReport swaps them back and refills the report from an
 * IsoReport. The page does no inspection itself: the buttons and Escape only emit signals for its
 * owner to act on. The project id given to showReport is kept, since it decides which action is
 * offered and is sent along when the existing project is opened.
 */
#include "ui/isopage.h"

#include "core/labels.h"
#include "disc/discimage.h"
#include "ui/pagelayout.h"
#include "ui/richtext.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"
#include "ui/animation.h"
#include "ui/elidedlabel.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qvrl::ui {

namespace {

// A value cell of the facts grid. Plain text keeps QLabel from guessing the format, so a title or
// serial that happens to look like HTML is shown as written, and the text can be selected with the
// mouse for copying.
QLabel* factValue(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The text goes into the markup unescaped, so callers pass fixed wording, as showReport does. The
// result needs a label in rich text format. The variable is a theme colour name such as "success",
// without any CSS around it.
QString colouredBold(const char* variable, const QString& text)
{
    return QStringLiteral("<b style='color:") + Theme::colorName(variable) + QStringLiteral("'>") + text +
           QStringLiteral("</b>");
}

} // namespace

IsoPage::IsoPage(QWidget* parent)
    : QWidget(parent)
{
    QWidget* content = scrollingContent(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(40, 28, 40, 28);
    layout->setSpacing(14);

    titleLabel = new QLabel(QStringLiteral("Vérification de l'ISO"), content);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(titleLabel);

    progressCard = new QFrame(content);
    progressCard->setObjectName(QStringLiteral("card"));
    auto* progressLayout = new QVBoxLayout(progressCard);
    progressLayout->setContentsMargins(20, 18, 20, 18);
    pathLine = new ElidedLabel(progressCard, Qt::ElideMiddle);
    progressLayout->addWidget(pathLine);
    progressBar = new QProgressBar(progressCard);
    // The bar counts in thousandths, not bytes: its values are int, and the size in bytes of a
    // large image would not fit.
    progressBar->setRange(0, 1000);
    progressLayout->addWidget(progressBar);
    progressNote = new QLabel(progressCard);
    progressNote->setObjectName(QStringLiteral("muted"));
    progressNote->setWordWrap(true);
    progressLayout->addWidget(progressNote);
    cancelButton = new QPushButton(QStringLiteral("Annuler"), progressCard);
    progressLayout->addWidget(cancelButton, 0, Qt::AlignRight);
    layout->addWidget(progressCard);

    reportContainer = new QWidget(content);
    auto* reportLayout = new QVBoxLayout(reportContainer);
    reportLayout->setContentsMargins(0, 0, 0, 0);
    reportLayout->setSpacing(14);

    auto* facts = new QFrame(reportContainer);
    facts->setObjectName(QStringLiteral("card"));
    infoGrid = new QGridLayout(facts);
    infoGrid->setContentsMargins(20, 16, 20, 16);
    infoGrid->setHorizontalSpacing(18);
    infoGrid->setVerticalSpacing(8);
    // The value column takes all the spare width, so the captions stay narrow and long values get
    // the room.
    infoGrid->setColumnStretch(1, 1);
    fileValue = new ElidedLabel(facts, Qt::ElideMiddle);
    sizeValue = factValue(facts);
    formatValue = factValue(facts);
    platformValue = factValue(facts);
    gameValue = factValue(facts);
    regionValue = factValue(facts);
    serialValue = factValue(facts);
    validationValue = factValue(facts);
    // Overrides the plain text set by factValue, because showReport puts coloured bold markup in
    // this cell.
    validationValue->setTextFormat(Qt::RichText);
    shaValue = new ElidedLabel(facts, Qt::ElideRight);
    shaValue->setObjectName(QStringLiteral("mono"));
    addInfoRow(QStringLiteral("Fichier"), fileValue);
    addInfoRow(QStringLiteral("Taille"), sizeValue);
    addInfoRow(QStringLiteral("Format"), formatValue);
    addInfoRow(QStringLiteral("Plateforme détectée"), platformValue);
    addInfoRow(QStringLiteral("Jeu"), gameValue);
    addInfoRow(QStringLiteral("Région"), regionValue);
    addInfoRow(QStringLiteral("Serial"), serialValue);
    addInfoRow(QStringLiteral("Validation"), validationValue);
    addInfoRow(QStringLiteral("SHA-256"), shaValue);
    reportLayout->addWidget(facts);

    auto* checks = new QFrame(reportContainer);
    checks->setObjectName(QStringLiteral("card"));
    checksLayout = new QVBoxLayout(checks);
    checksLayout->setContentsMargins(20, 14, 20, 14);
    checksLayout->setSpacing(4);
    reportLayout->addWidget(checks);

    verdictFrame = new QFrame(reportContainer);
    // The object name picks the style sheet rule. This is only a starting value, which showReport
    // replaces according to the verdict.
    verdictFrame->setObjectName(QStringLiteral("verdictBad"));
    auto* verdictLayout = new QVBoxLayout(verdictFrame);
    verdictLayout->setContentsMargins(18, 14, 18, 14);
    verdictLabel = new QLabel(verdictFrame);
    verdictLabel->setWordWrap(true);
    verdictLabel->setTextFormat(Qt::RichText);
    verdictLayout->addWidget(verdictLabel);
    reportLayout->addWidget(verdictFrame);

    decompileButton = new QPushButton(QStringLiteral("DÉCOMPILER"), reportContainer);
    decompileButton->setObjectName(QStringLiteral("primary"));
    reportLayout->addWidget(decompileButton);
    // Shares its place with the button above: showReport leaves at most one of the two visible.
    openExistingButton = new QPushButton(QStringLiteral("OUVRIR CE JEU"), reportContainer);
    openExistingButton->setObjectName(QStringLiteral("primary"));
    reportLayout->addWidget(openExistingButton);
    layout->addWidget(reportContainer);

    auto* row = new QHBoxLayout;
    chooseAnotherButton = new QPushButton(QStringLiteral("Choisir une autre ISO"), content);
    backButton = new QPushButton(QStringLiteral("Retour"), content);
    row->addWidget(chooseAnotherButton);
    row->addStretch(1);
    row->addWidget(backButton);
    layout->addLayout(row);
    // Absorbs the leftover height, so the cards stay at the top when the report is short or
    // hidden.
    layout->addStretch(1);

    connect(cancelButton, &QPushButton::clicked, this, &IsoPage::cancelRequested);
    connect(decompileButton, &QPushButton::clicked, this, &IsoPage::decompileRequested);
    // Goes through a slot, unlike the other buttons, because the signal has to carry the project
    // id and clicked does not supply it.
    connect(openExistingButton, &QPushButton::clicked, this, &IsoPage::onOpenExistingClicked);
    connect(chooseAnotherButton, &QPushButton::clicked, this, &IsoPage::chooseAnotherRequested);
    connect(backButton, &QPushButton::clicked, this, &IsoPage::back);
}

void IsoPage::addInfoRow(const QString& caption, QWidget* value)
{
    addFactRow(infoGrid, infoRow, caption, value);
}

// The id is the one from the latest showReport. It is not empty here, since the button is shown
// only when there is one.
void IsoPage::onOpenExistingClicked()
{
    emit openExistingRequested(existingProjectId);
}

void IsoPage::beginInspection(const QString& path)
{
    progressCard->show();
    reportContainer->hide();
    // Keeps another file from being picked during the reading. Only showReport enables the button
    // again, so an inspection has to end there even when it was cancelled.
    chooseAnotherButton->setEnabled(false);
    pathLine->setFullText(QStringLiteral("Lecture de %1").arg(QFileInfo(path).fileName()));
    progressBar->setValue(0);
    progressNote->setText(QStringLiteral(
        "Calcul de l'empreinte SHA-256 : le fichier est lu en entier une seule fois (le résultat est ensuite "
        "mémorisé tant que le fichier ne change pas)."));
    cancelButton->setEnabled(true);
    // Keeps the keyboard focus inside the page while the report's buttons are hidden, so that
    // Escape can still reach keyPressEvent.
    cancelButton->setFocus(Qt::OtherFocusReason);
}

void IsoPage::setHashProgress(qint64 done, qint64 total, double bytesPerSecond)
{
    // Scales to the 0 to 1000 range: 1.5 GB done out of 4 GB gives 375. An unknown or zero total
    // leaves the bar at 0 instead of dividing by zero.
    progressBar->setValue(total > 0 ? int(double(done) * 1000.0 / double(total)) : 0);
    progressBar->setFormat(QStringLiteral("%1 / %2").arg(formatSize(done), formatSize(total)));
    // Without a measured speed no time can be estimated, so the note keeps its previous text.
    // Adding 0.5 rounds to the nearest second: 900 MB left at 250 MB/s is 3.6, shown as 4.
    if (bytesPerSecond > 0) {
        const qint64 seconds = qint64(double(total - done) / bytesPerSecond + 0.5);
        progressNote->setText(QStringLiteral("Empreinte SHA-256 : %1/s, environ %2 s restantes")
                                  .arg(formatSize(qint64(bytesPerSecond)))
                                  .arg(seconds));
    }
}

void IsoPage::showReport(const IsoReport& report, const QString& existingId, bool showTechnicalInfo,
                         const QString& toolsError)
{
    progressCard->hide();
    reportContainer->show();
    fadeIn(reportContainer, 220);
    chooseAnotherButton->setEnabled(true);
    existingProjectId = existingId;

    // The short name is enough for ordinary use; the full path stays reachable through the tooltip
    // in both cases.
    fileValue->setFullText(showTechnicalInfo ? report.path : report.fileName);
    fileValue->setToolTip(plainToolTip(report.path));
    sizeValue->setText(report.size > 0
                           ? QStringLiteral("%1 (%2 octets)").arg(formatSize(report.size)).arg(report.size)
                           : QStringLiteral("—"));
    formatValue->setText(imageFormatLabel(static_cast<ImageFormat>(report.format)));
    platformValue->setText(report.platformName.isEmpty() ? QStringLiteral("non déterminée") : report.platformName);
    // The local title only completes a main title: without the latter a dash is shown, even if a
    // local title exists. The region below treats the video mode the same way.
    if (report.title.isEmpty())
        gameValue->setText(QStringLiteral("—"));
    else if (report.localTitle.isEmpty())
        gameValue->setText(breakable(report.title));
    else
        gameValue->setText(breakable(report.title + QStringLiteral(" (") + report.localTitle + QStringLiteral(")")));
    if (report.region.isEmpty())
        regionValue->setText(QStringLiteral("inconnue"));
    else if (report.videoMode.isEmpty())
        regionValue->setText(breakable(report.region));
    else
        regionValue->setText(breakable(report.region + QStringLiteral(" · ") + report.videoMode));
    serialValue->setText(report.serial.isEmpty() ? QStringLiteral("non disponible") : breakable(report.serial));

    QString validation;
    switch (report.verdict) {
    case IsoVerdict::Ready:
        validation = colouredBold("success", QStringLiteral("Valide et pris en charge"));
        break;
    case IsoVerdict::Unsupported:
        validation = colouredBold("warning", QStringLiteral("Valide, non pris en charge"));
        break;
    case IsoVerdict::Cancelled:
        validation = QStringLiteral("<b>Annulée</b>");
        break;
    // Every verdict not named above counts as invalid.
    default:
        validation = colouredBold("danger", QStringLiteral("Invalide"));
        break;
    }
    if (report.knownReferenceCopy)
        validation += QStringLiteral(" — copie de référence connue");
    validationValue->setText(validation);

    const QString sha = report.sha256.isEmpty() ? QStringLiteral("—") : report.sha256;
    shaValue->setFullText(sha);

    // takeAt hands the item over to the caller, and deleting an item does not delete its widget.
    // Both are freed here, otherwise the lines of the previous report would stay on the card.
    while (QLayoutItem* item = checksLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const IsoCheck& check : report.checks) {
        const char* colour = "muted";
        QString glyph = QStringLiteral("–");
        switch (check.status) {
        case IsoCheckStatus::Passed:
            colour = "success";
            glyph = QStringLiteral("✓");
            break;
        case IsoCheckStatus::Warning:
            colour = "warning";
            glyph = QStringLiteral("!");
            break;
        case IsoCheckStatus::Failed:
            colour = "danger";
            glyph = QStringLiteral("✗");
            break;
        default:
            break;
        }
        QString detail;
        // A passed check shows its detail only with technical information on; a warning, a failure
        // or any other status always explains itself.
        if (!check.detail.isEmpty() && (showTechnicalInfo || check.status != IsoCheckStatus::Passed))
            detail = QStringLiteral(" — <span style='color:") + Theme::colorName("muted") + QStringLiteral("'>") +
                     breakableHtml(check.detail) + QStringLiteral("</span>");
        auto* line = new QLabel(checksLayout->parentWidget());
        line->setWordWrap(true);
        line->setTextFormat(Qt::RichText);
        // The four values are given in a single arg call, so a percent sign followed by a digit
        // inside a label or a detail is not taken for a placeholder. The label is escaped because
        // the line is rich text.
        line->setText(QStringLiteral("<span style='color:%1;font-weight:900'>%2</span>&nbsp;&nbsp;<b>%3</b>%4")
                          .arg(Theme::colorName(colour), glyph, check.label.toHtmlEscaped(), detail));
        checksLayout->addWidget(line);
    }

    // Only the report's own text is escaped. The line breaks and coloured spans are added
    // afterwards, or they would be displayed as text.
    QString verdict = escapedLines(breakable(report.message));
    if (!existingProjectId.isEmpty())
        verdict += QStringLiteral(
            "<br>Ce disque est déjà dans votre bibliothèque : ses données et vos modifications sont conservées.");
    // Missing tools matter only for a disc that could otherwise be used; for other verdicts the
    // message above is already the reason.
    if (report.verdict == IsoVerdict::Ready && !toolsError.isEmpty())
        verdict += QStringLiteral("<br>") + colourSpanStart("danger") + escapedLines(breakable(toolsError)) +
                   QStringLiteral("</span>");
    verdictLabel->setText(verdict);

    // A cancelled inspection gets the same frame as an invalid one, although its validation text
    // is neutral.
    const char* frameName = report.verdict == IsoVerdict::Ready         ? "verdictOk"
                            : report.verdict == IsoVerdict::Unsupported ? "verdictWarn"
                                                                        : "verdictBad";
    verdictFrame->setObjectName(QString::fromLatin1(frameName));
    // Qt does not re-evaluate style sheet rules when an object name changes, so without this the
    // frame would keep the look of the previous verdict.
    Theme::repolish(verdictFrame);

    const bool ready = report.verdict == IsoVerdict::Ready;
    // A ready disc without a project gets the first button, greyed out if the tools reported an
    // error. A ready disc with a project gets the second, whatever the state of the tools. Other
    // verdicts get neither.
    decompileButton->setVisible(ready && existingProjectId.isEmpty());
    decompileButton->setEnabled(toolsError.isEmpty());
    openExistingButton->setVisible(ready && !existingProjectId.isEmpty());

    // Comes last, because the candidates' visibility has just been decided above.
    focusFirstShown({decompileButton, openExistingButton, chooseAnotherButton});
}

// Escape asks to cancel while the progress card is up and goes back otherwise. isHidden tells
// whether the card itself was hidden, independently of whether the page is on screen. Keys the
// helper does not handle go to the base class.
void IsoPage::keyPressEvent(QKeyEvent* event)
{
    if (!escapeStopsOrLeaves(event, !progressCard->isHidden(), [this] { emit cancelRequested(); },
                             [this] { emit back(); }))
        QWidget::keyPressEvent(event);
}

} // namespace qvrl::ui
