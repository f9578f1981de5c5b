// Time of the launcher's whole-file SHA-256 beside OpenSSL's EVP SHA-256 over
// the same bytes already in memory (the ceiling: hashing with no reading at
// all) and beside `openssl dgst -sha256` on the same generated file, in the
// same run. The file is read once first so that every side starts from a warm
// page cache; each side runs three times and keeps its best time.
//
// Usage: bench_sha256_file [size in MiB, default 1024] [folder, default temp]

#include "disc/sha256file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

bool generate(const QString& path, qint64 mib)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 rng(2024);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < mib; ++i) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (int w = 0; w < block.size() / 8; ++w)
            words[w] = rng();
        if (out.write(block) != block.size())
            return false;
    }
    return out.flush();
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// EVP SHA-256 over bytes in memory, fed in the chunks the launcher reads.
QString evpHex(const std::vector<char>& bytes)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(qvrl::kHashChunkSize))
        EVP_DigestUpdate(context, bytes.data() + at, std::min(bytes.size() - at, std::size_t(qvrl::kHashChunkSize)));
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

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
    if (openssl.isEmpty()) {
        std::fprintf(stderr, "openssl is not installed\n");
        return 2;
    }
    QTemporaryDir dir(args.size() > 2 ? args[2] + QStringLiteral("/bench-XXXXXX") : QString());
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    std::printf("generating %lld MiB in %s\n", static_cast<long long>(mib), qPrintable(path));
    if (!generate(path, mib)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 2;
    }
    const double bytes = double(mib) * 1048576.0;

    // Warm the page cache so no side pays for the disk, and keep the bytes for
    // the ceiling.
    std::vector<char> bytesInMemory(std::size_t(mib) << 20);
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly) || in.read(bytesInMemory.data(), qint64(bytesInMemory.size())) != qint64(bytesInMemory.size())) {
            std::fprintf(stderr, "cannot read %s back\n", qPrintable(path));
            return 2;
        }
    }

    double best = 1e30, bestTool = 1e30, bestCeiling = 1e30;
    QString ours, theirs, ceiling;
    for (int round = 0; round < 3; ++round) {
        QProcess tool;
        QElapsedTimer t;
        t.start();
        tool.start(openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), path});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            std::fprintf(stderr, "openssl dgst failed\n");
            return 1;
        }
        bestTool = std::min(bestTool, seconds(t));
        theirs = QString::fromLatin1(tool.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);

        t.restart();
        const qvrl::HashResult r = qvrl::sha256File(path, [](qint64, qint64) {}, nullptr);
        best = std::min(best, seconds(t));
        if (r.status != qvrl::HashResult::Done) {
            std::fprintf(stderr, "sha256File failed: %s\n", qPrintable(r.error));
            return 1;
        }
        ours = r.hex;

        t.restart();
        ceiling = evpHex(bytesInMemory);
        bestCeiling = std::min(bestCeiling, seconds(t));
    }
    if (ours != theirs || ours != ceiling) {
        std::fprintf(stderr, "digests differ: %s, %s, %s\n", qPrintable(ours), qPrintable(theirs), qPrintable(ceiling));
        return 1;
    }
    const double mineRate = bytes / best / 1048576.0;
    const double toolRate = bytes / bestTool / 1048576.0;
    const double ceilingRate = bytes / bestCeiling / 1048576.0;
    std::printf("file                 %lld MiB, sha256 %s\n", static_cast<long long>(mib), qPrintable(ours));
    std::printf("sha256File           %8.1f MiB/s (%.3f s, whole call: reading and hashing)\n", mineRate, best);
    std::printf("EVP, bytes in memory %8.1f MiB/s (%.3f s, hashing alone)\n", ceilingRate, bestCeiling);
    std::printf("openssl dgst         %8.1f MiB/s (%.3f s, whole process)\n", toolRate, bestTool);
    std::printf("sha256File / EVP in memory: ratio %.3f (goal <= 1.10)\n", best / bestCeiling);
    return 0;
}
