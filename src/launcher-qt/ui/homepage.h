#pragma once
// The start page: one tile per game of the catalogue on the left, the detail of
// the selected game on the right. The page decides nothing about projects: the
// main window builds the records (ui/viewmodels.h) and reacts to the signals.

#include "ui/viewmodels.h"

#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QComboBox;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QPushButton;
class QScrollArea;
class QBoxLayout;
class QVBoxLayout;

namespace qvrl::ui {

class CoverWidget;
class ElidedLabel;

// A darkened copy, for the images of games that have no disc yet.
QPixmap dimPixmap(const QPixmap& pixmap);

// One tile: the game's logo, or its title with a small cover.
class GameLogo : public QFrame {
    Q_OBJECT
public:
    explicit GameLogo(QWidget* parent = nullptr);
    void setGame(const GameTile& tile);
    void setSelected(bool on);

signals:
    void clicked(QString gameId);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString gameId;
    QLabel* imageLabel = nullptr;
    QLabel* textLabel = nullptr;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    void setGames(const QList<GameTile>& tiles, const QString& selectedGameId);
    void showDetail(const HomeDetail& detail);
    // Lays the detail out for the panel's height: the cover as large as the
    // room left by the texts, the status and the buttons allows, under the
    // title where it keeps a good size there, else beside the texts, so
    // that the title, the version and the main button show together.
    void updateCoverSize();

    static constexpr int kLargestCover = 560;
    static constexpr int kSmallestCover = 120;
    // The least a cover under the title keeps before it goes beside it.
    static constexpr int kStackedCover = 240;
    // The least a cover keeps with the banner above it.
    static constexpr int kBannerCover = 360;
    // The main button, or the cover card when the main button is disabled; a
    // column the user scrolled himself stays where he put it.
    void focusDefault();

signals:
    void gameSelected(QString gameId);
    void versionSelected(QString projectId);
    void coverClicked();
    void primaryClicked();
    void selectIsoClicked();
    void previousProject();
    void nextProject();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Page Up and Page Down change project from whichever child has the focus:
    // scroll areas and the version selector would take them otherwise.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onVersionActivated(int index);
    // Emits previousProject or nextProject for Page Up or Page Down.
    bool changeProjectKey(const QKeyEvent* key);

    QLabel* countBadge = nullptr;
    QScrollArea* tileScroll = nullptr;
    QVBoxLayout* tileLayout = nullptr;
    QList<GameLogo*> tiles;
    QScrollArea* detailScroll = nullptr;
    QWidget* detailContent = nullptr;
    QVBoxLayout* detailLayout = nullptr;
    QBoxLayout* heading = nullptr; // the texts and the cover column, stacked or side by side
    QVBoxLayout* detailTexts = nullptr;
    QVBoxLayout* coverColumn = nullptr;
    QLabel* titleLabel = nullptr;
    QComboBox* versionCombo = nullptr;
    QLabel* meta1Label = nullptr;
    QLabel* meta2Label = nullptr;
    QLabel* bannerLabel = nullptr;
    QString bannerPath;
    CoverWidget* cover = nullptr;
    QLabel* regionBadge = nullptr;
    QFrame* statusPanel = nullptr;
    QLabel* statusIcon = nullptr;
    QLabel* statusText = nullptr;
    QLabel* statusInfo = nullptr;
    ElidedLabel* hashLine = nullptr;
    QPushButton* primaryButton = nullptr;
    QPushButton* selectIsoButton = nullptr;
    QString selectedGameId;
    QString detailGameId; // the game the detail shows
};

} // namespace qvrl::ui
