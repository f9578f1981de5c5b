/*
 * Shows the installed mods in order of priority, the details of one of them and the conflicts
 * between active mods, and lets a person import, switch, reorder, remove or reset them. An action
 * on the mods becomes a job handed to run(), which executes it on a worker thread with a copy of
 * the manager, then lists the mods and analyses the conflicts again. The result is posted back to
 * applyResult(), which replaces the page's list and conflicts and rebuilds the rows; the widgets
 * are not touched from the worker's side. When the run ends, onWorkerFinished() either starts
 * another for a version chosen meanwhile or calls checkCritical(), which may start one more run to
 * switch mods off. The message of a successful import is held through that chain and shown once no
 * mod is left to switch off.
 */
#include "ui/modspage.h"
#include "ui/choicelist.h"
#include "ui/pagelayout.h"

#include "core/appcontext.h"
#include "core/paths.h"
#include "ui/elidedcombobox.h"
#include "ui/filedialogs.h"
#include "ui/mainwindow.h"
#include "ui/openfolder.h"
#include "ui/richtext.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtMath>

#include <utility>

namespace qvrl::ui {

namespace {

// A line given a colour of its own (a critical conflict's red) keeps it while
// selected, instead of taking the selection's text colour.
class OwnColourDelegate : public BreakingItemDelegate {
public:
    using BreakingItemDelegate::BreakingItemDelegate;

protected:
    // The base runs first because it fills the palette; a colour set before it could be
    // overwritten.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        BreakingItemDelegate::initStyleOption(option, index);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        // An entry without a colour of its own gives an invalid variant, which converts to no
        // brush, so it keeps the selection's usual text colour.
        if (foreground.canConvert<QBrush>())
            option->palette.setBrush(QPalette::HighlightedText, qvariant_cast<QBrush>(foreground));
    }
};

// The conflicts, each entry shown whole: the list asks for the height of its
// first entries as it lays them out at the width it is given, whole, until
// they hold a number of lines of text, and takes the room the page has beyond
// that; past it, the list scrolls by pixel with its bar shown, so that an
// entry taller than the list is read to its end too.
class ConflictList final : public QListWidget {
public:
    // The height wanted depends on both the width and the entries, so the layout must be told that
    // height follows width, and asked again for it whenever the model changes.
    explicit ConflictList(QWidget* parent) : QListWidget(parent)
    {
        setWordWrap(true);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        QSizePolicy policy = sizePolicy();
        // The flag is set on a copy of the policy, which has to be given back to the widget to
        // take effect.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // These two signals share one signature, so one loop serves both; the two below carry
        // other arguments and are connected on their own.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model(), signal, this, [this] { updateGeometry(); });
        // An entry coloured after it was added arrives here too, as a change of data rather than
        // as a new row.
        connect(model(), &QAbstractItemModel::dataChanged, this, [this] { updateGeometry(); });
        connect(model(), &QAbstractItemModel::modelReset, this, [this] { updateGeometry(); });
    }

    bool hasHeightForWidth() const override { return true; }

    // Measured in one pass when everything fits, in two when it does not. With a frame of 1 on
    // each side and a width of 300, the first pass lays out at 298; if that scrolls and the bar is
    // 14 wide, the second lays out at 284, where lines may wrap more.
    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        // Where the entries hold more than it shows, its bar takes its side,
        // and they are laid out in what remains, as the list lays them out.
        bool scrolls = false;
        int shown = shownHeight(width - frame, &scrolls);
        if (scrolls)
            shown = shownHeight(width - frame - verticalScrollBar()->sizeHint().width(), &scrolls);
        return frame + shown;
    }

protected:
    // Laid out again at once at its new width, not a moment later as a list
    // does: until then its entries would keep the lines of the old width, cut
    // at its side or below, and its height would follow lines it does not show.
    void resizeEvent(QResizeEvent* event) override
    {
        QListWidget::resizeEvent(event);
        // Has to follow the base handler, which takes in the new size and may queue a layout; the
        // queued layout is run here for that size.
        executeDelayedItemsLayout();
    }

private:
    // The height of what it shows before it scrolls, its entries laid out in
    // a viewport that wide: whole entries until they hold
    // ModsPage::kConflictLinesShown lines, the one that reaches that number
    // included, its last line too; only an entry taller than that alone is
    // shown to that line, to be scrolled through. `scrolls` tells whether
    // anything is left below.
    int shownHeight(int viewportWidth, bool* scrolls) const
    {
        // Walks the entries from the top, adding heights and counting lines of text, and stops at
        // the entry that reaches the limit. An empty list skips the loop and asks for no height
        // beyond the frame.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // Each line as high as the list lays a line of its text out.
        const int line = qCeil(QFontMetricsF(font()).height());
        // The spacing lies on both sides of an entry, so it is taken off twice. The floor of 1
        // keeps the rectangle valid when the list is narrower than its own spacing.
        option.rect = QRect(0, 0, qMax(1, viewportWidth - 2 * spacing()), line);
        // A second measure at a width no text fills: there only the written line breaks make
        // lines, and what the real width adds in height comes from wrapping.
        QStyleOptionViewItem unwrapped = option;
        unwrapped.rect.setWidth(QWIDGETSIZE_MAX);
        const int most = ModsPage::kConflictLinesShown;
        int lines = 0;
        int height = 0;
        for (int row = 0; row < count(); ++row) {
            const QModelIndex index = model()->index(row, 0);
            const QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
            const int entry = delegate->sizeHint(option, index).height();
            // The lines it is written in, and those its width wraps it onto.
            const int written = int(index.data().toString().count(QLatin1Char('\n'))) + 1;
            // For a text with one line break, written is 2. If a line is 16 high and the entry
            // measures 64 against 32 unwrapped, wrapping added 32 / 16 = 2 lines, so it counts as
            // 4.
            const int entryLines = written + qMax(0, entry - delegate->sizeHint(unwrapped, index).height()) / line;
            // Concerns an entry that would pass the limit even alone. With a limit of 10 and 4
            // lines already counted, an entry of 12 lines gets room for 6 of them. The difference
            // is at least 1, since the loop returns as soon as the count reaches the limit.
            if (entryLines > most) {
                *scrolls = true;
                return height + (most - lines) * line;
            }
            height += entry + 2 * spacing();
            lines += entryLines;
            // The count may go past the limit because the entry that reaches it is kept whole:
            // with a limit of 10, 8 lines followed by an entry of 4 give 12 lines shown. It
            // scrolls only if another row follows.
            if (lines >= most) {
                *scrolls = row + 1 < count();
                return height;
            }
        }
        *scrolls = false;
        return height;
    }
};

