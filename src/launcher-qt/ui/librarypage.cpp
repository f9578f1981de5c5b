#include "ui/librarypage.h"

#include "core/labels.h"
#include "ui/richtext.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvrl::ui {

QPixmap libraryCoverIcon(const QString& coverPath, const QString& title)
{
    constexpr int w = 72;
    constexpr int h = 102;
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), 8, 8, Qt::AbsoluteSize);
    painter.setClipPath(clip);

    QPixmap image;
    if (!coverPath.isEmpty())
        image.load(coverPath);
    if (!image.isNull()) {
        const QPixmap scaled = image.scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawPixmap((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled);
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
    return pixmap;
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
    list->setUniformItemSizes(true);
    list->setWordWrap(true);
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

void LibraryPage::setProjects(const QList<Project>& projects, const QHash<QString, QString>& coverById,
                              const QString& current, bool isBusy)
{
    busy = isBusy;
    list->clear();
    int row = 0;
    for (const Project& p : projects) {
        const QString edition = p.edition.isEmpty() ? QString() : QStringLiteral(" — ") + p.edition;
        const QString size = QFileInfo::exists(p.isoPath)
                                 ? QStringLiteral("  (%1)").arg(formatSize(p.isoSize))
                                 : QStringLiteral("  — ISO introuvable");
        // Each value once, in one pass: a "%2" inside a title stays as it is.
        const QString text = QStringLiteral("%1%2\n%3 · %4 · %5\n%6%7")
                                 .arg(p.title, edition, p.region, p.serial, projectStateLabel(p.state),
                                      p.isoFileName, size);
        auto* item = new QListWidgetItem(QIcon(libraryCoverIcon(coverById.value(p.id), p.title)), text);
        item->setData(Qt::UserRole, p.id);
        item->setToolTip(plainToolTip(p.workspace));
        list->addItem(item);
        if (p.id == current)
            row = list->count() - 1;
    }
    list->setVisible(!projects.isEmpty());
    hint->setVisible(projects.isEmpty());
    if (!projects.isEmpty())
        list->setCurrentRow(row);
    updateButtons();
}

QString LibraryPage::currentId() const
{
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
