// Lists and reads a generated volume of 20,000 files, and prints the figures
// beside xorriso's listing of the same image and a plain sequential read of
// the image file (the memory-speed reference), measured in the same run.
// The listing's time over xorriso's (its process's start-up included) is
// printed last as "ratio R (goal <= 1.00)": never slower than that tool.
//
//     bench_iso_listing [files]      (default 20000)
#include "disc/discimage.h"
#include "disc/ps2/iso.h"
#include "support/isowriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kFilesPerFolder = 100;
constexpr std::uint64_t kChunk = 4 * 1024 * 1024;

double bestMs(int rounds, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

double gibPerSecond(std::uint64_t bytes, double ms)
{
    return double(bytes) / (1024.0 * 1024.0 * 1024.0) / (ms / 1000.0);
}

std::uint64_t checksum(const std::vector<std::uint8_t>& buf, std::uint64_t n)
{
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < n; i += 4096)
        sum += buf[i];
    return sum;
}

// Reads a whole source in 4 MiB pieces into `buf`, as the extraction does.
std::uint64_t readWhole(const ps2::Source& src, std::vector<std::uint8_t>& buf)
{
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < src.size(); at += kChunk) {
        const std::uint64_t n = std::min(kChunk, src.size() - at);
        src.read(at, buf.data(), n);
        sum += checksum(buf, n);
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int fileCount = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;

    // One pool of bytes that every file's data points into, so that building
    // the image costs no copy per file.
    QByteArray pool(32 * 1024 * 1024, '\0');
    QRandomGenerator rng(12345);
    rng.fillRange(reinterpret_cast<quint32*>(pool.data()), pool.size() / 4);
    testsupport::IsoWriter writer;
    writer.setVolumeId("BENCH");
    std::uint64_t dataBytes = 0;
    for (int i = 0; i < fileCount; ++i) {
        const int size = int(rng.bounded(16384));
        const int start = int(rng.bounded(pool.size() - size));
        char folder[32], name[32];
        std::snprintf(folder, sizeof folder, "/D%03d", i / kFilesPerFolder);
        std::snprintf(name, sizeof name, "/F%05d.DAT", i);
        writer.addFile(std::string(folder) + name, QByteArray::fromRawData(pool.constData() + start, size));
        dataBytes += std::uint64_t(size);
    }
    writer.addFile("/MOVIE/BIG.PSS", pool);
    dataBytes += std::uint64_t(pool.size());

    QTemporaryDir dir;
    const QString path = dir.filePath("bench.iso");
    QString error;
    QElapsedTimer buildTimer;
    buildTimer.start();
    if (!writer.build().write(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double buildMs = double(buildTimer.nsecsElapsed()) / 1e6;

    auto image = qvrl::DiscImage::open(path, &error);
    if (!image || !image->filesystem()) {
        std::fprintf(stderr, "cannot read the image: %s %s\n", qPrintable(error),
                     image ? qPrintable(image->readerError()) : "");
        return 1;
    }
    const std::uint64_t imageBytes = image->file().size();
    std::printf("image: %d files in %d folders + one %d MiB file, %.1f MiB of data, %.1f MiB image (written in %.0f ms)\n",
                fileCount, (fileCount + kFilesPerFolder - 1) / kFilesPerFolder, int(pool.size() >> 20),
                double(dataBytes) / 1048576.0, double(imageBytes) / 1048576.0, buildMs);

    // Listing: open the file and build the whole listing, as an inspection does.
    std::size_t files = 0;
    const double oursMs = bestMs(5, [&] {
        ps2::ReadOnlyFile file(path.toStdString());
        ps2::IsoReader reader(file, ps2::IsoLimits{32, 1000000, 0x1000000});
        files = std::size_t(std::count_if(reader.entries().begin(), reader.entries().end(),
                                          [](const ps2::IsoEntry& e) { return !e.isDirectory; }));
    });
    std::printf("listing, ours (ps2::IsoReader, best of 5):          %9.2f ms  %zu files\n", oursMs, files);

    const QString xorriso = QStandardPaths::findExecutable("xorriso");
    double theirMs = -1;
    if (xorriso.isEmpty()) {
        std::printf("listing, xorriso: not installed\n");
    } else {
        int found = 0;
        theirMs = bestMs(3, [&] {
            QProcess p;
            p.start(xorriso, {"-indev", path, "-find", "/", "-type", "f"});
            p.waitForFinished(-1);
            found = 0;
            for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
                found += line.startsWith("'/") ? 1 : 0;
        });
        std::printf("listing, xorriso -indev IMG -find / -type f (best of 3): %9.2f ms  %d files\n", theirMs, found);
    }

    // Reading every file through its own source, in 4 MiB pieces.
    std::vector<std::uint8_t> buf(kChunk);
    const ps2::IsoReader& reader = *image->filesystem();
    std::uint64_t sum = 0;
    const double readMs = bestMs(3, [&] {
        for (const ps2::IsoEntry& e : reader.entries()) {
            if (e.isDirectory)
                continue;
            sum += readWhole(reader.open(e), buf);
        }
    });
    std::printf("reading every file, ours (best of 3):               %9.2f ms  %6.2f GiB/s\n", readMs,
                gibPerSecond(dataBytes, readMs));

    // The reference: the image file read straight through in 4 MiB pieces.
    const double plainMs = bestMs(3, [&] {
        std::FILE* f = ps2::openFileStream(path.toStdString(), "rb");
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
            sum += checksum(buf, n);
        std::fclose(f);
    });
    std::printf("reading the image file with fread (best of 3):      %9.2f ms  %6.2f GiB/s\n", plainMs,
                gibPerSecond(imageBytes, plainMs));

    // One large file: the per-read cost of the small files above is gone.
    if (const auto big = reader.find("/MOVIE/BIG.PSS")) {
        const ps2::IsoFileSource src = reader.open(*big);
        const double bigMs = bestMs(5, [&] { sum += readWhole(src, buf); });
        std::printf("reading the %d MiB file, ours (best of 5):          %9.2f ms  %6.2f GiB/s\n", int(big->size >> 20),
                    bigMs, gibPerSecond(big->size, bigMs));
    }

    // The same big file through raw 2352-byte sectors (one read per sector).
    const QString rawPath = dir.filePath("bench.bin");
    if (testsupport::convertToRawCd(path, rawPath, 2, &error)) {
        auto raw = qvrl::DiscImage::open(rawPath, &error);
        const ps2::IsoReader* rawFs = raw ? raw->filesystem() : nullptr;
        const auto big = rawFs ? rawFs->find("/MOVIE/BIG.PSS") : std::nullopt;
        if (big) {
            const ps2::IsoFileSource src = rawFs->open(*big);
            const double rawMs = bestMs(3, [&] { sum += readWhole(src, buf); });
            std::printf("reading the %d MiB file from a raw image (best of 3): %7.2f ms  %6.2f GiB/s\n",
                        int(big->size >> 20), rawMs, gibPerSecond(big->size, rawMs));
        }
    }
    if (theirMs > 0)
        std::printf("listing, ps2::IsoReader / xorriso: ratio %.2f (goal <= 1.00)\n", oursMs / theirMs);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sum));
    return 0;
}