// A mod's row. A press anywhere on it that its buttons do not take (its name,
// its texts, its frame) chooses that mod as the keyboard does, by giving its
// toggle the focus; nothing is switched until the toggle itself is pressed.
class ModRow final : public QFrame {
public:
    // Inside the initialiser, the moved name is the parameter, not the member it fills.
    ModRow(QString modId, QWidget* parent) : QFrame(parent), modId(std::move(modId)) {}

    // Constant because a row serves one mod for its whole life; rebuildList() makes new rows
    // rather than reusing old ones.
    const QString modId;
    // Set by rebuildList() once the row's toggle exists. While it is empty, a press on the row is
    // taken and does nothing.
    std::function<void()> chosen;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepted so that the press stops at the row instead of going on to the widgets around
        // it.
        event->accept();
        if (chosen)
            chosen();
    }
};

// Names of dynamic properties. This one marks the frames that rebuildList() may delete.
const char kModRow[] = "modRow";
// Set on a row's three buttons, so that onFocusChanged() can tell which mod the focused button
// belongs to.
const char kModId[] = "modId";
// Names one button across rebuilds, as the mod's id, a slash and the button's role, for example
// "abc/up". The button object itself does not survive a rebuild, its key does.
const char kModKey[] = "modKey";

// There is no default case, so a compiler that checks switches can point out an enumerator added
// without a label. A value outside the enumeration gives an empty text.
QString compatibilityLabel(ModCompatibility value)
{
    switch (value) {
    case ModCompatibility::ThisVersion:
        return QStringLiteral("cette version");
    case ModCompatibility::Unspecified:
        return QStringLiteral("version non précisée");
    case ModCompatibility::OtherVersion:
        return QStringLiteral("autre version : ignoré");
    case ModCompatibility::UnknownVersion:
        return QStringLiteral("version inconnue : ignoré");
    }
    return QString();
}

// Takes a plain int, so the enumerators are cast in the cases. A kind without a case gives an
// empty label rather than an error.
QString kindLabel(int kind)
{
    switch (kind) {
    case int(ConflictKind::Textures):
        return QStringLiteral("Textures");
    case int(ConflictKind::DiscFile):
        return QStringLiteral("Fichier du disque");
    case int(ConflictKind::MemoryValue):
        return QStringLiteral("Valeurs en mémoire");
    }
    return QString();
}

// The format is set before the text so that the text is never guessed to be rich or plain. A
// caller that asks for rich text must escape what it did not write itself.
QLabel* wrappedLabel(const QString& text, QWidget* parent, Qt::TextFormat format)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(format);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// The one way the page reads the version shown. An empty combo has the index -1 and gives an empty
// serial, which the callers pass on as it is.
QString serialOf(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? QString() : combo->currentData(Qt::UserRole).toString();
}

} // namespace

