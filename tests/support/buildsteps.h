#pragma once
// The rebuild's translation, compile and final steps under test with the
// stand-in tools: a project in a data root of its own, the steps before them
// standing in for themselves, and stand-in wrappers that do a little more.
//
//     testsupport::BuildFixture f(disc);          // a registered project
//     testsupport::BuildPipeline p(&f.library, f.id, tools, options);
//     p.decompile(f.collector(), nullptr);        // steps 5 to 7 for real

#include "core/library.h"
#include "core/toolset.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/pipelineoptions.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace testsupport {

// The SHA-256 of the test projects' disc as registered (not the image's own:
// the verification is one of the steps that stand in).
extern const char kBuildDiscSha[];

// Steps 1 to 4 done in a blink: the extraction leaves its manifest, the rest
// record themselves. Steps 5 to 7 are the real ones.
class BuildPipeline : public qvrl::DecompilePipeline {
public:
    using qvrl::DecompilePipeline::DecompilePipeline;

    bool stepVerify(Ctx& ctx) override;
    bool stepFilesystem(Ctx& ctx) override;
    bool stepExtract(Ctx& ctx) override;
    bool stepAnalyze(Ctx& ctx) override;
};

// A data root with one project on a disc image.
struct BuildFixture {
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/data");
    qvrl::Library library{root};
    QString id;
    QString workspace;
    QList<qvrl::PipelineProgress> reports;

    // A fresh project on the disc, or, with decompiledRoot, a copy of a data
    // root whose one project is already decompiled.
    explicit BuildFixture(const QString& disc, const QString& decompiledRoot = QString());
    // A project registered from a real inspection of the disc, as the
    // launcher registers one (its digest is the image's own); in the data
    // root given (a small file system of the test's own) when not empty.
    struct Inspected {};
    BuildFixture(Inspected, const QString& disc, const QString& dataRoot = QString());

    QString path(const QString& relative) const { return workspace + QLatin1Char('/') + relative; }
    QString temporary() const; // the translators' folder
    QString backups() const;   // Library/Backups
    QJsonObject manifest() const;
    QJsonObject step(const QString& key) const; // the step's record
    QJsonObject unitsJson() const;
    QStringList units() const; // of the translation record
    qvrl::ProjectState state() const; // as the library's files hold it

    // Drops a step's record, so that the next decompilation does it again.
    bool forget(const QString& key);

    // Keeps every report, then hands it to also.
    qvrl::PipelineProgressCallback collector(std::function<void(const qvrl::PipelineProgress&)> also = {});
    bool sawDetail(int step, const QString& detail) const;
};

// A tools folder of the test's own whose programs run the stand-ins: shell
// lines run after the EE translator and before the game runner.
struct WrappedTools {
    QTemporaryDir dir;
    qvrl::ToolSet tools;

    explicit WrappedTools(const qvrl::ToolSet& real, const QString& afterEe = QString(),
                          const QString& beforeRunner = QString());
    // Writes an executable shell script called name into the folder.
    bool write(const QString& name, const QString& body);
};

// What a test class of the build steps keeps: the stand-in tools, the test
// disc, run options, and one project decompiled once for the tests that start
// from a finished build.
struct BuildHarness {
    QTemporaryDir work;
    QTemporaryDir logDir;
    QString disc;
    qvrl::ToolSet tools;
    qvrl::PipelineOptions options;
    std::unique_ptr<BuildFixture> decompiled;

    enum class SetUp { Ready, Skip, Failed };
    // Opens the log, finds the tools, makes the disc and decompiles it once.
    // Skip when the MIPS compiler is not installed, Failed on any other
    // trouble; the reason goes to why.
    SetUp setUp(QString* why);

    // A copy of the decompiled data root.
    BuildFixture built() const { return BuildFixture(disc, decompiled->root); }

    qvrl::PipelineResult decompile(BuildFixture& f, const qvrl::ToolSet& tools, const std::atomic_bool* cancel = nullptr,
                                   std::function<void(const qvrl::PipelineProgress&)> also = {}) const;
    qvrl::PipelineResult decompile(BuildFixture& f) const { return decompile(f, tools); }
    qvrl::PipelineResult rebuild(BuildFixture& f) const;
};

// For a test class's initTestCase: sets the harness up, and skips the whole
// class (with the reason) when the MIPS compiler is not installed.
#define QVRL_SET_UP_BUILD_HARNESS(harness)                                                   \
    do {                                                                                       \
        QString why_;                                                                          \
        const testsupport::BuildHarness::SetUp ready_ = (harness).setUp(&why_);                \
        if (ready_ == testsupport::BuildHarness::SetUp::Skip)                                  \
            QSKIP(qPrintable(why_));                                                           \
        QVERIFY2(ready_ == testsupport::BuildHarness::SetUp::Ready, qPrintable(why_));         \
    } while (false)

// The texts of a run log, without their time stamps.
QStringList runLogTexts(const QString& path);

// The units whose compile commands a run log shows, in the order they started.
QStringList compiledInOrder(const QString& log);

} // namespace testsupport
