/*
 * Builds the page of one game once in the constructor, then refills the same widgets whenever
 * showProject is called. That call turns the project's stored state and the flags of its menu
 * state into texts, enabled buttons and the action the main button stands for. The action is kept
 * in a member, so a later click raises the signal chosen by the last refill. The other buttons are
 * wired straight to signals, so the page itself changes nothing in a project. Each resize lays the
 * cover and the text column side by side or one above the other.
 */
#include "ui/gamepage.h"

#include "core/labels.h"
#include "disc/imagefile.h"
#include "ui/richtext.h"
#include "ui/textbreaks.h"
#include "ui/pagelayout.h"
#include "ui/theme.h"
#include "ui/coverwidget.h"
#include "ui/elidedlabel.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace qvrl::ui {

namespace {

// `rest` has to begin with the quote and bracket that finish the style attribute opened here, and
// has to close the b tag itself: "info" with "'>● ISO vérifiée</b> — …" makes one whole coloured
// element followed by normal text. It is inserted without escaping, so it is for fixed texts, not
// for values read from a disc.
QString stateLine(const char* colour, const char* rest)
{
    return QStringLiteral("<b style='color:") + Theme::colorName(colour) + QString::fromUtf8(rest);
}

} // namespace

GamePage::GamePage(QWidget* parent)
    : QWidget(parent)
{
    QWidget* content = scrollingContent(this);
    // Takes exactly two items, the cover at index 0 and the text column at index 1; resizeEvent
    // sets their stretches by these indexes.
    box = new QBoxLayout(QBoxLayout::LeftToRight, content);
    box->setContentsMargins(32, 24, 32, 24);
    box->setSpacing(32);

    cover = new CoverWidget(content);
    cover->setMinimumWidth(220);
    cover->setMaximumWidth(380);
    // The cover does nothing when clicked on this page, so neither Tab nor the gamepad, which
    // looks for widgets with Tab focus, stops on it.
    cover->setFocusPolicy(Qt::NoFocus);
    cover->setCursor(Qt::ArrowCursor);
    box->addWidget(cover, 2);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    titleLabel = new QLabel(content);
    titleLabel->setObjectName(QStringLiteral("gameTitle"));
    titleLabel->setWordWrap(true);
    // Plain text, so a title holding < or & is shown as written. The rich text labels below need
    // their variable parts escaped instead.
    titleLabel->setTextFormat(Qt::PlainText);
    infoLabel = new QLabel(content);
    infoLabel->setTextFormat(Qt::RichText);
    infoLabel->setWordWrap(true);
    stateLabel = new QLabel(content);
    stateLabel->setTextFormat(Qt::RichText);
    stateLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addWidget(infoLabel);
    column->addWidget(stateLabel);

    auto* factsFrame = new QFrame(content);
    factsFrame->setObjectName(QStringLiteral("card"));
    facts = new QGridLayout(factsFrame);
    facts->setContentsMargins(18, 14, 18, 14);
    facts->setHorizontalSpacing(16);
    facts->setVerticalSpacing(8);
    facts->setColumnStretch(1, 1);
    platformValue = new QLabel(factsFrame);
    platformValue->setTextFormat(Qt::PlainText);
    // Cut in the middle, a long path still shows where it starts and the file name at its end.
    isoValue = new ElidedLabel(factsFrame, Qt::ElideMiddle);
    sizeValue = new QLabel(factsFrame);
    sizeValue->setTextFormat(Qt::PlainText);
    shaValue = new ElidedLabel(factsFrame, Qt::ElideRight);
    shaValue->setObjectName(QStringLiteral("mono"));
    folderValue = new ElidedLabel(factsFrame, Qt::ElideMiddle);
    addInfoRow(QStringLiteral("Plateforme"), platformValue);
    addInfoRow(QStringLiteral("ISO"), isoValue);
    addInfoRow(QStringLiteral("Taille"), sizeValue);
    addInfoRow(QStringLiteral("SHA-256"), shaValue);
    addInfoRow(QStringLiteral("Dossier du projet"), folderValue);
    column->addWidget(factsFrame);

    notesLabel = new QLabel(content);
    notesLabel->setObjectName(QStringLiteral("muted"));
    notesLabel->setTextFormat(Qt::RichText);
    notesLabel->setWordWrap(true);
    column->addWidget(notesLabel);
    column->addSpacing(6);

    primaryButton = new QPushButton(content);
    primaryButton->setObjectName(QStringLiteral("primary"));
    primaryButton->setMinimumHeight(56);
    column->addWidget(primaryButton);
    addIsoButton = new QPushButton(QStringLiteral("AJOUTER / REMPLACER VOTRE ISO"), content);
    addIsoButton->setObjectName(QStringLiteral("secondary"));
    column->addWidget(addIsoButton);
    auto* row1 = new QHBoxLayout;
    coverButton = new QPushButton(QStringLiteral("Changer la jaquette"), content);
    folderButton = new QPushButton(QStringLiteral("Ouvrir le dossier"), content);
    libraryButton = new QPushButton(QStringLiteral("Mes jeux"), content);
    row1->addWidget(coverButton);
    row1->addWidget(folderButton);
    row1->addWidget(libraryButton);
    row1->addStretch(1);
    column->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    rebuildButton = new QPushButton(QStringLiteral("Reconstruire seulement"), content);
    rebuildButton->setToolTip(QStringLiteral("Mode développeur : recompile les sources modifiées sans lancer le jeu"));
    rebuildButton->hide();
    backButton = new QPushButton(QStringLiteral("Retour"), content);
    row2->addWidget(rebuildButton);
    row2->addStretch(1);
    row2->addWidget(backButton);
    column->addLayout(row2);
    column->addStretch(1);
    box->addLayout(column, 3);

    // The main button goes through a slot because its meaning changes with the project; the others
    // always mean the same thing.
    connect(primaryButton, &QPushButton::clicked, this, &GamePage::onPrimaryClicked);
    connect(addIsoButton, &QPushButton::clicked, this, &GamePage::addIsoRequested);
    connect(coverButton, &QPushButton::clicked, this, &GamePage::changeCoverRequested);
    connect(folderButton, &QPushButton::clicked, this, &GamePage::openFolderRequested);
    connect(libraryButton, &QPushButton::clicked, this, &GamePage::libraryRequested);
    connect(rebuildButton, &QPushButton::clicked, this, &GamePage::rebuildRequested);
    connect(backButton, &QPushButton::clicked, this, &GamePage::back);
}

