#pragma once
// "Mes jeux": every registered project with a drawn cover icon, and the buttons
// to open, add, show in its folder and remove. The page names ids only; the
// main window decides.

#include "core/project.h"

#include <QHash>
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
// placeholder with its title.
QPixmap libraryCoverIcon(const QString& coverPath, const QString& title);

class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(QWidget* parent = nullptr);

    void setProjects(const QList<Project>& projects, const QHash<QString, QString>& coverById,
                     const QString& currentId, bool busy);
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

private:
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
