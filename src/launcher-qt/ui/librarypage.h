#pragma once
// "Mes jeux": every registered project with a drawn cover icon, and the buttons
// to open, add, show in its folder and remove. The page names ids only; the
// main window decides.

#include "core/project.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;

namespace qvrl::ui {

// The 72 × 102 icon of a project: its cover cropped to the card, or a drawn
// placeholder with its title; drawn with `ratio` device pixels a pixel.
QPixmap libraryCoverIcon(const QString& coverPath, const QString& title, qreal ratio = 1.0);

// The same icon as the list draws it: made only once the row is painted, kept
// per cover path, size and modification time (a cover replaced on disk is
// drawn anew at its next paint) or per title for the placeholder, and shown
// in its own colours in every mode but Disabled (a selected row's cover is not
// tinted), and drawn for the device-pixel ratio it is painted at.
QIcon libraryCoverIconLazy(const QString& coverPath, const QString& title);

class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(QWidget* parent = nullptr);

    // changedIsoSizes: the projects whose image the last run found changed
    // since it was added, with the size it had then.
    void setProjects(const QList<Project>& projects, const QHash<QString, QString>& coverById,
                     const QString& currentId, bool busy, const QHash<QString, qint64>& changedIsoSizes = {});
    void updateButtons();
    QString currentId() const;
    // The list when it shows, else "AJOUTER UNE ISO", else "Retour" while that
    // is disabled too.
    void focusDefault();

signals:
    void openRequested(QString id);
    void addRequested();
    void removeRequested(QString id);
    void openFolderRequested(QString id);
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // An entry's tooltip, its workspace, made when it is asked for: a refresh
    // builds thousands of rows and shows no tooltip.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What one list item shows; equal rows are not built again.
    struct Row {
        QString id, text, workspace, coverPath, title;
        bool operator==(const Row& other) const
        {
            return id == other.id && text == other.text && workspace == other.workspace && coverPath == other.coverPath
                   && title == other.title;
        }
    };
    // The rows of the last setProjects are built when the page shows (or at
    // once when it already does): the main window refreshes every page after
    // nearly every action, most often while this one is hidden.
    void buildRows();
    QString pendingCurrentId() const;

    QList<Project> projects;
    QHash<QString, QString> coverById;
    QHash<QString, qint64> changedIsoSizes;
    QString wantedId;
    bool pending = false;
    QList<Row> rows;

    QListWidget* list = nullptr;
    QLabel* hint = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* folderButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* backButton = nullptr;
    bool busy = false;
};

} // namespace qvrl::ui