void GamePage::addInfoRow(const QString& caption, QWidget* value)
{
    addFactRow(facts, nextRow, caption, value);
}

// Follows the action set by the last showProject; with None, as before the first call, a click
// raises nothing.
void GamePage::onPrimaryClicked()
{
    if (action == PrimaryAction::Decompile)
        emit decompileRequested();
    else if (action == PrimaryAction::Play)
        emit playRequested();
}

// The order matters: the project's state first picks the line, the button's text and its action
// with the button enabled, then the checks on the ISO, the tools and the running work can only
// disable it. What depends on the final result comes last.
void GamePage::showProject(const Project& project, const QString& coverPath, const GameMenuState& state)
{
    cover->setCover(coverPath, project.title, QStringLiteral("%1 · %2").arg(project.region, project.serial));
    titleLabel->setText(breakable(project.edition.isEmpty() ? project.title
                                                            : project.title + QStringLiteral(" — ") + project.edition));
    // The separator belongs to the local title, so a project without one leaves no dot at the end
    // of the line.
    const QString localTitle =
        project.localTitle.isEmpty() ? QString() : QStringLiteral("&nbsp;·&nbsp; ") + breakableHtml(project.localTitle);
    // All the values go in with one arg call, which replaces the markers in a single pass: a title
    // containing "%1" is not filled in by a later value.
    infoLabel->setText(QStringLiteral("<span>%1</span> &nbsp;·&nbsp; <b>%2</b> &nbsp;·&nbsp; %3 %4")
                           .arg(breakableHtml(project.platformName), breakableHtml(project.region),
                                breakableHtml(project.serial), localTitle));

    platformValue->setText(project.platformName);
    isoValue->setFullText(project.isoPath);
    // A changed ISO shows its present size first, then in brackets the size recorded when it was
    // added.
    sizeValue->setText(state.isoChanged ? QStringLiteral("%1 (%2 à son ajout)")
                                              .arg(formatSize(state.isoChangedSize), formatSize(project.isoSize))
                                        : formatSize(project.isoSize));
    shaValue->setFullText(state.showTechnicalInfo ? project.sha256 : digestStart(project.sha256));
    shaValue->setToolTip(plainToolTip(project.sha256));
    folderValue->setFullText(project.workspace);

    // Both are reset since the page is reused: the previous project may have left the button
    // disabled or another action set.
    action = PrimaryAction::None;
    primaryButton->setEnabled(true);
    QString line;
    switch (project.state) {
    case ProjectState::Registered:
        line = stateLine("info", "'>● ISO vérifiée</b> — pas encore décompilée");
        primaryButton->setText(QStringLiteral("DÉCOMPILER"));
        action = PrimaryAction::Decompile;
        break;
    case ProjectState::Decompiling:
        line = stateLine("warning", "'>● Décompilation interrompue</b> — le travail déjà fait est conservé");
        primaryButton->setText(QStringLiteral("REPRENDRE LA DÉCOMPILATION"));
        action = PrimaryAction::Decompile;
        break;
    case ProjectState::Decompiled:
        line = stateLine("success", "'>● Prêt à jouer</b> — décompilé et vérifié");
        // While the game runs only the text differs; the action stays Play and the button is
        // disabled further down.
        primaryButton->setText(state.running ? QStringLiteral("JEU EN COURS…") : QStringLiteral("▶  JOUER"));
        action = PrimaryAction::Play;
        break;
    case ProjectState::Failed:
        line = stateLine("danger", "'>● Échec de la dernière décompilation</b> — voir logs/decompile.log");
        primaryButton->setText(QStringLiteral("RÉESSAYER LA DÉCOMPILATION"));
        action = PrimaryAction::Decompile;
        break;
    }

    // Whatever the state the last run left, it cannot go on from this disc.
    if (state.isoChanged && state.isoFound && state.isoUnreadable.isEmpty())
        line = stateLine("danger", "'>● ISO modifiée depuis son ajout</b> — elle n'est pas utilisée");

    // Notes add up, each ending with its own line break, so several can show at once.
    QString notes;
    if (!state.modifiedSources.isEmpty())
        notes += QStringLiteral("✎ %1 fichier(s) source modifié(s) depuis la traduction : seuls ceux-là seront "
                                "recompilés au lancement.<br>")
                     .arg(state.modifiedSources.size());
    // At most one ISO problem is reported, the most basic first: missing, then unreadable, then
    // changed. The first two disable the main button; a changed ISO only adds its warning here.
    if (!state.isoFound) {
        notes += QStringLiteral("<span style='color:") + Theme::colorName("danger") +
                 QStringLiteral("'>ISO introuvable à son emplacement : rebranchez son disque ou ajoutez-la à "
                                "nouveau (le projet sera retrouvé grâce à son empreinte).</span><br>");
        primaryButton->setEnabled(false);
    } else if (!state.isoUnreadable.isEmpty()) {
        notes += QStringLiteral("<span style='color:") + Theme::colorName("danger") +
                 QStringLiteral("'>ISO illisible à son emplacement. %1</span><br>")
                     .arg(breakableHtml(unreadableFileText(state.isoUnreadable)));
        primaryButton->setEnabled(false);
    } else if (state.isoChanged) {
        notes += QStringLiteral("<span style='color:") + Theme::colorName("danger") +
                 QStringLiteral("'>Son empreinte SHA-256 n'est plus celle de son ajout : remettez l'ISO d'origine à "
                                "son emplacement, ou ajoutez celle-ci comme nouveau projet si c'est voulu.</span><br>");
    }
    // Independent of the ISO: a tools error is added below any note about the disc.
    if (!state.toolsError.isEmpty()) {
        notes += QStringLiteral("<span style='color:") + Theme::colorName("danger") + QStringLiteral("'>") +
                 breakableHtml(state.toolsError) + QStringLiteral("</span><br>");
        primaryButton->setEnabled(false);
    }
    // A running game alone still lets an ISO be added; busy disables that button as well.
    if (state.running || state.busy) {
        primaryButton->setEnabled(false);
        addIsoButton->setEnabled(!state.busy);
    } else {
        addIsoButton->setEnabled(true);
    }
    rebuildButton->setVisible(state.developerMode && project.state == ProjectState::Decompiled);
    // Copies the main button's final state, so it has to stay after every check that may disable
    // it.
    rebuildButton->setEnabled(primaryButton->isEnabled());
    stateLabel->setText(line);
    notesLabel->setText(notes);
    // A hidden label takes no room in the column, whereas an empty one would leave a gap.
    notesLabel->setVisible(!notes.isEmpty());
}

