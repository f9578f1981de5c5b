#pragma once
// The game menu of one registered disc: cover, facts, state and the actions on
// the project. It shows what it is given and raises signals; the main window
// fills it through showProject.

#include "core/project.h"
#include "ui/viewmodels.h"

#include <QString>
#include <QWidget>

class QBoxLayout;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace qvrl::ui {

class CoverWidget;
class ElidedLabel;

class GamePage : public QWidget {
    Q_OBJECT
public:
    enum class PrimaryAction { Play = 0, Decompile = 1, None = 2 };

    explicit GamePage(QWidget* parent = nullptr);

    // Rewrites every text, enabled state and visibility of the page.
    void showProject(const Project& project, const QString& coverPath, const GameMenuState& state);
    // The main button; else "AJOUTER / REMPLACER VOTRE ISO"; else "Retour"
    // while both are disabled.
    void focusDefault();

    PrimaryAction primaryAction() const { return action; }

signals:
    void playRequested();
    void decompileRequested();
    void rebuildRequested();
    void addIsoRequested();
    void changeCoverRequested();
    void openFolderRequested();
    void libraryRequested();
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void addInfoRow(const QString& caption, QWidget* value);
    void onPrimaryClicked();

    QBoxLayout* box = nullptr;
    CoverWidget* cover = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* infoLabel = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* notesLabel = nullptr;
    QGridLayout* facts = nullptr;
    int nextRow = 0;
    ElidedLabel* isoValue = nullptr;
    QLabel* sizeValue = nullptr;
    ElidedLabel* shaValue = nullptr;
    ElidedLabel* folderValue = nullptr;
    QLabel* platformValue = nullptr;
    QPushButton* primaryButton = nullptr;
    QPushButton* addIsoButton = nullptr;
    QPushButton* coverButton = nullptr;
    QPushButton* folderButton = nullptr;
    QPushButton* libraryButton = nullptr;
    QPushButton* rebuildButton = nullptr;
    QPushButton* backButton = nullptr;
    PrimaryAction action = PrimaryAction::None;
};

} // namespace qvrl::ui
