#include "ui/homepage.h"
#include "ui/choicelist.h"
#include "ui/pagelayout.h"

#include "ui/richtext.h"
#include "ui/textbreaks.h"
#include "ui/theme.h"
#include "ui/coverwidget.h"
#include "ui/elidedcombobox.h"
#include "ui/elidedlabel.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace qvrl::ui {

namespace {

QScrollArea* transparentScrollArea(QWidget* parent)
{
    QScrollArea* scroll = panelScrollArea(parent);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

QLabel* plainLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The image scaled to fit `box` (a size in pixels of the interface), drawn with
// as many device pixels as the widget shows a pixel with.
QPixmap fitted(const QPixmap& image, QSize box, const QWidget* on)
{
    const qreal ratio = on->devicePixelRatioF();
    QPixmap out = image.scaled((QSizeF(box) * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(ratio);
    return out;
}

// The tile's text without a logo: the series prefix cut when a name follows it.
QString tileText(const QString& title)
{
    QString text = title;
    for (const QString& prefix : {QStringLiteral("Quorvane: "), QStringLiteral("Quorvane ")}) {
        if (text.startsWith(prefix) && text.size() > prefix.size())
            text = text.mid(prefix.size());
    }
    return text.toUpper();
}

// The height a layout asks for at that width (its margins included).
int heightFor(QLayout* layout, int width)
{
    return layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
}

} // namespace

QPixmap dimPixmap(const QPixmap& pixmap)
{
    QPixmap out(pixmap.size());
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, pixmap);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), QColor(0x0f, 0x11, 0x16, 150));
    return out;
}

// ---- GameLogo ----

GameLogo::GameLogo(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("gameLogo"));
    setFixedHeight(100);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(10);
    imageLabel = new QLabel(this);
    imageLabel->setAlignment(Qt::AlignCenter);
    imageLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    imageLabel->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    textLabel = plainLabel(QStringLiteral("logoText"), this);
    textLabel->setWordWrap(true);
    textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(imageLabel, 0);
    layout->addWidget(textLabel, 1);
}

void GameLogo::setGame(const GameTile& tile)
{
    gameId = tile.gameId;
    setAccessibleName(tile.title);
    setToolTip(plainToolTip(tile.hasIso ? tile.title : tile.title + QStringLiteral(" — aucune ISO ajoutée")));
    textLabel->setProperty("installed", tile.hasIso);
    Theme::repolish(textLabel);

    QPixmap logo;
    if (!tile.logoPath.isEmpty())
        logo.load(tile.logoPath);
    if (logo.isNull()) {
        textLabel->setText(tileText(tile.title));
        textLabel->show();
        QPixmap thumb;
        if (!tile.coverPath.isEmpty())
            thumb.load(tile.coverPath);
        if (thumb.isNull()) {
            imageLabel->clear();
            imageLabel->hide();
        } else {
            thumb = fitted(thumb, QSize(62, 84), this);
            imageLabel->setPixmap(tile.hasIso ? thumb : dimPixmap(thumb));
            imageLabel->setFixedWidth(64);
            imageLabel->show();
        }
        return;
    }
    logo = fitted(logo, QSize(210, 78), this);
    imageLabel->setPixmap(tile.hasIso ? logo : dimPixmap(logo));
    imageLabel->setMinimumWidth(0);
    imageLabel->setMaximumWidth(QWIDGETSIZE_MAX);
    imageLabel->show();
    textLabel->hide();
}

void GameLogo::setSelected(bool on)
{
    setProperty("selected", on);
    Theme::repolish(this);
}

void GameLogo::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()))
        emit clicked(gameId);
}

void GameLogo::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit clicked(gameId);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

// ---- HomePage ----

