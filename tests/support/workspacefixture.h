#pragma once
// A data folder with one registered project for a disc image the test made,
// and run contexts over its workspace as a pipeline run builds them, so that
// one step can be run on its own:
//
//     testsupport::ProjectFixture fx;
//     QVERIFY2(fx.registerImage(imagePath), qPrintable(fx.error));
//     auto ctx = fx.context();
//     qvrl::DecompilePipeline pipeline(&fx.library, fx.project.id, {}, options);
//     QVERIFY(pipeline.stepFilesystem(*ctx) && pipeline.stepExtract(*ctx));

#include "core/library.h"
#include "core/project.h"
#include "pipeline/decompilepipeline.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

struct ProjectFixture {
    // A fresh temporary data root, or `root` when given (a child process
    // working on its parent's project).
    explicit ProjectFixture(const QString& root = QString());
    // Removes the fixture's own root by native names: files extracted from a
    // disc may have names that are not valid text.
    ~ProjectFixture();
    ProjectFixture(const ProjectFixture&) = delete;
    ProjectFixture& operator=(const ProjectFixture&) = delete;

    // Registers the image as a PlayStation 2 project, with its SHA-256 computed
    // here unless the test gives one (huge sparse images).
    bool registerImage(const QString& imagePath, const QString& serial = QStringLiteral("SLUS-21187"),
                       const QString& sha256 = QString());
    // Loads the project registered earlier under this id.
    bool useProject(const QString& id);

    // A run context like the one a run starts with: project, folders, manifest.
    std::unique_ptr<qvrl::DecompilePipeline::Ctx> context() const;

    QString extractedDir() const { return project.workspace + QStringLiteral("/extracted"); }

    std::unique_ptr<QTemporaryDir> dir; // only when the root is the fixture's own
    QString root;
    qvrl::Library library;
    qvrl::Project project;
    QString error;
};

} // namespace testsupport
