#pragma once
// The page that follows the inspection of one disc image and shows its report.
// It decides nothing: the main window calls beginInspection, setHashProgress and
// showReport, and reacts to the signals. Every value taken from the report is
// shown as plain text or escaped before it enters rich text.

#include "disc/imagecheck.h"

#include <QString>
#include <QWidget>

class QFrame;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qvrl::ui {

class ElidedLabel;

class IsoPage : public QWidget {
    Q_OBJECT
public:
    explicit IsoPage(QWidget* parent = nullptr);

    // Inspecting state: progress card shown, report hidden, focus on "Annuler".
    void beginInspection(const QString& path);
    // done and total in bytes; a total of 0 keeps the bar at 0, a rate of 0 or
    // less keeps the note's text.
    void setHashProgress(qint64 done, qint64 total, double bytesPerSecond);
    // Report state. existingProjectId names the library project that already
    // holds this disc (empty when none); a non-empty toolsError disables
    // "DÉCOMPILER" and is added to the verdict of an accepted disc.
    void showReport(const IsoReport& report, const QString& existingProjectId, bool showTechnicalInfo,
                    const QString& toolsError);

signals:
    void decompileRequested();
    void openExistingRequested(QString projectId);
    void chooseAnotherRequested();
    void cancelRequested();
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void addInfoRow(const QString& caption, QWidget* value);
    void onOpenExistingClicked();

    QLabel* titleLabel = nullptr;
    QFrame* progressCard = nullptr;
    ElidedLabel* pathLine = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* progressNote = nullptr;
    QPushButton* cancelButton = nullptr;
    QWidget* reportContainer = nullptr;
    QLabel* sizeValue = nullptr;
    QLabel* formatValue = nullptr;
    QLabel* platformValue = nullptr;
    QLabel* gameValue = nullptr;
    QLabel* regionValue = nullptr;
    QLabel* serialValue = nullptr;
    QLabel* validationValue = nullptr;
    ElidedLabel* fileValue = nullptr;
    ElidedLabel* shaValue = nullptr;
    QVBoxLayout* checksLayout = nullptr;
    QFrame* verdictFrame = nullptr;
    QLabel* verdictLabel = nullptr;
    QPushButton* decompileButton = nullptr;
    QPushButton* openExistingButton = nullptr;
    QPushButton* chooseAnotherButton = nullptr;
    QPushButton* backButton = nullptr;
    QString existingProjectId;

    QGridLayout* infoGrid = nullptr;
    int infoRow = 0;
};

} // namespace qvrl::ui