// Builds the widgets, connects them, then fills the version list. It starts no run: the list of
// mods stays empty until reload() or another run brings its result.
ModsPage::ModsPage(const AppContext& context, QWidget* parent)
    : QWidget(parent), context(context), manager(context.dataRoot, paths::backupsDir(context.dataRoot))
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(40, 28, 40, 20);
    root->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Mods"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    root->addWidget(title);
    auto* intro = new QLabel(QStringLiteral("Les mods remplacent des textures, des fichiers ou des valeurs au lancement "
                                            "du jeu, sans jamais modifier l'ISO. Le mod le plus haut dans la liste a "
                                            "la priorité quand deux mods changent la même chose."),
                             this);
    intro->setObjectName(QStringLiteral("muted"));
    intro->setWordWrap(true);
    root->addWidget(intro);

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(new QLabel(QStringLiteral("Version du jeu :"), this));
    // Shortened where its entries are alike, whole in its tooltip.
    versionCombo = new ElidedComboBox(this);
    versionCombo->setMinimumWidth(320);
    versionRow->addWidget(versionCombo);
    versionRow->addStretch(1);
    root->addLayout(versionRow);

    auto* body = new QHBoxLayout;
    body->setSpacing(18);
    QScrollArea* scroll = panelScrollArea(this);
    listContainer = new QWidget(scroll);
    listLayout = new QVBoxLayout(listContainer);
    listLayout->setContentsMargins(0, 0, 8, 0);
    listLayout->setSpacing(8);
    emptyLabel = new QLabel(QStringLiteral("Aucun mod. Importez un dossier de mod ou une archive .zip (mod de QVR "
                                           "Studio, pack de textures)."),
                            listContainer);
    emptyLabel->setObjectName(QStringLiteral("hint"));
    emptyLabel->setWordWrap(true);
    emptyLabel->setAlignment(Qt::AlignCenter);
    listLayout->addWidget(emptyLabel);
    // Keeps the rows packed at the top. It must stay the last item of the layout, since
    // rebuildList() inserts each row just before it.
    listLayout->addStretch(1);
    scroll->setWidget(listContainer);
    body->addWidget(scroll, 3);

    auto* side = new QVBoxLayout;
    // The details are shown whole, as high as their text needs at the width
    // they get: a window too low for them scrolls the page as a whole, which
    // a person reaches with the keyboard too (a panel of its own that takes
    // no focus would leave its cut lines out of the keyboard's reach).
    detailsLabel = new QLabel(this);
    detailsLabel->setWordWrap(true);
    // What showDetails() puts here is read as HTML, so names, paths and texts from a mod have to
    // be escaped first.
    detailsLabel->setTextFormat(Qt::RichText);
    detailsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailsLabel->setMinimumWidth(280);
    side->addWidget(detailsLabel, 0);
    auto* conflictTitle = new QLabel(QStringLiteral("Conflits entre mods actifs"), this);
    conflictTitle->setObjectName(QStringLiteral("sectionTitle"));
    side->addWidget(conflictTitle, 0);
    conflictList = new ConflictList(this);
    conflictList->setSelectionMode(QAbstractItemView::SingleSelection);
    conflictList->setItemDelegate(new OwnColourDelegate(conflictList));
    // The lines wrap to the list's width: no sideways scrolling, and laid out
    // again when the width changes.
    conflictList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // ConflictList also runs its layout as soon as it is resized, without waiting for the one this
    // mode queues.
    conflictList->setResizeMode(QListView::Adjust);
    side->addWidget(conflictList, 1);
    body->addLayout(side, 2);
    root->addLayout(body, 1);

    auto* statusRow = new QHBoxLayout;
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("muted"));
    statusLabel->setTextFormat(Qt::PlainText); // a manager's error may quote a file name
    // A message as long as the name or the path it quotes takes more lines,
    // never more width than the page has.
    statusLabel->setWordWrap(true);
    statusRow->addWidget(statusLabel, 1);
    progressBar = new QProgressBar(this);
    // The bar counts in thousandths, which is the scale run() converts its progress to, whatever
    // the totals are.
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    progressBar->setMaximumHeight(8);
    progressBar->hide();
    statusRow->addWidget(progressBar, 1);
    cancelButton = new QPushButton(QStringLiteral("Annuler"), this);
    // Its room is kept while it is hidden: a run that shows it does not push
    // the list and the details up by its height, and back at its end.
    QSizePolicy keepRoom = cancelButton->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    cancelButton->setSizePolicy(keepRoom);
    cancelButton->hide();
    statusRow->addWidget(cancelButton, 0);
    root->addLayout(statusRow);

    auto* firstActions = new QHBoxLayout;
    importFolderButton = new QPushButton(QStringLiteral("Importer un dossier…"), this);
    importFolderButton->setObjectName(QStringLiteral("secondary"));
    importArchiveButton = new QPushButton(QStringLiteral("Importer une archive (.zip)…"), this);
    importArchiveButton->setObjectName(QStringLiteral("secondary"));
    openFolderButton = new QPushButton(QStringLiteral("Ouvrir le dossier des mods"), this);
    firstActions->addWidget(importFolderButton);
    firstActions->addWidget(importArchiveButton);
    firstActions->addWidget(openFolderButton);
    firstActions->addStretch(1);
    root->addLayout(firstActions);

    auto* secondActions = new QHBoxLayout;
    removeButton = new QPushButton(QStringLiteral("Retirer le mod (.zip)…"), this);
    removeButton->setObjectName(QStringLiteral("danger"));
    restoreButton = new QPushButton(QStringLiteral("Restaurer l'état d'origine…"), this);
    restoreButton->setObjectName(QStringLiteral("danger"));
    backButton = new QPushButton(QStringLiteral("Retour"), this);
    secondActions->addWidget(removeButton);
    secondActions->addStretch(1);
    secondActions->addWidget(restoreButton);
    secondActions->addWidget(backButton);
    root->addLayout(secondActions);

    connect(versionCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { onGameVersionChanged(); });
    connect(importFolderButton, &QPushButton::clicked, this, &ModsPage::importFolder);
    connect(importArchiveButton, &QPushButton::clicked, this, &ModsPage::importArchive);
    connect(openFolderButton, &QPushButton::clicked, this, &ModsPage::openModsFolder);
    // The id is read when the button is pressed, so the button acts on the mod whose details are
    // shown then. It is empty when no mod is shown.
    connect(removeButton, &QPushButton::clicked, this, [this] {
        if (!detailsId.isEmpty())
            removeMod(detailsId);
    });
    connect(restoreButton, &QPushButton::clicked, this, &ModsPage::restore);
    connect(backButton, &QPushButton::clicked, this, &ModsPage::back);
    connect(cancelButton, &QPushButton::clicked, this, &ModsPage::cancel);
    // This signal tells of focus moves in the whole application, so the handler has to sort out
    // those that concern a row of this page.
    connect(qApp, &QApplication::focusChanged, this, &ModsPage::onFocusChanged);

    // The combo's signals are blocked while it is filled, so although the handlers are already
    // connected, this starts neither a rebuild nor an analysis.
    refreshGameVersions();
    // With no mod to show, the details give the mods folder and the state file instead.
    showDetails(QString());
}

ModsPage::~ModsPage()
{
    // The base destructor still moves the focus; this page is no longer one.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // Done in the destructor's body, thus before the members are destroyed: the function the
    // worker calls at its end uses this page.
    worker.cancelAndWait();
}

// The refresh blocks the combo's signals, so onGameVersionChanged() does not run and the rows,
// whose compatibility texts depend on the version, are rebuilt here. No new analysis of the
// conflicts is started by this call.
void ModsPage::setGameVersion(const QString& serial)
{
    gameSerial = serial;
    refreshGameVersions();
    rebuildList();
}

QString ModsPage::currentGameVersion() const
{
    return serialOf(versionCombo);
}

// An empty job: run() skips it and goes straight to listing the mods and analysing the conflicts.
// Its result carries no message, so the status line is cleared at the end.
void ModsPage::reload()
{
    run(QStringLiteral("Lecture des mods…"), Job());
}

// Children are found in the order they were made, and the rows are made in order of priority, so
// the first toggle met is that of the topmost mod. With no mod listed, the focus goes to the
// archive import.
void ModsPage::focusDefault()
{
    for (QPushButton* button : listContainer->findChildren<QPushButton*>()) {
        if (button->property(kModKey).toString().endsWith(QLatin1String("/toggle"))) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    importArchiveButton->setFocus(Qt::OtherFocusReason);
}

void ModsPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit back();
        return;
    }
    // Other keys go on to the base class, which lets them reach the parent.
    QWidget::keyPressEvent(event);
}