// Reads the enabled states, so it is meant to follow showProject. Nothing in this class disables
// the last choice, which can therefore always take the focus.
void GamePage::focusDefault()
{
    if (primaryButton->isEnabled())
        primaryButton->setFocus(Qt::OtherFocusReason);
    else if (addIsoButton->isEnabled())
        addIsoButton->setFocus(Qt::OtherFocusReason);
    else
        backButton->setFocus(Qt::OtherFocusReason);
}

// Keys the focused child does not accept climb to the page, including the Escape sent by the
// gamepad's east button. Returning without the base call keeps the event accepted, so no parent
// handles it a second time.
void GamePage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        emit back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GamePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool wide = width() >= 700;
    box->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side, the width is shared 2 to 3. Stacked, the same numbers would share out the
    // height, so both are cleared.
    box->setStretch(0, wide ? 2 : 0);
    box->setStretch(1, wide ? 3 : 0);
    box->setAlignment(cover, wide ? Qt::AlignVCenter : Qt::AlignHCenter);
    // Beside the column, no taller than the page shows (its margins aside):
    // a low window (a large interface scale) would otherwise never show the
    // card whole.
    const QMargins margins = box->contentsMargins();
    // The aspect is height over width, so dividing the free height by it gives the widest cover
    // that fits whole.
    const int fitting = int((height() - margins.top() - margins.bottom()) / kCoverAspect);
    // A fitting width of 150 is raised to 180, 300 is kept and 500 is cut to 380. Stacked, the
    // height is no limit and the cover stops at 220.
    cover->setMaximumWidth(wide ? qBound(180, fitting, 380) : 220);
    // Equal to the lowest maximum above, so the two limits cannot cross; the 220 set in the
    // constructor would exceed it in a low window.
    cover->setMinimumWidth(180);
}

} // namespace qvrl::ui