HomePage::HomePage(QWidget* parent)
    : QWidget(parent)
{
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 24);
    root->setSpacing(18);

    auto* gamesFrame = new QFrame(this);
    gamesFrame->setObjectName(QStringLiteral("libraryFrame"));
    auto* gamesLayout = new QVBoxLayout(gamesFrame);
    gamesLayout->setContentsMargins(14, 14, 14, 14);
    gamesLayout->setSpacing(7);
    auto* header = new QHBoxLayout;
    auto* section = new QLabel(QStringLiteral("JEUX"), gamesFrame);
    section->setObjectName(QStringLiteral("sectionTitle"));
    countBadge = plainLabel(QStringLiteral("countBadge"), gamesFrame);
    header->addWidget(section);
    header->addStretch(1);
    header->addWidget(countBadge);
    gamesLayout->addLayout(header);
    tileScroll = transparentScrollArea(gamesFrame);
    auto* tileContent = new QWidget(tileScroll);
    tileLayout = new QVBoxLayout(tileContent);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->setSpacing(7);
    tileLayout->addStretch(1);
    tileScroll->setWidget(tileContent);
    gamesLayout->addWidget(tileScroll, 1);

    auto* detailFrame = new QFrame(this);
    detailFrame->setObjectName(QStringLiteral("detailFrame"));
    auto* detailOuter = new QVBoxLayout(detailFrame);
    detailOuter->setContentsMargins(0, 0, 0, 0);
    detailScroll = transparentScrollArea(detailFrame);
    detailOuter->addWidget(detailScroll);
    detailContent = new QWidget(detailScroll);
    auto* detail = new QVBoxLayout(detailContent);
    detailLayout = detail;
    detail->setContentsMargins(20, 20, 20, 20);
    detail->setSpacing(9);
    detailScroll->setWidget(detailContent);

    // The title, the version and the meta lines, then the cover and its
    // region: one above the other where the panel has the height, side by
    // side (the cover on the left) where it has not (updateCoverSize).
    heading = new QBoxLayout(QBoxLayout::TopToBottom);
    heading->setSpacing(9);
    detailTexts = new QVBoxLayout;
    detailTexts->setSpacing(9);
    coverColumn = new QVBoxLayout;
    coverColumn->setSpacing(9);
    heading->addLayout(detailTexts);
    heading->addLayout(coverColumn);
    detail->addLayout(heading);

    auto* titleRow = new QHBoxLayout;
    titleLabel = plainLabel(QStringLiteral("detailTitle"), detailContent);
    titleLabel->setWordWrap(true);
    titleRow->addWidget(titleLabel, 1);
    detailTexts->addLayout(titleRow);
    // Two discs of one game are told apart by their images' names, which may
    // be long and alike but for their ends.
    versionCombo = new ElidedComboBox(detailContent);
    versionCombo->setObjectName(QStringLiteral("versionCombo"));
    versionCombo->setMinimumWidth(200);
    versionCombo->hide();
    detailTexts->addWidget(versionCombo);
    // A serial or a local title read from a disc is as long as the disc makes it.
    meta1Label = plainLabel(QStringLiteral("meta"), detailContent);
    meta1Label->setWordWrap(true);
    meta2Label = plainLabel(QStringLiteral("meta"), detailContent);
    meta2Label->setWordWrap(true);
    detailTexts->addWidget(meta1Label);
    detailTexts->addWidget(meta2Label);
    bannerLabel = new QLabel(detailContent);
    bannerLabel->setAlignment(Qt::AlignCenter);
    bannerLabel->hide();
    coverColumn->addWidget(bannerLabel);
    cover = new CoverWidget(detailContent);
    cover->setToolTip(QStringLiteral("Ouvrir le menu du jeu"));
    coverColumn->addWidget(cover, 0, Qt::AlignHCenter);
    regionBadge = plainLabel(QStringLiteral("regionBadge"), detailContent);
    regionBadge->hide();
    coverColumn->addWidget(regionBadge, 0, Qt::AlignHCenter);
    // Side by side, each column from the top of the row: a stretch under
    // each takes what the other's height leaves (an alignment would give a
    // column the height of its texts on one line, cutting a wrapped title).
    detailTexts->addStretch(1);
    coverColumn->addStretch(1);

    statusPanel = new QFrame(detailContent);
    statusPanel->setObjectName(QStringLiteral("statusPanel"));
    auto* statusLayout = new QHBoxLayout(statusPanel);
    statusLayout->setContentsMargins(14, 10, 14, 10);
    statusIcon = plainLabel(QStringLiteral("statusIcon"), statusPanel);
    statusIcon->setFixedSize(48, 48);
    statusIcon->setAlignment(Qt::AlignCenter);
    statusLayout->addWidget(statusIcon);
    auto* statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(2);
    statusText = plainLabel(QStringLiteral("statusText"), statusPanel);
    statusText->setWordWrap(true);
    statusInfo = plainLabel(QStringLiteral("statusInfo"), statusPanel);
    statusInfo->setWordWrap(true);
    hashLine = new ElidedLabel(statusPanel, Qt::ElideRight);
    hashLine->setObjectName(QStringLiteral("hashValue"));
    statusTexts->addWidget(statusText);
    statusTexts->addWidget(statusInfo);
    statusTexts->addWidget(hashLine);
    statusLayout->addLayout(statusTexts, 1);
    detail->addWidget(statusPanel);

    auto* buttons = new QHBoxLayout;
    primaryButton = new QPushButton(detailContent);
    primaryButton->setObjectName(QStringLiteral("installLaunch"));
    selectIsoButton = new QPushButton(QStringLiteral("SÉLECTIONNER ISO"), detailContent);
    selectIsoButton->setObjectName(QStringLiteral("selectIso"));
    selectIsoButton->setToolTip(
        QStringLiteral("Ajouter ou remplacer une ISO : chaque disque a son propre projet, rien n'est écrasé"));
    buttons->addWidget(primaryButton, 3);
    buttons->addWidget(selectIsoButton, 2);
    detail->addLayout(buttons);
    detail->addStretch(1);

    root->addWidget(gamesFrame, 3);
    root->addWidget(detailFrame, 7);

    connect(cover, &CoverWidget::clicked, this, &HomePage::coverClicked);
    connect(primaryButton, &QPushButton::clicked, this, &HomePage::primaryClicked);
    connect(selectIsoButton, &QPushButton::clicked, this, &HomePage::selectIsoClicked);
    connect(versionCombo, &QComboBox::activated, this, &HomePage::onVersionActivated);

    qApp->installEventFilter(this);
}

