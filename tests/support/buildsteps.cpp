#include "support/buildsteps.h"

#include "core/jsonfile.h"
#include "pipeline/buildunits.h"
#include "core/catalogue.h"
#include "core/logger.h"
#include "disc/imagecheck.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/registereddisc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

using namespace qvrl;

namespace testsupport {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise stay local to this file.
const char kBuildDiscSha[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

namespace {

// Indices count from 0, so steps 2 to 4 of the header are 1 to 3 here. A step can return this
// result directly: true once recorded, else what ctx.fail gives for the error.
bool recordStep(DecompilePipeline::Ctx& ctx, int index)
{
    ctx.beginStep(index);
    QString error;
    return ctx.markStepDone(index, {}, &error) || ctx.fail(error);
}

} // namespace

// Succeeds without reading the disc, which is why the registered digest need not be the image's
// own.
bool BuildPipeline::stepVerify(Ctx& ctx)
{
    ctx.beginStep(0);
    return true;
}

bool BuildPipeline::stepFilesystem(Ctx& ctx)
{
    return recordStep(ctx, 1);
}

bool BuildPipeline::stepExtract(Ctx& ctx)
{
    // Written before the step is recorded, so that a failed write leaves no record of a finished
    // extraction.
    if (!writeFile(ctx.extractedDir + QStringLiteral("/manifest.json"), "{}\n"))
        return ctx.fail(QStringLiteral("extracted/manifest.json"));
    return recordStep(ctx, 2);
}

bool BuildPipeline::stepAnalyze(Ctx& ctx)
{
    return recordStep(ctx, 3);
}

BuildFixture::BuildFixture(const QString& disc, const QString& decompiledRoot)
{
    if (!decompiledRoot.isEmpty()) {
        // cp puts the copy inside a target folder that already exists; root has to be absent for
        // the copy to become root itself.
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), decompiledRoot, root}) != 0)
            qFatal("cp -a %s", qPrintable(decompiledRoot));
        // Loaded after the copy, so that the library reads the copied files. The count must be
        // exactly one because the id and workspace come from the first project.
        if (!library.load(nullptr) || library.projects().size() != 1)
            qFatal("no decompiled project in %s", qPrintable(decompiledRoot));
        id = library.projects().first().id;
        workspace = library.projects().first().workspace;
        return;
    }
    if (!library.load(nullptr))
        qFatal("library in %s", qPrintable(root));
    // The size is the image's real one, while the digest is the fixed constant.
    const RegisterResult registered = registerPs2Disc(library, disc, QStringLiteral("SLUS-21187"),
                                                      QString::fromLatin1(kBuildDiscSha), QFileInfo(disc).size());
    if (!registered.project)
        qFatal("register: %s", qPrintable(registered.error));
    id = registered.project->id;
    workspace = registered.project->workspace;
}

// Inspected is an empty tag that selects this constructor, since the other one also takes two
// strings. The members are initialised in the order dir, root, library, so the library already
// opens on the root chosen here.
BuildFixture::BuildFixture(Inspected, const QString& disc, const QString& dataRoot)
    : root(dataRoot.isEmpty() ? dir.path() + QStringLiteral("/data") : dataRoot)
{
    QString error;
    const std::optional<Project> project = inspectAndRegister(library, disc, &error);
    if (!project)
        qFatal("%s", qPrintable(error));
    id = project->id;
    workspace = project->workspace;
}

QString BuildFixture::temporary() const
{
    return root + QStringLiteral("/Library/Temporary/translate-") + id;
}

QString BuildFixture::backups() const
{
    return root + QStringLiteral("/Library/Backups");
}

// Read from disk at each call, so it shows what the last run left. A file that cannot be read
// gives an empty object, and step() then gives an empty record instead of failing.
QJsonObject BuildFixture::manifest() const
{
    return readJsonObject(path(QStringLiteral("manifest.json"))).value_or(QJsonObject());
}

QJsonObject BuildFixture::step(const QString& key) const
{
    return manifest().value(QStringLiteral("steps")).toObject().value(key).toObject();
}

QJsonObject BuildFixture::unitsJson() const
{
    return readJsonObject(path(QStringLiteral("build/units.json"))).value_or(QJsonObject());
}

QStringList BuildFixture::units() const
{
    return compileUnits(step(QStringLiteral("translate")));
}

// Asks a second Library loaded from the same root, so a change held only in the memory of the
// fixture's library does not show. ProjectState(-1) means that the id was not found.
ProjectState BuildFixture::state() const
{
    Library fresh(root);
    fresh.load(nullptr);
    const std::optional<Project> project = fresh.findById(id);
    return project ? project->state : ProjectState(-1);
}

// The JSON objects are values: removing the key changes a copy, which has to be inserted back into
// the manifest before it is written. An absent key changes nothing and still counts as success.
bool BuildFixture::forget(const QString& key)
{
    QJsonObject m = manifest();
    QJsonObject steps = m.value(QStringLiteral("steps")).toObject();
    steps.remove(key);
    m.insert(QStringLiteral("steps"), steps);
    return writeJsonObject(path(QStringLiteral("manifest.json")), m);
}

