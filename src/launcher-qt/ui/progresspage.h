#pragma once
// The page that follows one pipeline run: a full decompilation or the rebuild
// that precedes playing ("preparation"). It starts nothing: the main window
// calls begin, setProgress for each record that reaches the GUI thread,
// setCancelling once a cancel is confirmed, and finish with the result.

#include "pipeline/decompilepipeline.h"

#include <QString>
#include <QWidget>

#include <array>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qvrl::ui {

class ElidedLabel;

class ProgressPage : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPage(QWidget* parent = nullptr);

    // title is the project's title. A preparation run leaves rows 2 to 5 out;
    // one that does not verify the image leaves row 1 out as well.
    void begin(const QString& title, bool preparation, bool verifiesImage = true);
    // Ignored unless a run is under way.
    void setProgress(const PipelineProgress& progress);
    // The step label says the run is being cancelled until finish.
    void setCancelling();
    // logPath: the run's log file; empty when the project is no longer there.
    void finish(const PipelineResult& result, const QString& logPath);

signals:
    void cancelRequested();
    void continueRequested();
    void retryRequested();
    void openLogRequested();
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class RowState { Waiting, OutOfRun, Current, Done, Failed, Cancelled };
    void setRowState(int row, RowState state);

    QLabel* titleLabel = nullptr;
    QLabel* subtitleLabel = nullptr;
    std::array<QLabel*, kPipelineStepCount> stepIcons{};
    std::array<QLabel*, kPipelineStepCount> stepNames{};
    QProgressBar* overallBar = nullptr;
    QLabel* stepLabel = nullptr;
    QProgressBar* stepBar = nullptr;
    ElidedLabel* detailLine = nullptr;
    QLabel* statsLabel = nullptr;
    QLabel* resultLabel = nullptr;
    QPlainTextEdit* warningsView = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* continueButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* openLogButton = nullptr;
    QPushButton* backButton = nullptr;

    int currentRow = 0;
    // The last row a progress record reached; -1 before the first record, so
    // that an early failure or success marks no row it never saw.
    int highestRow = -1;
    bool preparation = false;
    bool running = false;
    bool cancelling = false;
};

} // namespace qvrl::ui