// Offers the library's versions first, then the playable ones of the catalogue, each serial once.
// A library with A and B and a catalogue with B and C playable give A, B, C.
void ModsPage::refreshGameVersions()
{
    // Without this, clearing and filling the combo would call onGameVersionChanged(), which would
    // overwrite the remembered serial and could start a run.
    const QSignalBlocker blocker(versionCombo);
    QStringList serials;
    QSet<QString> seen; // a search of the list for each would grow with its square
    auto collect = [&serials, &seen](const QString& serial) {
        // The set answers whether a serial was seen, the list keeps the order in which they came.
        if (!serial.isEmpty() && !seen.contains(serial)) {
            seen.insert(serial);
            serials << serial;
        }
    };
    for (const Project& project : context.library.projects())
        collect(project.serial);
    for (const GameVersion& version : context.catalogue) {
        if (version.support == GameSupport::Playable)
            collect(version.serial);
    }
    QList<Choice> choices;
    choices.reserve(serials.size());
    for (const QString& serial : serials) {
        // A library project may have a serial the catalogue does not know; it is then offered
        // under its bare serial.
        const auto version = findVersion(context.catalogue, serial);
        const QString text = version ? QStringLiteral("%1 — %2 (%3)").arg(version->title, version->region, serial)
                                     : serial;
        choices.append({text, serial});
    }
    setChoices(versionCombo, choices);
    fitVersionListWidth(versionCombo);
    const int chosen = versionCombo->findData(gameSerial, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A remembered serial that is not offered falls back to the first entry, or to -1 when there
    // is none. gameSerial is left as it was, so a later refresh can still find it.
    versionCombo->setCurrentIndex(chosen >= 0 ? chosen : (versionCombo->count() > 0 ? 0 : -1));
}

// Reached through the combo's own signal. The rows are rebuilt at once, since their texts need
// only the new serial, while the conflicts have to wait for a run.
void ModsPage::onGameVersionChanged()
{
    gameSerial = serialOf(versionCombo);
    rebuildList();
    // The conflicts are those of the mods the runner loads for the version
    // shown: another version asks for another analysis. A run already going
    // analyses the version it started with; its end asks again.
    if (!worker.isBusy())
        reload();
}

// Deletes the rows and makes new ones from the mods held by the page, then puts back the focus and
// the details. Rows hold no state of their own that must outlive this: the focus is found again by
// key and the details by id.
void ModsPage::rebuildList()
{
    QWidget* focus = QApplication::focusWidget();
    // Asked before the rows go, since deleting the focused button moves the focus elsewhere and
    // the answer would be lost.
    const bool listHadFocus = focus && listContainer->isAncestorOf(focus);
    // A copy, because giving the focus to a new button further down makes onFocusChanged() write
    // focusKey again.
    const QString rememberedKey = focusKey;

    // While the old rows are deleted, the focus may jump from one to the next. The flag makes
    // onFocusChanged() ignore these jumps, which would otherwise change the remembered key and the
    // mod shown.
    rebuilding = true;
    for (QFrame* row : listContainer->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The mark is needed because a label is a frame too: the empty-list label is a direct
        // child of the same container and must not be deleted. Rows can be deleted on the spot
        // since their click handlers go through run() and do not rebuild the list themselves.
        if (row->property(kModRow).toBool())
            delete row;
    }
    rebuilding = false;
    emptyLabel->setVisible(mods.isEmpty());

    const QString serial = serialOf(versionCombo);
    QPushButton* target = nullptr;
    for (int i = 0; i < mods.size(); ++i) {
        const ModInfo& mod = mods.at(i);
        QString note;
        // Gives the short state shown in the row and fills the note that becomes its tooltip. Both
        // depend on the version chosen, which is why a change of version rebuilds the rows.
        const ModCompatibility compatibility = mod.compatibility(serial, context.catalogue, &note);

        auto* row = new ModRow(mod.id, listContainer);
        row->setObjectName(QStringLiteral("statusPanel"));
        row->setProperty(kModRow, true);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 12, 8);

        auto* toggleButton = new QPushButton(row);
        // A checkable button flips by itself when clicked, before the manager has changed
        // anything. The rows rebuilt when the run's result arrives show the state the manager then
        // reports.
        toggleButton->setCheckable(true);
        toggleButton->setChecked(mod.enabled);
        toggleButton->setText(mod.enabled ? QStringLiteral("[ ON ]") : QStringLiteral("[ OFF ]"));
        toggleButton->setObjectName(mod.enabled ? QStringLiteral("primary") : QStringLiteral("secondary"));
        toggleButton->setToolTip(mod.enabled ? QStringLiteral("Actif : cliquez pour désactiver")
                                             : QStringLiteral("Inactif : cliquez pour activer"));
        toggleButton->setMinimumWidth(96);
        layout->addWidget(toggleButton);

        auto* texts = new QVBoxLayout;
        // The label below reads rich text, so the version, which comes from the mod, is escaped
        // here as the name is there.
        const QString version =
            mod.version.isEmpty() ? QString() : QStringLiteral("v") + breakableHtml(mod.version);
        texts->addWidget(wrappedLabel(
            fillPlaceholders(QStringLiteral("<b>%1</b> %2"), {breakableHtml(mod.name), version}), row,
            Qt::RichText));
        QString game = QStringLiteral("toutes versions");
        // A mod that names no game is shown as meant for every version; one that names a serial
        // the catalogue lacks is shown with that serial alone.
        if (!mod.game.isEmpty()) {
            const auto known = findVersion(context.catalogue, mod.game);
            game = known ? fillPlaceholders(QStringLiteral("%1, %2 (%3)"), {known->title, known->region, mod.game})
                         : mod.game;
        }
        const QString author = mod.author.isEmpty() ? QString() : QStringLiteral(" · ") + mod.author;
        QLabel* meta = wrappedLabel(
            breakable(fillPlaceholders(QStringLiteral("%1 · %2 · %3%4"),
                                       {mod.enabled ? QStringLiteral("Actif") : QStringLiteral("Inactif"), game,
                                        compatibilityLabel(compatibility), author})),
            row, Qt::PlainText);
        meta->setObjectName(QStringLiteral("muted"));
        meta->setToolTip(plainToolTip(note));
        texts->addWidget(meta);
        if (!mod.description.isEmpty()) {
            QLabel* description = wrappedLabel(breakable(mod.description), row, Qt::PlainText);
            description->setObjectName(QStringLiteral("muted"));
            texts->addWidget(description);
        }
        layout->addLayout(texts, 1);

        auto* up = new QPushButton(QStringLiteral("▲"), row);
        up->setToolTip(QStringLiteral("Priorité plus haute"));
        // The first row cannot go up.
        up->setEnabled(i > 0);
        auto* down = new QPushButton(QStringLiteral("▼"), row);
        down->setToolTip(QStringLiteral("Priorité plus basse"));
        // The last row cannot go down: with 3 mods, index 2 gives 3 < 3, which is false.
        down->setEnabled(i + 1 < mods.size());
        layout->addWidget(up);
        layout->addWidget(down);

        const std::pair<QPushButton*, const char*> keyed[] = {{toggleButton, "toggle"}, {up, "up"}, {down, "down"}};
        for (const auto& [button, suffix] : keyed) {
            const QString key = mod.id + QLatin1Char('/') + QLatin1String(suffix);
            button->setProperty(kModId, mod.id);
            button->setProperty(kModKey, key);
            // A disabled button cannot take the focus. When a press on the up arrow has brought a
            // mod to the top, its new arrow is disabled and the toggle is taken instead, just
            // below.
            if (key == rememberedKey && button->isEnabled())
                target = button;
        }
        // The slash is part of the comparison so that the id "pack" does not match a key of
        // "pack2". If the mod is gone from the list, no row matches and the focus is not put back.
        if (listHadFocus && !target && rememberedKey.startsWith(mod.id + QLatin1Char('/')))
            target = toggleButton;

        // Copied for the handlers, which outlive this loop: the reference to the mod points into a
        // list that applyResult() replaces.
        const QString id = mod.id;
        // The toggle is a child of the row that holds this function, so both go together. The
        // details are asked for directly because setting the focus sends no signal when the toggle
        // already has it.
        row->chosen = [this, id, toggleButton] {
            toggleButton->setFocus(Qt::MouseFocusReason);
            showDetails(id);
        };
        // Settled when the row is built, as the opposite of the listed state. It does not depend
        // on the button's checked state, which has already flipped when the click arrives.
        const bool wanted = !mod.enabled;
        connect(toggleButton, &QPushButton::clicked, this, [this, id, wanted] { toggle(id, wanted); });
        connect(up, &QPushButton::clicked, this, [this, id] { moveMod(id, -1); });
        connect(down, &QPushButton::clicked, this, [this, id] { moveMod(id, +1); });

        // Just before the stretch that ends the layout. At first the layout holds the empty-list
        // label and the stretch, so the first row goes in at 1, the next at 2, which keeps the
        // order of priority.
        listLayout->insertWidget(listLayout->count() - 1, row);
        // Shown at once, not from the queue as a layout shows what it is
        // given: a layout of the list already asked for (the window or a row
        // changing size) would otherwise run first, find no row and put the
        // list back at its top.
        row->show();
    }

    // The focus back: its control, once the new rows are laid out, is
    // brought into view only where it is not.
    if (listHadFocus && target)
        target->setFocus(Qt::OtherFocusReason);

    // Stays on the mod shown if it is still listed, else goes to the first. The call is needed
    // even when the mod has not changed, since the new rows carry no mark of selection yet and the
    // texts may be out of date.
    if (findMod(detailsId))
        showDetails(detailsId);
    else
        showDetails(mods.isEmpty() ? QString() : mods.first().id);
}

