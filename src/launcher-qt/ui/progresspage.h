#pragma once
// The page that follows one pipeline run: a full decompilation or the rebuild
// that precedes playing ("preparation"). It starts nothing: the main window
// calls begin, setProgress for each record that reaches the GUI thread,
// setCancelling once a cancel is confirmed, and finish with the result.

#include "pipeline/decompilepipeline.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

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
    // The statistics line: the elapsed time as the clock reads it now, then
    // what the last record said.
    void showStats();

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

    // The elapsed time counts on between records: a step may report nothing
    // for a long while (a translator at work). The last record's elapsed time
    // and the clock since it came; what was shown never goes back.
    QTimer* clock = nullptr;
    QElapsedTimer sinceRecord;
    qint64 recordElapsedMs = 0;
    qint64 shownElapsedMs = 0;
    QStringList recordStats; // the statistics after the elapsed time
};

} // namespace qvrl::ui