HomePage::~HomePage()
{
    qApp->removeEventFilter(this);
}

void HomePage::setGames(const QList<GameTile>& list, const QString& selected)
{
    selectedGameId = selected;
    while (tiles.size() > list.size())
        delete tiles.takeLast();
    while (tiles.size() < list.size()) {
        auto* logo = new GameLogo(tileLayout->parentWidget());
        connect(logo, &GameLogo::clicked, this, &HomePage::gameSelected);
        tileLayout->insertWidget(int(tiles.size()), logo);
        tiles.append(logo);
    }
    int withIso = 0;
    GameLogo* selectedTile = nullptr;
    for (int k = 0; k < list.size(); ++k) {
        tiles[k]->setGame(list[k]);
        tiles[k]->setSelected(list[k].gameId == selectedGameId);
        if (list[k].gameId == selectedGameId)
            selectedTile = tiles[k];
        withIso += list[k].hasIso ? 1 : 0;
    }
    // The column shows the selected game whole; where the user scrolled it
    // stands until another game is chosen, a refresh of the same one included.
    keepInView(tileScroll, selectedTile);
    // The column is as wide as its widest tile and the scroll bar beside it:
    // its share of the page alone would cut a tile (and its focus frame) at
    // the narrowest window.
    int widest = 0;
    for (const GameLogo* tile : std::as_const(tiles))
        widest = qMax(widest, tile->minimumSizeHint().width());
    tileScroll->setMinimumWidth(widest + tileScroll->verticalScrollBar()->sizeHint().width() +
                                2 * tileScroll->frameWidth());
    countBadge->setText(QString::number(list.size()));
    countBadge->setToolTip(QStringLiteral("%1 jeu(x) avec une ISO ajoutée").arg(withIso));
}

void HomePage::showDetail(const HomeDetail& d)
{
    titleLabel->setText(breakable(d.title));
    meta1Label->setText(breakable(d.meta1));
    meta1Label->setVisible(!d.meta1.isEmpty());
    meta2Label->setText(breakable(d.meta2));
    meta2Label->setVisible(!d.meta2.isEmpty());
    {
        const QSignalBlocker blocker(versionCombo);
        QList<Choice> choices;
        choices.reserve(d.versions.size());
        for (const VersionChoice& v : d.versions)
            choices.append({v.label, v.id});
        setChoices(versionCombo, choices);
        for (int i = 0; i < versionCombo->count(); ++i) {
            if (versionCombo->itemData(i).toString() == d.currentProjectId) {
                versionCombo->setCurrentIndex(i);
                break;
            }
        }
    }
    fitVersionListWidth(versionCombo);
    versionCombo->setVisible(d.versions.size() >= 2);
    bannerPath = d.bannerPath;
    cover->setCover(d.coverPath, d.coverTitle, d.coverSubtitle);
    regionBadge->setText(d.regionBadge);
    regionBadge->setVisible(!d.regionBadge.isEmpty());

    static const char* const states[] = {"none", "ok", "warn", "bad"};
    static const char* const glyphs[] = {"◌", "✓", "!", "✕"};
    const int level = d.status >= 0 && d.status <= 3 ? d.status : 0;
    statusPanel->setProperty("state", QString::fromLatin1(states[level]));
    for (QWidget* w : {static_cast<QWidget*>(statusPanel), static_cast<QWidget*>(statusIcon),
                       static_cast<QWidget*>(statusText), static_cast<QWidget*>(statusInfo)})
        Theme::repolish(w);
    statusIcon->setText(QString::fromUtf8(glyphs[level]));
    statusText->setText(breakable(d.statusText));
    statusInfo->setText(breakable(d.statusInfo));
    statusInfo->setVisible(!d.statusInfo.isEmpty());
    hashLine->setFullText(d.hashText);
    hashLine->setVisible(!d.hashText.isEmpty());
    primaryButton->setText(d.primaryText);
    primaryButton->setEnabled(d.primaryEnabled);
    selectIsoButton->setEnabled(d.selectIsoEnabled);
    updateCoverSize();
    // Another game: its detail is read from its title, wherever the last one
    // was scrolled to.
    if (d.gameId != std::exchange(detailGameId, d.gameId))
        showFromTop(detailScroll);
}

