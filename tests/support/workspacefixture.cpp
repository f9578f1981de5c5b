/*
 * Gives pipeline tests a library over a data root, a current project in it and a context for
 * working on that project. registerImage or useProject chooses the project, and context() then
 * derives the folders, manifest and timers from it, so one of them has to succeed first.
 */
#include "support/workspacefixture.h"

#include "core/jsonfile.h"
#include "core/paths.h"
#include "pipeline/extraction.h"
#include "support/files.h"
#include "support/registereddisc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

namespace {

// Fills dir as a side effect while root is being initialised, so dir must be constructed before
// root. The "data" folder itself is not created here.
QString ownRoot(std::unique_ptr<QTemporaryDir>& dir)
{
    dir = std::make_unique<QTemporaryDir>();
    return dir->path() + QStringLiteral("/data");
}

} // namespace

ProjectFixture::ProjectFixture(const QString& givenRoot)
    : root(givenRoot.isEmpty() ? ownRoot(dir) : givenRoot), library(root)
{
    qvrl::paths::ensureDataDirs(root, &error);
    library.load(&error);
}

ProjectFixture::~ProjectFixture()
{
    // dir is set only when no root was given; a caller's own root is left in place.
    if (dir)
        removeTree(dir->path());
}

bool ProjectFixture::registerImage(const QString& imagePath, const QString& serial, const QString& sha256)
{
    const QFileInfo info(imagePath);
    const qvrl::RegisterResult registered =
        registerPs2Disc(library, info.canonicalFilePath(), serial,
                        sha256.isEmpty() ? qvrl::sha256FileHex(imagePath) : sha256, info.size());
    if (!registered.project) {
        error = registered.error;
        return false;
    }
    project = *registered.project;
    return true;
}

bool ProjectFixture::useProject(const QString& id)
{
    const std::optional<qvrl::Project> found = library.findById(id);
    if (!found) {
        error = QStringLiteral("projet inconnu : %1").arg(id);
        return false;
    }
    // Reached only for a known id, so a failed lookup keeps the previous project.
    project = *found;
    return true;
}

std::unique_ptr<qvrl::DecompilePipeline::Ctx> ProjectFixture::context() const
{
    auto ctx = std::make_unique<qvrl::DecompilePipeline::Ctx>();
    ctx->project = project;
    ctx->workspace = project.workspace;
    ctx->extractedDir = ctx->workspace + QStringLiteral("/extracted");
    ctx->sourceDir = ctx->workspace + QStringLiteral("/source");
    ctx->buildDir = ctx->workspace + QStringLiteral("/build");
    ctx->reportsDir = ctx->workspace + QStringLiteral("/reports");
    ctx->logsDir = ctx->workspace + QStringLiteral("/logs");
    for (const QString& folder : {ctx->extractedDir, ctx->sourceDir, ctx->buildDir, ctx->reportsDir, ctx->logsDir})
        QDir().mkpath(folder);
    // A manifest that cannot be read becomes an empty object, so a fresh workspace works too.
    ctx->manifest = qvrl::readJsonObject(ctx->workspace + QStringLiteral("/manifest.json")).value_or(QJsonObject());
    ctx->totalTimer.start();
    ctx->stepTimer.start();
    return ctx;
}

} // namespace testsupport
