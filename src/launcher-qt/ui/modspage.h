#pragma once
// The "Mods" page: the installed mods in priority order (the highest first),
// each row with its on/off toggle and its two priority buttons, the details of
// the mod that has the focus, the conflicts between the enabled mods, and the
// game version against which every mod's compatibility is judged.
//
// Everything that touches files runs on the page's own worker, one run at a
// time, over a copy of the mods manager: a run carries out its job, then always
// lists the mods and analyses their conflicts, and delivers a Result to the GUI
// thread, where the rows are rebuilt from that copy (never updated in place).
//
//     ModsPage page(context);
//     page.setGameVersion(project.serial); // the version the rows are judged for
//     page.reload();                       // lists the mods on the worker
//     page.focusDefault();
//
// Mod texts come from mod.json files anyone may write: labels that show them
// are plain text, and the rich texts built here escape every value.

#include "mods/modmanager.h"
#include "ui/workerrun.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qvrl {
struct AppContext;
}

namespace qvrl::ui {

class ModsPage : public QWidget {
    Q_OBJECT
public:
    // What one run delivers: filled on the worker, copied to the GUI thread.
    struct Result {
        QList<ModInfo> mods;      // priority order, listed after the job
        QStringList listWarnings; // mods the listing skipped, and why
        ConflictReport conflicts; // among the enabled mods, after the listing
        QString message;          // the job's report on success (may be empty)
        QString error;            // the job's report on failure; empty on success
        QStringList details;      // further lines for the closing box
        QString importedId;       // the mod an import added; empty for other jobs
        QString importedName;     // its name, as the import read it
    };
    // The work of one run, on the worker: the manager copy, the result (a job
    // writes message, error and details only), the progress callback and the
    // run's cancel flag, both to be handed on to the manager operation.
    using Job = std::function<void(const ModManager& manager, Result& result, const ModProgress& progress,
                                   const std::atomic<bool>* cancel)>;

    // The context outlives the page. Lists nothing by itself: the page shows
    // the empty-list hint and the folder summary until the first run delivers.
    explicit ModsPage(const AppContext& context, QWidget* parent = nullptr);
    // Sets the cancel flag of a running worker and waits for it without a time
    // limit; what it had still to deliver is dropped.
    ~ModsPage() override;

    // The serial the rows are judged against (empty: none); refills the combo
    // and rebuilds the rows. A serial not among the combo's items selects the
    // first item and is kept until the user chooses another.
    void setGameVersion(const QString& serial);
    // The serial of the combo's current item; empty without one.
    QString currentGameVersion() const;
    // A run with no job: the mods listed again and their conflicts analysed.
    void reload();
    // The first row's toggle, else "Importer une archive (.zip)…".
    void focusDefault();

    // Starts the worker for `job` (may be empty) with that status text; while
    // another run works, shows the refusal text and drops the job.
    void run(const QString& statusText, Job job);
    bool isRunning() const { return worker.isBusy(); }

    // The conflict list is as high as its first entries, whole, until they
    // hold this many lines of text (the entry that reaches it included), and
    // higher where the page has the room; past it, it scrolls.
    static constexpr int kConflictLinesShown = 12;

signals:
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshGameVersions();
    void rebuildList();
    void showDetails(const QString& modId);
    void onGameVersionChanged();
    void onFocusChanged(QWidget* old, QWidget* now);
    void openModsFolder();
    void cancel();
    // The status line's text (what a run reports), wrapped where it must.
    void setStatus(const QString& text);
    void applyResult(const Result& result);
    void onWorkerFinished();
    void checkCritical();
    // The closing box of an import, once the critical conflicts it brought
    // have been asked about and dealt with.
    void showImportBox();
    void toggle(const QString& id, bool enabled);
    void moveMod(const QString& id, int delta);
    void removeMod(const QString& id);
    void importFolder();
    void importArchive();
    void startImport(const QString& statusText, const QString& path, bool archive);
    void restore();
    const ModInfo* findMod(const QString& id) const;
    // The mod's name, else its id (an id no listed mod has).
    QString nameOf(const QString& id) const;

    const AppContext& context;
    ModManager manager;
    QComboBox* versionCombo = nullptr;
    QWidget* listContainer = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QLabel* emptyLabel = nullptr;
    QLabel* detailsLabel = nullptr;
    QListWidget* conflictList = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* importFolderButton = nullptr;
    QPushButton* importArchiveButton = nullptr;
    QPushButton* openFolderButton = nullptr;
    QPushButton* restoreButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* backButton = nullptr;
    QList<ModInfo> mods;
    ConflictReport conflicts;
    QString detailsId;
    QString focusKey;
    QString gameSerial;
    QSet<QString> acceptedConflicts;
    bool checkingCritical = false;
    // An import's closing box waits for the critical conflicts it brings to be
    // settled, so that it says whether the mod stayed on: its mod, its lines
    // (the first names the mod's state) and whether the user had it switched
    // off for a conflict.
    struct HeldImportBox {
        QString modId;
        QString name;
        QStringList details;
        bool switchedOff = false;
    };
    std::optional<HeldImportBox> importBox;
    QString analysedSerial; // the version the running or last run analysed
    WorkerRun worker;
    // Rows being deleted hand the focus around; those moves are not the user's.
    bool rebuilding = false;
};

} // namespace qvrl::ui