void HomePage::updateCoverSize()
{
    QPixmap banner;
    if (!bannerPath.isEmpty())
        banner.load(bannerPath);
    // The panel the detail is shown in, as the page lays it out (the page is
    // sized while it is not yet the current one, and the selector counts
    // then too: what is hidden to the page takes no room).
    const int panelHeight = detailScroll->height();
    const int width = detailScroll->width();
    const QMargins margins = detailLayout->contentsMargins();
    const int inner = qMax(1, width - margins.left() - margins.right());
    const int spacing = detailLayout->spacing();
    // Measured as the texts now are: a nested layout keeps what it measured
    // until its own next pass.
    for (QLayout* layout : {static_cast<QLayout*>(detailTexts), static_cast<QLayout*>(coverColumn),
                            static_cast<QLayout*>(heading), static_cast<QLayout*>(detailLayout)})
        layout->invalidate();
    // What lies around the title and the cover (the margins, the status, the
    // buttons), and what the heading's own parts take besides the cover.
    const int rest = heightFor(detailLayout, width) - heightFor(heading, inner);
    const int room = panelHeight - rest;
    const int badge = regionBadge->isVisibleTo(this) ? regionBadge->sizeHint().height() + spacing : 0;
    const int texts = heightFor(detailTexts, inner);
    const int widest = int(inner * kCoverAspect); // a cover no wider than the panel
    int stacked = qMin(qMin(room - texts - spacing - badge, kLargestCover), widest);
    // The banner above the cover where the cover keeps a good size with it.
    QPixmap fittedBanner;
    if (!banner.isNull()) {
        fittedBanner = fitted(banner, QSize(inner, 100), this);
        const int bannerHeight = qRound(fittedBanner.deviceIndependentSize().height()) + spacing;
        if (room - texts - spacing - badge - bannerHeight >= kBannerCover)
            stacked = qMin(qMin(room - texts - spacing - badge - bannerHeight, kLargestCover), widest);
        else
            fittedBanner = QPixmap();
    }
    // Side by side, the cover as tall as the heading's room, no wider than a
    // share of the panel that leaves the texts theirs.
    const int beside = qBound(kSmallestCover, qMin(room - badge, int(inner * 0.42 * kCoverAspect)), kLargestCover);
    const bool sideBySide = stacked < kStackedCover && beside > stacked;
    const int coverHeight = sideBySide ? beside : qMax(stacked, kSmallestCover);
    heading->setDirection(sideBySide ? QBoxLayout::RightToLeft : QBoxLayout::TopToBottom);
    heading->setSpacing(sideBySide ? 20 : spacing);
    heading->setStretch(0, sideBySide ? 1 : 0);
    cover->setFixedSize(int(coverHeight / kCoverAspect), coverHeight);
    if (!sideBySide && !fittedBanner.isNull()) {
        bannerLabel->setPixmap(fittedBanner);
        bannerLabel->show();
    } else {
        bannerLabel->hide();
    }
}

void HomePage::focusDefault()
{
    // Shown again, the page keeps a column where the user scrolled it.
    focusKeepingUsersScrolling(primaryButton->isEnabled() ? static_cast<QWidget*>(primaryButton)
                                                          : static_cast<QWidget*>(cover));
}

void HomePage::onVersionActivated(int index)
{
    emit versionSelected(versionCombo->itemData(index).toString());
}

bool HomePage::changeProjectKey(const QKeyEvent* key)
{
    // Whatever modifier is held: a person reaching for Page Down with Shift
    // still means the next project.
    if (key->key() == Qt::Key_PageUp)
        emit previousProject();
    else if (key->key() == Qt::Key_PageDown)
        emit nextProject();
    else
        return false;
    return true;
}

bool HomePage::eventFilter(QObject* watched, QEvent* event)
{
    // The panel changes width with the column of tiles beside it, not only
    // with the page.
    if (watched == detailScroll && event->type() == QEvent::Resize)
        updateCoverSize();
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && watched != this &&
        isAncestorOf(static_cast<QWidget*>(watched)) && changeProjectKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void HomePage::keyPressEvent(QKeyEvent* event)
{
    if (!changeProjectKey(event))
        QWidget::keyPressEvent(event);
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateCoverSize();
}

void HomePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateCoverSize();
}

} // namespace qvrl::ui