// The pointer leads into the page's list and holds only until applyResult() replaces it. Callers
// use it at once, and copy what they need before a question is shown or a job is started.
const ModInfo* ModsPage::findMod(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    for (const ModInfo& mod : mods) {
        if (mod.id == id)
            return &mod;
    }
    return nullptr;
}

// Falls back to the id, so a conflict that names a mod absent from the list can still be written
// out.
QString ModsPage::nameOf(const QString& id) const
{
    const ModInfo* mod = findMod(id);
    return mod ? mod->name : id;
}

// Makes a mod the current one: its row is marked, the remove button is set for it and its texts
// are written. An id that is empty or not listed shows the folders and disables removal.
void ModsPage::showDetails(const QString& modId)
{
    detailsId = modId;
    // The row of the mod shown is the one "Retirer le mod (.zip)…" acts on.
    for (QObject* child : listContainer->children()) {
        // The container's children also include its layout and the empty-list label, which the
        // cast sorts out. ModRow does not declare Q_OBJECT, so qobject_cast could not be used for
        // it.
        auto* row = dynamic_cast<ModRow*>(child);
        // A property that was never set reads as false, so a new row that is not chosen is
        // skipped. Just the rows whose state changes are styled again, two at most when moving
        // from one mod to another.
        if (!row || row->property("selected").toBool() == (row->modId == modId))
            continue;
        // The property is written before the row is polished again, because a style sheet does not
        // look at a changed property by itself.
        row->setProperty("selected", row->modId == modId);
        Theme::repolish(row);
    }
    const ModInfo* mod = findMod(modId);
    if (!mod) {
        removeButton->setEnabled(false);
        removeButton->setToolTip(QString());
        detailsLabel->setText(fillPlaceholders(QStringLiteral("<span>Dossier des mods : %1<br>État : %2</span>"),
                                               {breakableHtml(manager.modsDir), breakableHtml(manager.stateFile)}));
        return;
    }
    // A mod kept as a folder cannot be removed from here, and the tooltip says so.
    removeButton->setEnabled(mod->isZip);
    removeButton->setToolTip(mod->isZip ? QString()
                                        : QStringLiteral("Un mod en dossier n'est jamais supprimé par le lanceur."));
    QString note;
    mod->compatibility(serialOf(versionCombo), context.catalogue, &note);
    QStringList content;
    // A pure texture pack is named as such, without its folder. The counts below are added in
    // either case, and a mod that gives none of these is shown as containing nothing.
    if (mod->textureOnly)
        content << QStringLiteral("pack de textures");
    else if (!mod->texturesDir.isEmpty())
        content << QStringLiteral("textures (%1)").arg(breakableHtml(mod->texturesDir));
    if (mod->fileCount != 0)
        content << QStringLiteral("%1 fichier(s) du disque").arg(mod->fileCount);
    if (mod->patchCount != 0)
        content << QStringLiteral("%1 valeur(s) en mémoire").arg(mod->patchCount);
    // Escapes the value as well as replacing an empty one, so its result goes into the HTML as it
    // is; the replacements passed to it are fixed texts.
    auto orDash = [](const QString& value, const QString& none) {
        return value.isEmpty() ? none : breakableHtml(value);
    };
    // The values that come from a mod or a path are escaped before they go in, the content list
    // where it was built. The index counts from 0 and is shown from 1: index 0 of 5 mods reads "1
    // sur 5".
    detailsLabel->setText(fillPlaceholders(
        QStringLiteral("<h3>%1</h3><p>%2</p><p>Identifiant : %3<br>Version : %4<br>Auteur : %5<br>Jeu : %6<br>"
                       "Priorité : %7 sur %8<br>Contenu : %9<br>Réglable dans le jeu : %10<br>Emplacement : "
                       "%11</p><p>%12</p>"),
        {breakableHtml(mod->name), breakableHtml(mod->description), breakableHtml(mod->id),
         orDash(mod->version, QStringLiteral("—")), orDash(mod->author, QStringLiteral("—")),
         orDash(mod->game, QStringLiteral("non précisé")), QString::number(mod->index + 1),
         QString::number(mods.size()), content.isEmpty() ? QStringLiteral("rien") : content.join(QStringLiteral(", ")),
         mod->gameScope ? QStringLiteral("oui") : QStringLiteral("non (lanceur seulement)"),
         breakableHtml(mod->path), breakableHtml(note)}));
}

