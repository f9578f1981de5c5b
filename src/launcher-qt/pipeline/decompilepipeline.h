#pragma once
// The rebuild of one registered project: seven resumable steps over its
// workspace, each finished step kept as a record in manifest.json, progress
// through a callback, a shared cancel flag looked at between steps (and inside
// long ones), a run log in the workspace and the project's state in the library.

#include "core/project.h"
#include "core/toolset.h"
#include "disc/discimage.h"
#include "disc/ps2/iso.h"
#include "pipeline/pipelineoptions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMetaType>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qvrl {

class Library;

enum class PipelineStatus : qint32 {
    Succeeded = 0,
    Failed = 1,
    Cancelled = 2,
};

// Index of a step in the step table; the number shown to the user is index + 1.
enum class PipelineStep : qint32 {
    Verify = 0,
    Filesystem = 1,
    Extract = 2,
    Analysis = 3,
    Translate = 4,
    Compile = 5,
    Final = 6,
};

inline constexpr int kPipelineStepCount = 7;

struct PipelineResult {
    PipelineStatus status = PipelineStatus::Failed; // Failed until the run succeeds
    QString message;
    QStringList warnings;        // every warning of the run, in order
    int compiled = 0;            // units compiled by the compile step
    int reused = 0;              // units whose object file was reused
    QStringList modifiedSources; // C sources changed since the translation
    bool imageChanged = false;   // failed: the disc image is no longer the one added
};

struct PipelineProgress {
    int step = 0;                      // 1 to 7; 0 before the first step
    int stepCount = kPipelineStepCount;
    QString stepName;
    QString detail;                    // what the step is doing now
    double stepFraction = 0;           // 0 to 1
    double overallFraction = 0;        // 0 to 1, from the step weights
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    int filesDone = 0;
    int filesTotal = 0;
    qint64 elapsedMs = 0;              // since the steps began
    double bytesPerSecond = 0;         // of the current step
    int warnings = 0;                  // so far in the run
    bool skipped = false;              // a recorded step being passed over
};

using PipelineProgressCallback = std::function<void(const PipelineProgress&)>;

// The current UTC date-time to the second with a trailing "Z"
// (2025-03-01T18:04:05Z): the form of every time stamp of the pipeline's files.
QString nowIsoUtc();

class DecompilePipeline {
public:
    // Everything one run works on; built at the start of a run, destroyed at its end.
    struct Ctx {
        Project project; // the library's record as it was at the start
        QString workspace;
        QString extractedDir;
        QString sourceDir;
        QString buildDir;
        QString reportsDir;
        QString logsDir;
        QJsonObject manifest; // manifest.json, changed in memory by the steps
        PipelineProgressCallback progressCallback; // may be empty
        const std::atomic_bool* cancel = nullptr;  // may be null: never cancelled
        QElapsedTimer totalTimer;
        QElapsedTimer stepTimer;
        // Set once the image is read again within a step, by imageUnchanged
        // or by the verification's own hashing once a reading of it moved;
        // beginStep clears it. A hashing then leaves the step's fraction
        // where it was (the bars never go back), and the step shows no rate
        // to its end: its time holds readings that are none of its own.
        bool readAgain = false;
        PipelineResult result;
        PipelineProgress progress;
        std::unique_ptr<QFile> logFile; // the run log; null or closed when unusable
        QProcessEnvironment environment; // given to every external command
        std::vector<ps2::IsoEntry> files; // the disc's files by first sector
        bool needsLink = true;            // decided by the compile step
        // The disc image this run builds from, opened once: the file the
        // verification hashed, handed over by its inspection. The steps read
        // the disc through it, never through the path again; the translators,
        // which are handed the path, run only while it names this file.
        std::unique_ptr<DiscImage> image;

        // Starts a step: the first thing every step does.
        void beginStep(int index);
        // Step fraction (clamped to 0..1) and, when detail is not null, the detail; emits.
        void setProgress(double fraction, const QString& detail = QString());
        // Completes the progress record and hands it to the callback.
        void emitProgress();
        void log(const QString& text);
        void warn(const QString& text);
        // End the run as failed or cancelled; both return false for the step to return.
        bool fail(const QString& message);
        bool cancelled();
        // Whether the cancel flag is set.
        bool cancelRequested() const { return cancel && cancel->load(); }