PipelineProgressCallback BuildFixture::collector(std::function<void(const PipelineProgress&)> also)
{
    return [this, also](const PipelineProgress& p) {
        reports << p;
        // Calling an empty std::function would throw, and also is empty by default.
        if (also)
            also(p);
    };
}

// Both the step and the whole text must match. Reports of successive runs add up in the list, so a
// match may come from an earlier run.
bool BuildFixture::sawDetail(int step, const QString& detail) const
{
    return std::any_of(reports.begin(), reports.end(),
                       [&](const PipelineProgress& p) { return p.step == step && p.detail == detail; });
}

WrappedTools::WrappedTools(const ToolSet& real, const QString& afterEe, const QString& beforeRunner) : tools(real)
{
    tools.binDir = dir.path();
    // The scripts call the programs by real's paths, while tools is a copy pointed at this folder.
    // A failing EE translator passes its exit code on and afterEe is skipped; otherwise the last
    // line of afterEe decides the code. The other two scripts end in exec, so the program takes
    // over the shell's process and its exit code is the script's. Two-argument arg() fills both
    // places in one pass, which leaves a %1 inside the hook text alone.
    const bool ok =
        write(QStringLiteral("ps2-morvek"),
              QStringLiteral("\"%1\" \"$@\" || exit $?\n%2").arg(real.translatorPath(), afterEe))
        && write(QStringLiteral("ps2-vumorvek"), QStringLiteral("exec \"%1\" \"$@\"").arg(real.vuTranslatorPath()))
        && write(QStringLiteral("ps2-kindra"), QStringLiteral("%1\nexec \"%2\" \"$@\"").arg(beforeRunner, real.runnerPath()));
    if (!ok)
        qFatal("cannot write the wrapped tools in %s", qPrintable(dir.path()));
}

bool WrappedTools::write(const QString& name, const QString& body)
{
    const QString file = dir.filePath(name);
    return writeFile(file, ("#!/bin/sh\n" + body + "\n").toUtf8())
           && QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

BuildHarness::SetUp BuildHarness::setUp(QString* why)
{
    if (!Logger::instance().open(logDir.path(), 5 * 1024 * 1024)) {
        *why = QStringLiteral("cannot open the log");
        return SetUp::Failed;
    }
    // Trouble is recognised by text in why, so the caller passes in an empty string.
    tools = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), why);
    if (!why->isEmpty())
        return SetUp::Failed;
    if (!haveTool(kMipsCompiler)) {
        *why = notInstalledMessage(kMipsCompiler, kMipsCompilerPackage);
        return SetUp::Skip;
    }
    disc = work.filePath(QStringLiteral("jeu.iso"));
    if (!makePs2Disc(disc, Ps2Disc(), why))
        return SetUp::Failed;
    options.jobs = 4;
    options.lowPriority = false;
    decompiled = std::make_unique<BuildFixture>(disc);
    const PipelineResult r = decompile(*decompiled);
    *why = r.message;
    // By now why holds the run's message whatever the outcome; only the returned value tells
    // success.
    return r.status == PipelineStatus::Succeeded ? SetUp::Ready : SetUp::Failed;
}

// A new pipeline for each call, with the tools given, so that a test can pass wrapped ones on a
// fixture of its choice.
PipelineResult BuildHarness::decompile(BuildFixture& f, const ToolSet& with, const std::atomic_bool* cancel,
                                       std::function<void(const PipelineProgress&)> also) const
{
    BuildPipeline pipeline(&f.library, f.id, with, options);
    return pipeline.decompile(f.collector(std::move(also)), cancel);
}

PipelineResult BuildHarness::rebuild(BuildFixture& f) const
{
    BuildPipeline pipeline(&f.library, f.id, tools, options);
    return pipeline.build(false, f.collector(), nullptr);
}

QStringList runLogTexts(const QString& path)
{
    QStringList texts;
    // Cuts up to the first space: "12:00:01 $ cc -c a.c" becomes "$ cc -c a.c". A line without a
    // space becomes an empty text.
    for (const QString& line : QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        texts << line.section(QLatin1Char(' '), 1);
    return texts;
}

QStringList compiledInOrder(const QString& log)
{
    // Anchored at the "$", so a line with anything in front of it is passed over. "$ cc -O2 -c
    // /w/source/a/b.cpp -o /w/b.o" gives "a/b.cpp"; a source path with a space in it does not
    // match.
    static const QRegularExpression compile(QStringLiteral("^\\$ .* -c \\S+/source/(\\S+) -o "));
    QStringList units;
    for (const QString& line : QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = compile.match(line);
        if (m.hasMatch())
            units << m.captured(1);
    }
    return units;
}

} // namespace testsupport