// Makes the details follow the focus from row to row. A focus that leaves the application or goes
// to another page changes nothing.
void ModsPage::onFocusChanged(QWidget*, QWidget* now)
{
    if (rebuilding || !now || !isAncestorOf(now))
        return;
    const QString id = now->property(kModId).toString();
    // A control without a mod, such as the remove button, leaves the details alone. Without this,
    // reaching that button with the keyboard would change the mod it is about to act on.
    if (id.isEmpty())
        return;
    // Kept for rebuildList(), which looks for the new button with the same key.
    focusKey = now->property(kModKey).toString();
    showDetails(id);
}

void ModsPage::openModsFolder()
{
    // A folder that could not be made is reported as not found.
    QDir().mkpath(manager.modsDir);
    openFolder(this, manager.modsDir);
}

// A request, not a stop: the job sees the flag and ends in its own time, and its result is still
// applied. The bar and the button go away in onWorkerFinished().
void ModsPage::cancel()
{
    worker.cancel();
    setStatus(QStringLiteral("Annulation…"));
}

void ModsPage::setStatus(const QString& text)
{
    statusLabel->setText(breakable(text));
}

// One run at a time: a job that comes while another is going is dropped with a message, not
// queued. Otherwise the job runs on the worker thread, and the mods and conflicts are read again
// after it whether it succeeded or failed.
void ModsPage::run(const QString& statusText, Job job)
{
    if (worker.isBusy()) {
        setStatus(QStringLiteral("Une opération est en cours : attendez qu'elle se termine."));
        return;
    }
    setStatus(statusText);
    progressBar->setValue(0);
    progressBar->show();
    cancelButton->show();

    // The worker sees only its copies and the flag; the page may be gone by
    // the time anything it posts is delivered, hence the guard on both sides.
    const QPointer<ModsPage> page(this);
    // Remembered so that onWorkerFinished() can tell whether the version shown is still the one
    // analysed.
    analysedSerial = serialOf(versionCombo);
    // The lambda owns the manager's copy, the job and the serial, so the page's members can change
    // during the run without it seeing them. What it has for the page goes through
    // WorkerRun::post().
    auto work = [copy = manager, job = std::move(job), page, serial = analysedSerial](const std::atomic_bool* cancel) {
        WorkerRun::ProgressGate gate(true);
        const ModProgress progress = [&gate, page](qint64 done, qint64 total) {
            // Without the check on the total, an unknown or empty amount of work would divide by
            // zero below. The gate then decides whether this step is passed on to the page.
            if (total <= 0 || !gate.pass(false))
                return;
            // In thousandths and on 64 bits until the division: 3 of 8 gives 3000 / 8 = 375.
            const int value = int(done * 1000 / total);
            WorkerRun::post(page, [value](ModsPage& p) { p.progressBar->setValue(value); });
        };
        Result result;
        // Empty for a plain reload.
        if (job)
            job(copy, result, progress, cancel);
        // Comes after the job so that the list shows what the job did, and the conflicts below are
        // worked out from the same new state.
        result.mods = copy.list(&result.listWarnings);
        // Uses the same progress function as the job, so the bar can go back to a lower value when
        // the analysis begins.
        result.conflicts = copy.analyzeConflicts(serial, progress, cancel);
        WorkerRun::post(page, [result = std::move(result)](ModsPage& p) { p.applyResult(result); });
    };
    // The run ends with its thread, after the result it posted has been applied.
    worker.start(std::move(work), [this] { onWorkerFinished(); });
}

// Takes over what a run brought back. The mods and conflicts are stored first, because the names
// in the conflict entries and the rows are looked up in them.
void ModsPage::applyResult(const Result& result)
{
    mods = result.mods;
    conflicts = result.conflicts;
    // An error takes the place of the message, even when a job filled in both.
    setStatus(result.error.isEmpty() ? result.message : result.error);

    conflictList->clear();
    for (const ConflictGroup& group : conflicts.groups) {
        QStringList losers;
        // Starts at 1 because the first id is not among those that give way: for A, B, C the entry
        // reads that B and C yield. The winner is named from its own field.
        for (int i = 1; i < group.modIds.size(); ++i)
            losers << nameOf(group.modIds.at(i));
        auto* item = new QListWidgetItem(
            fillPlaceholders(QStringLiteral("%1 %2 : %3\nGagnant (priorité) : %4 ; cède : %5"),
                             {group.critical ? QStringLiteral("[CRITIQUE]") : QStringLiteral("[info]"),
                              kindLabel(group.kind), group.text, nameOf(group.winnerId),
                              losers.join(QStringLiteral(", "))}),
            conflictList);
        // OwnColourDelegate reads this colour back to keep it while the entry is selected.
        if (group.critical)
            item->setForeground(QColor(255, 107, 91));
    }
    for (const QString& warning : conflicts.warnings)
        conflictList->addItem(QStringLiteral("[!] ") + warning);
    for (const QString& warning : result.listWarnings)
        conflictList->addItem(QStringLiteral("[ignoré] ") + warning);
    // Added even when no conflict was found, so a cancelled analysis does not end with the line
    // below that says there is none.
    if (conflicts.cancelled)
        conflictList->addItem(QStringLiteral("[!] Analyse des conflits annulée : liste incomplète."));
    if (conflictList->count() == 0)
        conflictList->addItem(QStringLiteral("Aucun conflit entre les mods actifs."));

    // After the mods have been replaced, and before any box is shown, so that the list behind a
    // box is already up to date.
    rebuildList();

    // A successful import is not announced yet: a critical conflict may still switch the mod off,
    // and the text has to tell its final state. checkCritical() leads to showImportBox() once that
    // is settled.
    if (result.error.isEmpty() && !result.importedId.isEmpty()) {
        importBox = HeldImportBox{result.importedId, result.importedName, result.details};
    } else if (!result.error.isEmpty() || !result.details.isEmpty()) {
        // Other jobs get a box when they failed or have details to tell; a message alone stays in
        // the status line. The error comes first, then the details.
        const bool failed = !result.error.isEmpty();
        QStringList lines = result.details;
        if (failed)
            lines.prepend(result.error);
        showMessage(this, failed ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Mods"),
                    lines.join(QLatin1Char('\n')));
    }
}