        // The image this run reads (see `image`); a run without a verification
        // (a step tried on its own) opens it at its first use. Null, with the
        // opening's error text, when it cannot be opened.
        DiscImage* discImage(QString* error);
        // Whether the file at the project's isoPath is still, to the byte, the
        // image this run opened (same file, size and times) and this process
        // may still read it: a step asks before it starts and again once it
        // has read all it needs, before it saves anything of it. True when no
        // image is open. A file whose status alone changed (its mode, owner
        // or links) is hashed again, its detail and bytes shown as the
        // verification shows them (the step keeping its fraction, with no
        // rate), and is still the image while its digest is the project's;
        // a status that moves again after each of two digests is not
        // followed further. Otherwise the run fails, false coming back: as
        // lookAtImage says, with failImageUnsteady when the status never
        // settled, else with failImageChanged (the new digest when one was
        // read) or unreadableIsoMessage.
        bool imageUnchanged();
        // One look at the path against the open image, reading none of its
        // bytes: the run fails, false coming back, with unreadableIsoMessage
        // when this process may no longer read it (even when a reading took
        // its new status for the image's), or with failImageChanged when it
        // names another file, or one of another size or modification time.
        // Otherwise true, *statusMoved telling whether its status alone
        // changed since it was last hashed. True, unmoved, when no image is
        // open.
        bool lookAtImage(bool* statusMoved);
        // "L'ISO %1 a changé depuis son ajout (SHA-256 %2 au lieu de %3). …"
        // with the isoPath, the new digest ("inconnu" when it is not known:
        // empty) and the project's; returns false.
        bool failImageChanged(const QString& newDigest = QString());
        // "ISO modifiée sans cesse pendant sa lecture : %1\n…" with the
        // isoPath, for an image whose status moved through every reading
        // while nothing showed its bytes changed: the run may be started
        // again once nothing touches it. Returns false.
        bool failImageUnsteady();

        // Progress of a hashing of the image: "Empreinte SHA-256 de %1" (the
        // isoFileName), the bytes read and, unless readAgain, their
        // fraction as the step's; emits. A report of no more bytes than the
        // one before begins another reading (DiscImage::sha256), which sets
        // readAgain.
        void showHashing(qint64 bytesDone, qint64 bytesTotal);

        bool isStepDone(int index) const;
        QJsonObject stepRecord(int index) const;
        // Completes the record ("done", "finished", "seconds"), stores it as the
        // step's whole record and rewrites manifest.json. A step calls it last.
        bool markStepDone(int index, QJsonObject record, QString* error = nullptr);

    private:
        void writeRunLog(const QString& line);
    };

    DecompilePipeline(Library* library, QString projectId, ToolSet tools, PipelineOptions options);
    virtual ~DecompilePipeline();

    // A full, resumable decompilation.
    PipelineResult decompile(PipelineProgressCallback progress, const std::atomic_bool* cancel);
    // A rebuild before playing: compile and final steps, the image verified first on request.
    PipelineResult build(bool verifyFirst, PipelineProgressCallback progress, const std::atomic_bool* cancel);

    // The seven names shown to the user, in step order.
    static QStringList stepNames();
    // The step's key in manifest.json ("verify" is never recorded); empty outside 0..6.
    static QString stepKey(int index);

    // Runs the steps first to last (inclusive), passing over the extraction,
    // analysis and translation when they are recorded as done.
    bool runSteps(Ctx& ctx, int first, int last);

    // The step operations, in table order. Each begins with Ctx::beginStep of its
    // own index and returns true to go on, false after Ctx::fail or Ctx::cancelled.
    virtual bool stepVerify(Ctx& ctx);
    virtual bool stepFilesystem(Ctx& ctx);
    virtual bool stepExtract(Ctx& ctx);
    virtual bool stepAnalyze(Ctx& ctx);
    virtual bool stepTranslate(Ctx& ctx);
    virtual bool stepCompile(Ctx& ctx);
    virtual bool stepFinal(Ctx& ctx);

    DecompilePipeline(const DecompilePipeline&) = delete;
    DecompilePipeline& operator=(const DecompilePipeline&) = delete;

protected:
    PipelineResult run(bool decompileMode, bool verifyFirst, PipelineProgressCallback progress,
                       const std::atomic_bool* cancel);
    bool runStep(Ctx& ctx, int index);
    bool runBuildSteps(Ctx& ctx, bool verifyFirst);

    Library* library = nullptr; // the worker's own copy; not owned
    QString projectId;
    ToolSet tools;
    PipelineOptions options;
};

} // namespace qvrl

// Both travel to the interface thread as copies.
Q_DECLARE_METATYPE(qvrl::PipelineProgress)
Q_DECLARE_METATYPE(qvrl::PipelineResult)
