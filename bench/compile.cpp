// The compile step's use of its job slots: the units of a translated test disc
// compiled by the rebuild with one job and with the default job count, the
// speedup, and a rebuild where nothing changed; beside ninja running the very
// same compile commands with -j1 and -jN, in the same run. The last lines give
// the compile step's time over ninja's as "ratio R (goal <= 1.10)", with one
// job and with the default count (the goal: the launcher's scheduling of the
// compiler costs at most a tenth more time than ninja's).
//
// The disc's boot program is generated large enough that every unit holds
// real work for the compiler; the EE translator splits it into the given
// number of parts (the VU1 translator adds its own 13 units).
//
// Usage: bench_compile [EE parts, default 64] [functions in the program, default 12000]

#include "core/logger.h"
#include "core/settings.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/pipelineoptions.h"
#include "support/buildsteps.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/ps2disc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace qvrl;

namespace {

// A MIPS program with many small distinct functions, all reachable from _start.
QByteArray programSource(int functions)
{
    QByteArray c = "volatile unsigned sink;\n";
    for (int i = 0; i < functions; ++i)
        c += QByteArray("unsigned f") + QByteArray::number(i) + "(unsigned x) { x ^= x << " +
             QByteArray::number(1 + i % 13) + "; x += " + QByteArray::number(i * 2654435761u) + "u; x ^= x >> " +
             QByteArray::number(1 + i % 7) + "; return x * " + QByteArray::number(2 * i + 1) + "u; }\n";
    c += "void _start(void) { unsigned x = sink;\n";
    for (int i = 0; i < functions; ++i)
        c += "  x = f" + QByteArray::number(i) + "(x);\n";
    c += "  sink = x; for (;;) {} }\n";
    return c;
}

struct Timing {
    double compileSeconds = 0; // from the start of step 6 to the start of step 7
    double totalSeconds = 0;
    PipelineResult result;
};

Timing rebuild(testsupport::BuildFixture& f, const ToolSet& tools, const PipelineOptions& options)
{
    QElapsedTimer clock;
    qint64 compileStart = -1, compileEnd = -1;
    testsupport::BuildPipeline pipeline(&f.library, f.id, tools, options);
    clock.start();
    Timing t;
    t.result = pipeline.build(false,
                              [&](const PipelineProgress& p) {
                                  if (p.step == 6 && compileStart < 0)
                                      compileStart = clock.nsecsElapsed();
                                  if (p.step == 7 && compileEnd < 0)
                                      compileEnd = clock.nsecsElapsed();
                              },
                              nullptr);
    t.totalSeconds = double(clock.nsecsElapsed()) / 1e9;
    t.compileSeconds = double(compileEnd - compileStart) / 1e9;
    return t;
}

// Everything the compile and final steps left, so that the next rebuild compiles every unit.
void clearBuild(const testsupport::BuildFixture& f)
{
    QDir(f.path(QStringLiteral("build"))).removeRecursively();
    QDir().mkpath(f.path(QStringLiteral("build")));
}

QByteArray shellQuoted(const QString& arg)
{
    QByteArray bytes = arg.toUtf8();
    bytes.replace("'", "'\\''");
    return "'" + bytes + "'";
}

// build.ninja compiling every unit with the launcher's own command line.
bool writeNinjaFile(const QString& dir, const QStringList& units, const QString& sourceDir, const ToolSet& tools)
{
    QByteArray text = "rule cc\n  command = $cmd\n  description = $out\n\n";
    for (const QString& unit : units) {
        const QString object = dir + QStringLiteral("/obj/") + unit + QStringLiteral(".o");
        QByteArray cmd;
        for (const QString& arg : tools.compileArguments(sourceDir + QLatin1Char('/') + unit, object))
            cmd += (cmd.isEmpty() ? "" : " ") + shellQuoted(arg);
        QByteArray out = object.toUtf8(), in = (sourceDir + QLatin1Char('/') + unit).toUtf8();
        out.replace("$", "$$").replace(":", "$:").replace(" ", "$ ");
        in.replace("$", "$$").replace(":", "$:").replace(" ", "$ ");
        text += "build " + out + ": cc " + in + "\n  cmd = " + cmd.replace("$", "$$") + "\n";
    }
    return QDir().mkpath(dir + QStringLiteral("/obj")) && testsupport::writeFile(dir + QStringLiteral("/build.ninja"), text);
}

double runNinja(const QString& dir, const QStringList& args)
{
    QProcess ninja;
    ninja.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    ninja.start(QStringLiteral("ninja"), QStringList{QStringLiteral("-C"), dir} + args);
    if (!ninja.waitForFinished(-1) || ninja.exitStatus() != QProcess::NormalExit || ninja.exitCode() != 0) {
        std::fprintf(stderr, "ninja %s failed:\n%s\n", qPrintable(args.join(' ')), ninja.readAll().constData());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int parts = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const int functions = argc > 2 ? std::max(1, atoi(argv[2])) : 12000;

    QString error;
    const ToolSet tools = ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "tools: %s\n", qPrintable(error));
        return 1;
    }
    if (!testsupport::haveTool(QStringLiteral("mipsel-linux-gnu-gcc")) || QStandardPaths::findExecutable("ninja").isEmpty()) {
        std::fprintf(stderr, "mipsel-linux-gnu-gcc and ninja are needed\n");
        return 1;
    }