// Runs after the result has been applied, so the conflicts looked at here are those of the run
// that has just ended.
void ModsPage::onWorkerFinished()
{
    progressBar->hide();
    cancelButton->hide();
    // The version shown changed while the run worked: its analysis is of the
    // other one, and asks nothing.
    if (analysedSerial != serialOf(versionCombo)) {
        reload();
        return;
    }
    checkCritical();
}

// Asks about each mod that loses a critical conflict, then switches off in one run those that are
// not kept. That run ends here again with fresh conflicts, so the chain goes on until there is
// nothing left to switch off.
void ModsPage::checkCritical()
{
    // The flag covers the time a question is open, during which another call must not ask the same
    // things a second time.
    if (checkingCritical || worker.isBusy())
        return;
    checkingCritical = true;
    QStringList switchOff;
    for (const QString& loser : conflicts.criticalLosers()) {
        QStringList lines;
        QStringList keyTexts;
        QString winner;
        for (const ConflictGroup& group : conflicts.groups) {
            // The ids after the first are the ones that lose, so a group in which this mod comes
            // first is not held against it.
            if (!group.critical || !group.modIds.mid(1).contains(loser))
                continue;
            lines << fillPlaceholders(QStringLiteral("• %1 : %2 (%3 gagne)"),
                                      {kindLabel(group.kind), group.text, nameOf(group.winnerId)});
            keyTexts << group.text;
            winner = group.winnerId;
        }
        // An accepted conflict is remembered by the mod and by what it loses. A mod "b" accepted
        // for "x" has the key "b|x"; if it later also loses "y", the key becomes "b|x|y" and the
        // question is asked again.
        const QString key = loser + QLatin1Char('|') + keyTexts.join(QLatin1Char('|'));
        if (acceptedConflicts.contains(key))
            continue;
        const QString loserName = nameOf(loser);
        const QString text = fillPlaceholders(
            QStringLiteral("« %1 » change les mêmes données qu'un mod de priorité plus haute, avec un contenu "
                           "différent :\n\n%2\n\nLe jeu utiliserait la version du mod prioritaire, ce qui peut "
                           "mélanger deux mods incompatibles. « %1 » va être désactivé, sauf si vous choisissez de "
                           "garder les deux."),
            {loserName, lines.join(QLatin1Char('\n'))});
        // The first choice keeps both mods and is remembered; any other answer puts the mod among
        // those to switch off.
        if (askConfirmation(this, QStringLiteral("Conflit critique"), text,
                            fillPlaceholders(QStringLiteral("Garder les deux (%1 gagne)"), {nameOf(winner)}),
                            fillPlaceholders(QStringLiteral("Désactiver « %1 »"), {loserName})))
            acceptedConflicts.insert(key);
        else
            switchOff << loser;
    }
    checkingCritical = false;
    // The end of the chain: the state of a mod just imported will not be changed by this check any
    // more, so its message can be shown.
    if (switchOff.isEmpty()) {
        showImportBox();
        return;
    }
    // Noted before the run, because the message is shown only after it, when the list tells that
    // the mod is off but not why.
    if (importBox && switchOff.contains(importBox->modId))
        importBox->switchedOff = true;
    run(QStringLiteral("Désactivation des mods en conflit…"),
        [switchOff](const ModManager& manager, Result& result, const ModProgress&, const std::atomic<bool>*) {
            // A failure does not stop the loop, so the other mods are still switched off. The last
            // error is the one kept, and it is shown instead of the message.
            for (const QString& id : switchOff) {
                QString error;
                if (!manager.setEnabled(id, false, &error))
                    result.error = error;
            }
            result.message = QStringLiteral("Désactivé(s) pour conflit critique : %1").arg(switchOff.join(", "));
        });
}

// Shows the message held by applyResult(), if there is one, with its first line rewritten for the
// state the mod has now.
void ModsPage::showImportBox()
{
    if (!importBox)
        return;
    // Emptied before the box opens, so a call that comes while it is shown finds nothing and the
    // message appears once.
    HeldImportBox box = *std::exchange(importBox, std::nullopt);
    // Its first line says what is so now, not what the import left.
    const ModInfo* mod = findMod(box.modId);
    // A mod that is no longer in the list counts as not active.
    const bool on = mod && mod->enabled;
    const QString state = on ? QStringLiteral("Mod ajouté et activé : %1")
                          : box.switchedOff ? QStringLiteral("Mod ajouté et désactivé pour conflit critique : %1")
                                            : QStringLiteral("Mod ajouté (non activé) : %1");
    // The first line is the message startImport() put at the head of the details; the lines after
    // it are kept.
    if (!box.details.isEmpty())
        box.details.first() = state.arg(box.name);
    // A mod switched off applies at no launch.
    if (!on && box.switchedOff)
        box.details.removeAll(QStringLiteral("Il s'applique au prochain lancement du jeu."));
    showMessage(this, QMessageBox::Information, QStringLiteral("Mods"), box.details.join(QLatin1Char('\n')));
}

// The flag is the state wanted, not a request to flip it. The row is not touched here; it is
// redrawn from the list the run brings back.
void ModsPage::toggle(const QString& id, bool enabled)
{
    run(enabled ? QStringLiteral("Activation…") : QStringLiteral("Désactivation…"),
        [id, enabled](const ModManager& manager, Result& result, const ModProgress&, const std::atomic<bool>*) {
            QString error;
            if (!manager.setEnabled(id, enabled, &error))
                result.error = error;
            else
                result.message = enabled ? QStringLiteral("Mod activé : il s'applique au prochain lancement du jeu.")
                                         : QStringLiteral("Mod désactivé.");
        });
}

// A delta of -1 moves the mod one place up, towards a higher priority, and +1 one place down. The
// move is made by id, so it does not depend on the index the row had when it was built.
void ModsPage::moveMod(const QString& id, int delta)
{
    run(QStringLiteral("Changement de priorité…"),
        [id, delta](const ModManager& manager, Result& result, const ModProgress&, const std::atomic<bool>*) {
            QString error;
            if (!manager.move(id, delta, &error))
                result.error = error;
            else
                result.message = QStringLiteral("Priorité enregistrée.");
        });
}

