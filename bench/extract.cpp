// Throughput of the extraction step (every file of a disc copied and hashed)
// on one generated image, beside the same work done by hand in the same run:
// `xorriso -osirrox on -indev IMG -extract / DIR` followed by `sha256sum` of
// every extracted file, and beside `openssl dgst -sha256` of the image, the
// hashing speed that bounds any extraction that hashes what it copies.
//
// The image is read once first so every side starts from a warm page cache;
// written data is flushed between rounds so no side pays for another's
// write-back. Each side runs three times and keeps its best time. xorriso
// gives the folders it extracts the disc's mode (555): each round's trees,
// and the temporary folder at the end however the run ends, are removed
// with their modes opened first, so that any user can run it and nothing
// stays behind.
//
// The last two lines give the step's time over each reference's as
// "ratio R (goal <= G)": quicker than the work by hand, and within 1.11 times
// the hashing alone (at least 0.90 of its speed, the line above them).
//
// Usage: bench_extract [image size in MiB, default 1024] [folder, default temp]

#include "pipeline/decompilepipeline.h"
#include "support/files.h"
#include "support/isowriter.h"
#include "support/workspacefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

#include <unistd.h>

namespace {

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// A disc shaped like a game's: a few large archives and movies, many files of
// tens to hundreds of kilobytes, some tiny ones, in a few folders.
testsupport::IsoImage generate(qint64 mib, qint64* files)
{
    std::mt19937_64 rng(2024);
    testsupport::IsoWriter writer;
    writer.setVolumeId("BENCHDISC");
    const qint64 total = mib * 1048576;
    qint64 made = 0;
    int n = 0;
    while (made < total) {
        qint64 size;
        switch (n % 10) {
        case 0: size = 64 << 20; break;                                      // archive
        case 1: case 2: size = 1 << 20 | qint64(rng() % (3 << 20)); break;  // textures, sounds
        case 3: size = qint64(rng() % 2048); break;                         // small tables
        default: size = 16384 + qint64(rng() % (512 << 10)); break;         // models, scripts
        }
        size = std::min(size, total - made);
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        auto* words = reinterpret_cast<quint64*>(data.data());
        for (qsizetype w = 0; w < data.size() / 8; ++w)
            words[w] = rng();
        writer.addFile("/DIR" + std::to_string(n % 7) + "/FILE" + std::to_string(n) + ".BIN", data);
        made += size;
        ++n;
    }
    *files = n;
    return writer.build();
}

void flushWrites()
{
    ::sync();
}

bool run(const QString& program, const QStringList& args, const QString& workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Removes a tree a round made; false, saying so, when anything stays.
bool removeTree(const QString& path)
{
    QString error;
    if (testsupport::removeTree(path, &error))
        return true;
    std::fprintf(stderr, "cannot remove %s\n", qPrintable(error));
    return false;
}

// The temporary folder of the run, removed at its end however it ends.
struct Scratch {
    QTemporaryDir dir;
    explicit Scratch(const QString& pattern) : dir(pattern) {}
    ~Scratch()
    {
        if (dir.isValid())
            removeTree(dir.path());
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    if (mib < 1) {
        std::fprintf(stderr, "size must be at least 1 MiB\n");
        return 2;
    }
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString xorriso = QStandardPaths::findExecutable(QStringLiteral("xorriso"));
    if (openssl.isEmpty() || xorriso.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("sha256sum")).isEmpty()) {
        std::fprintf(stderr, "openssl, xorriso and sha256sum are needed\n");
        return 2;
    }
    Scratch scratch(args.size() > 2 ? args[2] + QStringLiteral("/bench-XXXXXX") : QString());
    const QTemporaryDir& dir = scratch.dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }

    const QString image = dir.filePath(QStringLiteral("disc.iso"));
    qint64 fileCount = 0;
    std::printf("generating a %lld MiB disc in %s\n", static_cast<long long>(mib), qPrintable(image));
    {
        const testsupport::IsoImage iso = generate(mib, &fileCount);
        if (!iso.write(image)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(image));
            return 2;
        }
    }
    const double bytes = double(QFileInfo(image).size());

    testsupport::ProjectFixture fx(dir.filePath(QStringLiteral("data")));
    // The extraction never looks at the digest: any valid one will do, and the
    // image is not hashed twice before the figures start.
    if (!fx.registerImage(image, QStringLiteral("SLUS-21187"), QString(64, QLatin1Char('0')))) {
        std::fprintf(stderr, "cannot register the disc: %s\n", qPrintable(fx.error));
        return 2;
    }
    if (!run(openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), image})) { // warms the page cache
        std::fprintf(stderr, "openssl dgst failed\n");
        return 1;
    }
    const QString handDir = dir.filePath(QStringLiteral("by-hand"));

    double bestOpenssl = 1e30, bestStep = 1e30, bestHand = 1e30;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        if (!run(openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), image})) {
            std::fprintf(stderr, "openssl dgst failed\n");
            return 1;
        }
        bestOpenssl = std::min(bestOpenssl, seconds(t));

        if (!removeTree(fx.extractedDir()))
            return 1;
        flushWrites();
        auto ctx = fx.context();
        qvrl::DecompilePipeline pipeline(&fx.library, fx.project.id, {}, qvrl::PipelineOptions());
        if (!pipeline.stepFilesystem(*ctx)) {
            std::fprintf(stderr, "listing failed: %s\n", qPrintable(ctx->result.message));
            return 1;
        }
        t.restart();
        if (!pipeline.stepExtract(*ctx)) {
            std::fprintf(stderr, "extraction failed: %s\n", qPrintable(ctx->result.message));
            return 1;
        }
        bestStep = std::min(bestStep, seconds(t));
        flushWrites();

        if (!removeTree(handDir))
            return 1;
        t.restart();
        if (!run(xorriso, {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), image,
                           QStringLiteral("-extract"), QStringLiteral("/"), handDir})
            || !run(QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("find . -type f -print0 | xargs -0 sha256sum")}, handDir)) {
            std::fprintf(stderr, "xorriso or sha256sum failed\n");
            return 1;
        }
        bestHand = std::min(bestHand, seconds(t));
        flushWrites();
    }
    if (!removeTree(handDir) || !removeTree(fx.extractedDir()))
        return 1;

    const auto rate = [bytes](double s) { return bytes / s / 1048576.0; };
    std::printf("disc                     %.0f MiB, %lld files\n", bytes / 1048576.0, static_cast<long long>(fileCount));
    std::printf("extraction step          %8.1f MiB/s (%.3f s)\n", rate(bestStep), bestStep);
    std::printf("xorriso + sha256sum      %8.1f MiB/s (%.3f s)\n", rate(bestHand), bestHand);
    std::printf("openssl dgst -sha256     %8.1f MiB/s (%.3f s)\n", rate(bestOpenssl), bestOpenssl);
    std::printf("step / by hand           %8.2fx (goal > 1)\n", bestHand / bestStep);
    std::printf("step / openssl           %8.3f (goal >= 0.90)\n", bestOpenssl / bestStep);
    std::printf("extraction step / xorriso + sha256sum: ratio %.3f (goal <= 1.00)\n", bestStep / bestHand);
    std::printf("extraction step / openssl dgst -sha256: ratio %.3f (goal <= 1.11)\n", bestStep / bestOpenssl);
    return 0;
}
