// Step 4 of the rebuild: take stock of the disc (file kinds, boot executable,
// IOP modules, AFS archives) and leave the full report and the list of files
// nobody knows how to read in the workspace's reports folder.
#include "core/jsonfile.h"
#include "core/paths.h"
#include "disc/ps2/analysis.h"
#include "pipeline/decompilepipeline.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <exception>
#include <string>

namespace qvrl {

namespace {

const QString kUnknownNote = QStringLiteral(
    "Formats non reconnus par l'analyseur : fichiers conservés tels quels dans extracted/, ni convertis ni remplacés.");

// The report replaces the earlier one only once it is on disk whole; a write
// cut short by a full disk is told by the system's reason.
bool saveWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    QString reason;
    if (saveThroughTemporary(path, bytes, &reason) == FileSave::Saved)
        return true;
    *error = QStringLiteral("%1 : %2").arg(path, reason);
    return false;
}

} // namespace

bool DecompilePipeline::stepAnalyze(Ctx& ctx)
{
    const int index = int(PipelineStep::Analysis);
    ctx.beginStep(index);
    try {
        QString error;
        const DiscImage* image = ctx.discImage(&error);
        if (!image)
            return ctx.fail(QStringLiteral("analyse impossible : %1").arg(error));
        if (!ctx.imageUnchanged())
            return false;
        ctx.setProgress(0.1, QStringLiteral("ELF, modules IOP, archives AFS"));

        ps2::AnalysisOptions options;
        options.computeSha256 = false; // the verification step has hashed the image already
        const ps2::DiscAnalysis analysis =
            ps2::analyseImage(image->file(), ctx.project.isoPath.toStdString(), options);
        // Nothing that the analysis saw is kept unless it saw the image the run verified.
        if (!ctx.imageUnchanged())
            return false;
        const std::string text = ps2::analysisReportJson(analysis);

        const QString reportPath = paths::analysisReportPath(ctx.workspace);
        if (!saveWhole(reportPath, QByteArray::fromStdString(text), &error))
            return ctx.fail(error);

        QMap<QString, qint64> kinds;
        QJsonArray unknown;
        for (const ps2::AnalysedFile& file : analysis.files) {
            const QString kind = QString::fromStdString(file.kind);
            kinds[kind] += 1;
            if (file.kind == ps2::FileKind::Unknown && !file.isDirectory) {
                unknown.append(QJsonObject{
                    {QStringLiteral("path"), QString::fromStdString(file.path)},
                    {QStringLiteral("size"), qint64(file.size)},
                    {QStringLiteral("signature"), QString::fromStdString(file.signature)},
                });
            }
        }

        const QJsonObject unknownDoc{{QStringLiteral("note"), kUnknownNote}, {QStringLiteral("files"), unknown}};
        if (!writeJsonObject(paths::unknownFormatsPath(ctx.workspace), unknownDoc, &error))
            return ctx.fail(error);

        QJsonObject kindCounts;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            kindCounts.insert(it.key(), it.value());
        const QJsonObject record{
            {QStringLiteral("kinds"), kindCounts},
            {QStringLiteral("unknown"), qint64(unknown.size())},
            {QStringLiteral("afsArchives"), qint64(analysis.archives.size())},
            {QStringLiteral("iopModules"), qint64(analysis.iopModules.size())},
        };

        ctx.setProgress(1, QStringLiteral("%1 format(s) non reconnu(s), conservé(s) tel(s) quel(s)").arg(unknown.size()));
        if (!ctx.markStepDone(index, record, &error))
            return ctx.fail(error);
        return true;
    } catch (const std::exception& e) {
        return ctx.fail(QStringLiteral("analyse impossible : %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace qvrl