void ModsPage::removeMod(const QString& id)
{
    // Checked before the question, so that nobody confirms a removal that run() would then refuse.
    if (worker.isBusy())
        return;
    // Name and path are copied out at once rather than read through the pointer later. A mod that
    // is no longer listed is named by its id, with no path.
    const ModInfo* mod = findMod(id);
    const QString name = mod ? mod->name : id;
    const QString path = mod ? mod->path : QString();
    if (!askConfirmation(this, QStringLiteral("Retirer le mod"),
                         fillPlaceholders(QStringLiteral("Retirer « %1 » du dossier des mods ?\n\n%2\n\nSeule la copie "
                                                         "(ou le lien) du lanceur est supprimée : votre fichier "
                                                         "d'origine, ailleurs, n'est pas touché."),
                                          {name, path}),
                         QStringLiteral("Retirer"), QStringLiteral("Annuler")))
        return;
    run(QStringLiteral("Retrait du mod…"),
        [id](const ModManager& manager, Result& result, const ModProgress&, const std::atomic<bool>*) {
            QString error;
            if (manager.remove(id, &error))
                result.message = QStringLiteral("Mod retiré.");
            else
                result.error = error;
        });
}

void ModsPage::importFolder()
{
    if (worker.isBusy())
        return;
    const QString folder = FileDialogs::current().chooseFolder(
        this, QStringLiteral("Choisir le dossier du mod (avec son mod.json)"), downloadsFolder());
    // An empty path means that no folder was chosen, and nothing is started.
    if (!folder.isEmpty())
        startImport(QStringLiteral("Import du dossier…"), folder, false);
}

void ModsPage::importArchive()
{
    // The same early check as for a folder: no dialog is opened while a run is going.
    if (worker.isBusy())
        return;
    const QString file = FileDialogs::current().openFile(this, QStringLiteral("Choisir l'archive du mod"),
                                                         downloadsFolder(),
                                                         QStringLiteral("Archives (*.zip);;Tous les fichiers (*)"));
    if (!file.isEmpty())
        startImport(QStringLiteral("Import de l'archive…"), file, true);
}

// Common to both imports. The serial and the catalogue are copied into the job, which works on its
// own thread and must not read them from the page.
void ModsPage::startImport(const QString& statusText, const QString& path, bool archive)
{
    run(statusText, [path, archive, serial = serialOf(versionCombo), catalogue = context.catalogue](
                        const ModManager& manager, Result& result, const ModProgress& progress,
                        const std::atomic<bool>* cancel) {
        const ImportResult imported =
            archive ? manager.importArchive(path, progress, cancel) : manager.importFolder(path, progress, cancel);
        // Leaves the imported id empty, which makes applyResult() show the error at once instead
        // of holding a success message.
        if (!imported.ok) {
            result.error = imported.error;
            return;
        }
        // Read again after the import, since the import's own result does not tell here whether
        // the mod was switched on. It is looked for by id and may not be found, in which case it
        // is reported as not active.
        const QList<ModInfo> listed = manager.list();
        const ModInfo* mod = nullptr;
        for (const ModInfo& candidate : listed) {
            if (candidate.id == imported.id) {
                mod = &candidate;
                break;
            }
        }
        // The manager reports an import whose switch-on failed as a success
        // with a note: the message must not claim the mod is on.
        result.message = (mod && mod->enabled ? QStringLiteral("Mod ajouté et activé : %1")
                                              : QStringLiteral("Mod ajouté (non activé) : %1"))
                             .arg(imported.name);
        // Must be the first of the details: showImportBox() replaces that line with the state
        // reached after the conflicts are settled.
        result.details << result.message;
        // Linked or copied is told for an archive; a folder import adds no such line.
        if (archive)
            result.details << (imported.linked
                                   ? QStringLiteral("Lien vers votre fichier (même disque) : aucune place utilisée en plus.")
                                   : QStringLiteral("Copié dans le dossier des mods."));
        result.details << imported.notes;
        // The note is about the version shown when the import was started, not one chosen while it
        // ran.
        if (mod) {
            QString note;
            mod->compatibility(serial, catalogue, &note);
            result.details << note;
        }
        // showImportBox() looks for this exact text to take it out when the mod was switched off.
        result.details << QStringLiteral("Il s'applique au prochain lancement du jeu.");
        // The id marks the result as a successful import for applyResult(), and lets the box find
        // the mod again; the name is what its first line shows.
        result.importedId = imported.id;
        result.importedName = imported.name;
    });
}

void ModsPage::restore()
{
    if (worker.isBusy())
        return;
    // Lives until the end of the method, so its state can still be read after the question has
    // closed.
    QCheckBox verify(QStringLiteral("Vérifier aussi que les ISO n'ont jamais été modifiées (SHA-256, une à deux "
                                    "minutes par ISO)"),
                     this);
    verify.setChecked(true);
    const QString text = fillPlaceholders(
        QStringLiteral("Cette action :\n1. copie le fichier d'état actuel (mods.ini) dans %1 ;\n2. désactive tous les "
                       "mods (aucun n'est supprimé : ils restent dans %2) ;\n3. relit l'état comme le jeu le lit pour "
                       "vérifier qu'aucun mod n'est actif ;\n4. option : recalcule l'empreinte de chaque ISO de vos "
                       "jeux et la compare à celle enregistrée à son ajout.\n\nLes mods n'écrivent jamais l'ISO : le "
                       "jeu les applique en mémoire au lancement."),
        {paths::backupsDir(context.dataRoot), manager.modsDir});
    if (!askConfirmation(this, QStringLiteral("Restaurer l'état d'origine"), text, QStringLiteral("Restaurer"),
                         QStringLiteral("Annuler"), &verify))
        return;
    // The projects and the state of the box are read here, on the page's side, and go into the job
    // as copies; the job reads neither the library nor the widget.
    run(QStringLiteral("Restauration…"),
        [projects = context.library.projects(), checkImages = verify.isChecked()](
            const ModManager& manager, Result& result, const ModProgress& progress,
            const std::atomic<bool>* cancel) {
            // The report is filled in for success and failure alike, so applyResult() has details
            // to show in a box in both cases.
            const RestoreResult restored = manager.restore(projects, checkImages, progress, cancel);
            result.details = restored.lines;
            // Images that differ or are missing are added to the report as lines. They do not
            // choose between message and error here; that depends on the manager's verdict below.
            for (const QString& image : restored.different)
                result.details << QStringLiteral("⚠ ISO différente de son ajout : %1").arg(image);
            for (const QString& image : restored.missing)
                result.details << QStringLiteral("ISO introuvable : %1").arg(image);
            if (restored.ok)
                result.message = QStringLiteral("État d'origine restauré : aucun mod actif.");
            else
                result.error = restored.error;
        });
}

} // namespace qvrl::ui
