#include "ui/librarypage.h"

#include "core/labels.h"
#include "disc/imagefile.h"
#include "ui/richtext.h"
#include "ui/textbreaks.h"

#include <QApplication>
#include <QCache>
#include <QtMath>
#include <QDateTime>
#include <QFileInfo>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QVBoxLayout>

#include <utility>

namespace qvrl::ui {

namespace {

// The data of an entry that holds its project's workspace.
constexpr int kWorkspaceRole = Qt::UserRole + 1;
constexpr int kIconWidth = 72;
constexpr int kIconHeight = 102;

// Drawn for a device-pixel ratio: `ratio` device pixels to each of the 72 × 102
// the icon measures, so that a scaled interface shows it as sharp as its
// text.
QImage drawCoverIcon(const QString& coverPath, const QString& title, qreal ratio)
{
    constexpr int w = kIconWidth;
    constexpr int h = kIconHeight;
    QImage icon((QSizeF(w, h) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), 8, 8, Qt::AbsoluteSize);
    painter.setClipPath(clip);

    QImage image;
    if (!coverPath.isEmpty())
        image.load(coverPath);
    if (!image.isNull()) {
        QImage scaled = image.scaled(icon.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        const QSizeF drawn = scaled.deviceIndependentSize();
        painter.drawImage(QPointF(int(w - drawn.width()) / 2, int(h - drawn.height()) / 2), scaled);
    } else {
        QLinearGradient gradient(0, 0, w, h);
        gradient.setColorAt(0, QColor(0x2b, 0x34, 0x45));
        gradient.setColorAt(1, QColor(0x15, 0x1a, 0x24));
        painter.fillRect(QRect(0, 0, w, h), gradient);
        painter.fillRect(QRect(0, 0, 72, 14), QColor(0xff, 0x8a, 0x1f));
        painter.setPen(QColor(0xee, 0xf1, 0xf6));
        QFont font = painter.font();
        font.setPointSize(7);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.drawText(QRect(4, 18, 64, 80), Qt::AlignCenter | Qt::TextWordWrap, title);
    }
    painter.end();
    return icon;
}

// Icons already drawn. Images, not pixmaps: the cache outlives the
// application object. About 29 KiB each at a ratio of 1, many screens of rows
// in 30 MiB; the least recently used go first.
QCache<QString, QImage>& iconCache()
{
    static QCache<QString, QImage> cache(1024);
    return cache;
}

QImage cachedCoverIcon(const QString& coverPath, const QString& title, qreal ratio)
{
    QString key = QString::number(ratio) + QLatin1Char('\n');
    if (!coverPath.isEmpty()) {
        const QFileInfo info(coverPath);
        key += coverPath + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
               + QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n');
    }
    // The title is part of the key: a cover that does not load shows it.
    key += title;
    // The cache counts in icons of ratio 1.
    const int cost = qMax(1, qCeil(ratio * ratio));
    if (const QImage* image = iconCache().object(key))
        return *image;
    const QImage image = drawCoverIcon(coverPath, title, ratio);
    iconCache().insert(key, new QImage(image), cost);
    return image;
}

class CoverIconEngine : public QIconEngine {
public:
    CoverIconEngine(QString coverPath, QString title) : coverPath(std::move(coverPath)), title(std::move(title)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Drawn for the ratio of what it is painted on.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(rect, scaledPixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state, ratio));
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` is in device pixels, as QIcon asks for it.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const qreal ratio = qMax<qreal>(scale, 1.0);
        const QSizeF logical = QSizeF(size) / ratio;
        const QSize wanted = actualSize(logical.toSize(), mode, QIcon::Off);
        QPixmap pixmap = QPixmap::fromImage(cachedCoverIcon(coverPath, title, ratio));
        const QSize device = (QSizeF(wanted) * ratio).toSize();
        if (pixmap.size() != device) {
            pixmap = pixmap.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(ratio);
        }
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
            pixmap.setDevicePixelRatio(ratio);
        }
        return pixmap;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const QSize full(kIconWidth, kIconHeight);
        return full.width() <= size.width() && full.height() <= size.height()
                   ? full
                   : full.scaled(size, Qt::KeepAspectRatio);
    }
    QIconEngine* clone() const override { return new CoverIconEngine(coverPath, title); }
    QString key() const override { return QStringLiteral("qvrl-cover"); }

private:
    QString coverPath;
    QString title;
};

} // namespace

QPixmap libraryCoverIcon(const QString& coverPath, const QString& title, qreal ratio)
{
    return QPixmap::fromImage(drawCoverIcon(coverPath, title, ratio));
}

QIcon libraryCoverIconLazy(const QString& coverPath, const QString& title)
{
    return QIcon(new CoverIconEngine(coverPath, title));
}

LibraryPage::LibraryPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 28, 40, 28);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Mes jeux"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    auto* subtitle = new QLabel(QStringLiteral("Chaque ISO a son propre projet. Retirer un projet le déplace dans les "
                                               "sauvegardes : rien n'est effacé."),
                                this);
    subtitle->setObjectName(QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    list = new QListWidget(this);
    list->setIconSize(QSize(72, 102));
    list->setSpacing(2);
    // Each entry as tall as its own lines: a long title or image name wraps
    // onto more of them than a short one, at every width and scale, and the
    // rows are measured again as the list changes width.
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);
    list->setWordWrap(true);
    // A file name or a title written as one long word wraps in its entry
    // instead of widening every entry past the list.
    list->setItemDelegate(new BreakingItemDelegate(list));
    list->viewport()->installEventFilter(this);
    hint = new QLabel(QStringLiteral("Aucun jeu pour l'instant. Ajoutez l'ISO de votre jeu pour commencer."), this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);

    openButton = new QPushButton(QStringLiteral("Ouvrir"), this);
    openButton->setObjectName(QStringLiteral("secondary"));
    addButton = new QPushButton(QStringLiteral("AJOUTER UNE ISO"), this);
    addButton->setObjectName(QStringLiteral("secondary"));
    folderButton = new QPushButton(QStringLiteral("Ouvrir le dossier"), this);
    removeButton = new QPushButton(QStringLiteral("Retirer…"), this);
    removeButton->setObjectName(QStringLiteral("danger"));
    backButton = new QPushButton(QStringLiteral("Retour"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton);
    buttons->addWidget(addButton);
    buttons->addWidget(folderButton);
    buttons->addStretch(1);
    buttons->addWidget(removeButton);
    buttons->addWidget(backButton);

    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addWidget(list, 1);
    layout->addWidget(hint, 1);
    layout->addLayout(buttons);

    connect(list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { emit openRequested(item->data(Qt::UserRole).toString()); });
    connect(list, &QListWidget::currentRowChanged, this, &LibraryPage::updateButtons);
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit openRequested(currentId());
    });
    connect(addButton, &QPushButton::clicked, this, &LibraryPage::addRequested);
    connect(folderButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit openFolderRequested(currentId());
    });
    connect(removeButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit removeRequested(currentId());
    });
    connect(backButton, &QPushButton::clicked, this, &LibraryPage::back);
    updateButtons();
}

void LibraryPage::setProjects(const QList<Project>& projects_, const QHash<QString, QString>& coverById_,
                              const QString& current, bool isBusy, const QHash<QString, qint64>& changedIsoSizes_)
{
    busy = isBusy;
    projects = projects_;
    coverById = coverById_;
    changedIsoSizes = changedIsoSizes_;
    wantedId = current;
    pending = true;
    list->setVisible(!projects.isEmpty());
    hint->setVisible(projects.isEmpty());
    if (isVisible())
        buildRows();
    updateButtons();
}

void LibraryPage::buildRows()
{
    pending = false;
    QStringList texts;
    texts.reserve(projects.size());
    for (const Project& p : projects) {
        const QString edition = p.edition.isEmpty() ? QString() : QStringLiteral(" — ") + p.edition;
        // Its status and permissions only, as the window asks them: this
        // thread never opens a disc image.
        const FileAccess::State iso = fileAccess(p.isoPath, AccessProbe::Permissions).state;
        // An image the last run found changed is shown as it was found.
        const auto changed = changedIsoSizes.constFind(p.id);
        const bool isoChanged = changed != changedIsoSizes.constEnd() && iso == FileAccess::Readable;
        const QString size = iso == FileAccess::Readable
                                 ? QStringLiteral("  (%1)").arg(formatSize(isoChanged ? *changed : p.isoSize))
                             : iso == FileAccess::Missing ? QStringLiteral("  — ISO introuvable")
                                                          : QStringLiteral("  — ISO illisible");
        const QString state = isoChanged ? QStringLiteral("ISO modifiée depuis son ajout") : projectStateLabel(p.state);
        // Each value once, in one pass: a "%2" inside a title stays as it is.
        const QString text = QStringLiteral("%1%2\n%3 · %4 · %5\n%6%7")
                                 .arg(p.title, edition, p.region, p.serial, state, p.isoFileName, size);
        texts.append(text);
    }
    // Two projects of one disc (its image changed and added again) would
    // read the same: a line of their own tells them apart.
    texts = toldApart(texts, projects, QStringLiteral("\n"));
    QList<Row> next;
    next.reserve(projects.size());
    int row = 0;
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const Project& p = projects.at(i);
        next.append(Row{p.id, texts.at(i), p.workspace, coverById.value(p.id), p.title});
        if (p.id == wantedId)
            row = int(i);
    }
    if (next != rows) {
        rows = next;
        list->clear();
        for (const Row& r : std::as_const(rows)) {
            auto* item = new QListWidgetItem(libraryCoverIconLazy(r.coverPath, r.title), r.text);
            item->setData(Qt::UserRole, r.id);
            item->setData(kWorkspaceRole, r.workspace);
            list->addItem(item);
        }
    } else {
        // The same rows: the covers are looked at again when they are painted.
        list->viewport()->update();
    }
    if (!rows.isEmpty())
        list->setCurrentRow(row);
    updateButtons();
}

bool LibraryPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != list->viewport() || event->type() != QEvent::ToolTip)
        return QWidget::eventFilter(watched, event);
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const QListWidgetItem* item = list->itemAt(help->pos()))
        QToolTip::showText(help->globalPos(), plainToolTip(item->data(kWorkspaceRole).toString()), list->viewport(),
                           list->visualItemRect(item));
    else
        QToolTip::hideText();
    return true;
}

void LibraryPage::showEvent(QShowEvent* event)
{
    if (pending)
        buildRows();
    QWidget::showEvent(event);
}

QString LibraryPage::pendingCurrentId() const
{
    for (const Project& p : projects) {
        if (p.id == wantedId)
            return p.id;
    }
    return projects.isEmpty() ? QString() : projects.first().id;
}

QString LibraryPage::currentId() const
{
    if (pending)
        return pendingCurrentId();
    QListWidgetItem* item = list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void LibraryPage::updateButtons()
{
    const bool selection = !currentId().isEmpty();
    openButton->setEnabled(selection);
    folderButton->setEnabled(selection);
    removeButton->setEnabled(selection && !busy);
    addButton->setEnabled(!busy);
}

void LibraryPage::focusDefault()
{
    if (list->isVisibleTo(this))
        list->setFocus(Qt::OtherFocusReason);
    else if (addButton->isEnabled())
        addButton->setFocus(Qt::OtherFocusReason);
    else
        backButton->setFocus(Qt::OtherFocusReason);
}

void LibraryPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && removeButton->isEnabled()) {
        emit removeRequested(currentId());
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit back();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qvrl::ui