    QTemporaryDir work;
    Logger::instance().open(work.path(), 5 * 1024 * 1024); // the run's lines stay out of the figures
    const QString programC = work.filePath(QStringLiteral("program.c"));
    const QString elf = work.filePath(QStringLiteral("SLUS_211.87"));
    if (!testsupport::writeFile(programC, programSource(functions))
        || !testsupport::runTool(QStringLiteral("mipsel-linux-gnu-gcc"),
                                 {QStringLiteral("-O1"), QStringLiteral("-nostdlib"), QStringLiteral("-static"),
                                  QStringLiteral("-Wl,-e,_start"), QStringLiteral("-o"), elf, programC},
                                 nullptr, &error, 600000)) {
        std::fprintf(stderr, "MIPS program: %s\n", qPrintable(error));
        return 1;
    }
    testsupport::Ps2Disc discSpec;
    discSpec.bootElf = testsupport::readFile(elf);
    const QString disc = work.filePath(QStringLiteral("jeu.iso"));
    if (!testsupport::makePs2Disc(disc, discSpec, &error)) {
        std::fprintf(stderr, "disc: %s\n", qPrintable(error));
        return 1;
    }

    SettingsManager settings(work.filePath(QStringLiteral("settings.json")));
    settings.load(nullptr);
    PipelineOptions options = PipelineOptions::fromSettings(settings);
    options.eeSplitParts = parts;
    options.lowPriority = false;
    const int defaultJobs = options.jobs;

    // The translation, once; its first compile warms the page cache and the compiler.
    testsupport::BuildFixture f(disc);
    {
        testsupport::BuildPipeline pipeline(&f.library, f.id, tools, options);
        const PipelineResult first = pipeline.decompile({}, nullptr);
        if (first.status != PipelineStatus::Succeeded) {
            std::fprintf(stderr, "decompilation: %s\n", qPrintable(first.message));
            return 1;
        }
    }
    const QStringList units = f.units();
    qint64 bytes = 0;
    for (const QString& unit : units)
        bytes += QFileInfo(f.path(QStringLiteral("source/") + unit)).size();

    PipelineOptions serial = options;
    serial.jobs = 1;
    clearBuild(f);
    const Timing one = rebuild(f, tools, serial);
    clearBuild(f);
    const Timing many = rebuild(f, tools, options);
    const Timing unchanged = rebuild(f, tools, options);
    for (const Timing* t : {&one, &many, &unchanged}) {
        if (t->result.status != PipelineStatus::Succeeded) {
            std::fprintf(stderr, "rebuild: %s\n", qPrintable(t->result.message));
            return 1;
        }
    }

    const QString ninjaDir = work.filePath(QStringLiteral("ninja"));
    if (!writeNinjaFile(ninjaDir, units, f.path(QStringLiteral("source")), tools))
        return 1;
    const QString nj = QStringLiteral("-j%1").arg(defaultJobs);
    const double ninjaOne = runNinja(ninjaDir, {QStringLiteral("-j1")});
    runNinja(ninjaDir, {QStringLiteral("-t"), QStringLiteral("clean")});
    const double ninjaMany = runNinja(ninjaDir, {nj});
    const double ninjaNoop = runNinja(ninjaDir, {nj});
    if (ninjaOne < 0 || ninjaMany < 0 || ninjaNoop < 0)
        return 1;

    std::printf("%lld units (%.1f MiB of C), compiler \"%s\", default job count %d\n", (long long)units.size(),
                double(bytes) / 1048576.0, qPrintable(tools.compilerLabel), defaultJobs);
    std::printf("%-34s %12s %12s\n", "", "launcher", "ninja");
    std::printf("%-34s %11.2fs %11.2fs\n", "compile, 1 job", one.compileSeconds, ninjaOne);
    std::printf("%-34s %11.2fs %11.2fs\n", qPrintable(QStringLiteral("compile, %1 jobs").arg(defaultJobs)),
                many.compileSeconds, ninjaMany);
    std::printf("%-34s %11.2fx %11.2fx\n", "speedup", one.compileSeconds / many.compileSeconds, ninjaOne / ninjaMany);
    std::printf("%-34s %11.3fs %11.3fs\n", "rebuild, nothing changed (compile)", unchanged.compileSeconds, ninjaNoop);
    std::printf("%-34s %11.3fs\n", "rebuild, nothing changed (all)", unchanged.totalSeconds);
    std::printf("(rebuild with %d jobs, link and check included: %.2fs)\n", defaultJobs, many.totalSeconds);
    std::printf("compile step / ninja, 1 job: ratio %.2f (goal <= 1.10)\n", one.compileSeconds / ninjaOne);
    std::printf("compile step / ninja, %d jobs: ratio %.2f (goal <= 1.10)\n", defaultJobs,
                many.compileSeconds / ninjaMany);
    return 0;
}
