// Step 3: every file of the disc copied into extracted/files, hashed on the
// way, resumable through a journal of finished files.
#include "pipeline/decompilepipeline.h"
#include "pipeline/extraction.h"

#include "core/jsonfile.h"
#include "disc/discimage.h"
#include "disc/ps2/extract.h"
#include "disc/sha256file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

namespace fs = std::filesystem;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString nativeText(const fs::path& path)
{
    return discPathText(path.native());
}

// Writes one block at a time on a thread of its own, so that writing a block
// overlaps reading and hashing the next one: the copy then runs at the speed
// of the hashing alone. The caller owns the buffers and reuses one only after
// the write that used it has been waited for.
class BlockWriter {
public:
    BlockWriter() : thread_([this] { loop(); }) {}
    ~BlockWriter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Waits for the write before, then starts this one. False when an earlier
    // write fell short; nothing more is written then.
    bool submit(int fd, const std::uint8_t* data, std::size_t size)
    {
        if (!wait())
            return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd_ = fd;
            data_ = data;
            size_ = size;
            busy_ = true;
        }
        wake_.notify_all();
        return true;
    }

    // Waits until nothing is being written; false when a write fell short.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        return error_ == 0;
    }

    // The reason of the first short write (ENOSPC when the system gave none).
    int error() const { return error_; }
    void reset() { error_ = 0; }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || busy_; });
            if (busy_) {
                const int fd = fd_;
                const std::uint8_t* data = data_;
                std::size_t left = size_;
                lock.unlock();
                int error = 0;
                while (left > 0) {
                    const ssize_t n = ::write(fd, data, left);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        error = n < 0 ? errno : ENOSPC;
                        break;
                    }
                    data += n;
                    left -= std::size_t(n);
                }
                lock.lock();
                error_ = error;
                busy_ = false;
                done_.notify_all();
                continue;
            }
            if (stop_)
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    int fd_ = -1;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    int error_ = 0;
    std::thread thread_;
};

// The part file being written, closed (and its descriptor freed) on every way out.
class PartFile {
public:
    explicit PartFile(const fs::path& path) : path_(path)
    {
        ::unlink(path.c_str());
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            error_ = errno;
    }
    ~PartFile() { close(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int openError() const { return error_; }

    // 0, or the error the system reported on closing (a delayed write error).
    int close()
    {
        if (fd_ < 0)
            return 0;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }
    void remove()
    {
        close();
        ::unlink(path_.c_str());
    }

private:
    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
};

bool somethingAt(const fs::path& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A name beside the target that holds nothing yet: an earlier conflict copy
// made in the same second is never overwritten.
fs::path conflictPath(const fs::path& target)
{
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    fs::path candidate = target;
    candidate += ".conflit-" + stamp;
    for (int n = 2; somethingAt(candidate); ++n) {
        candidate = target;
        candidate += ".conflit-" + stamp + "-" + std::to_string(n);
    }
    return candidate;
}

double fractionOf(qint64 done, qint64 total)
{
    return total <= 0 ? 1.0 : std::clamp(double(done) / double(total), 0.0, 1.0);
}

// Every way the journal can be appended to: an open failure is the step's to report.
class Journal {
public:
    explicit Journal(const QString& path) : file_(path) {}

    static QHash<QByteArray, JournalEntry> read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return parseJournal(file.readAll());
    }

    bool open(QString* error)
    {
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Append)) {
            *error = QStringLiteral("%1 : %2").arg(file_.fileName(), file_.errorString());
            return false;
        }
        // A line cut short by a crash must not swallow the next one.
        const qint64 size = file_.size();
        if (size > 0 && file_.seek(size - 1)) {
            char last = 0;
            if (file_.read(&last, 1) == 1 && last != '\n') {
                file_.seek(size);
                file_.write("\n", 1);
            }
        }
        file_.seek(file_.size());
        return true;
    }

    // Failures are not the copy's: a missing line only means that file is
    // copied again by the next run.
    void append(const QByteArray& line)
    {
        file_.write(line);
        file_.flush();
    }

    void close() { file_.close(); }
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
};

} // namespace

bool DecompilePipeline::stepExtract(Ctx& ctx)
{
    ctx.beginStep(int(PipelineStep::Extract));

    const QString filesDir = ctx.extractedDir + QStringLiteral("/files");
    const QString journalPath = ctx.extractedDir + QStringLiteral("/.journal");
    QDir().mkpath(filesDir);

    const QHash<QByteArray, JournalEntry> journaled = Journal::read(journalPath);
    Journal journal(journalPath);
    QString error;
    if (!journal.open(&error))
        return ctx.fail(error);

    const std::unique_ptr<DiscImage> image = DiscImage::open(ctx.project.isoPath, &error);
    if (!image)
        return ctx.fail(error);
    const ps2::Source* source = image->source();
    if (!source)
        return ctx.fail(QStringLiteral("%1 : aucun volume ISO 9660 dans cette image").arg(ctx.project.isoPath));

    qint64 bytesTotal = 0;
    for (const ps2::IsoEntry& entry : ctx.files)
        bytesTotal += entry.size;
    ctx.progress.bytesTotal = bytesTotal;
    ctx.progress.filesTotal = int(ctx.files.size());

    // One read buffer for the whole step, in two halves: one is hashed while
    // the other is being written.
    const std::size_t chunk = std::size_t(std::max<qint64>(options.readChunkBytes, 4096));
    const std::size_t half = chunk / 2;
    std::vector<std::uint8_t> buffer(chunk);
    std::uint8_t* const halves[2] = {buffer.data(), buffer.data() + half};
    std::unique_ptr<BlockWriter> writer;

    const fs::path extractedRoot(QFile::encodeName(ctx.extractedDir).toStdString());
    const fs::path filesRoot(QFile::encodeName(filesDir).toStdString());
    QJsonArray records;
    int conflicts = 0;

    for (const ps2::IsoEntry& entry : ctx.files) {
        if (ctx.cancelRequested())
            return ctx.cancelled();

        const QString isoText = discPathText(entry.path);
        fs::path target;
        try {
            target = ps2::safeJoin(filesRoot, entry.path);
        } catch (const std::exception& e) {
            ctx.warn(QStringLiteral("chemin refusé (%1) : %2").arg(isoText, QString::fromUtf8(e.what())));
            continue;
        }
        const QString targetText = nativeText(target);
        const QString hostPath = discPathText(target.lexically_relative(extractedRoot).generic_string());
        const auto appendRecord = [&](const QString& sha256) {
            records.append(QJsonObject{{QStringLiteral("iso_path"), isoText},
                                       {QStringLiteral("host_path"), hostPath},
                                       {QStringLiteral("lba"), qint64(entry.extent)},
                                       {QStringLiteral("size"), qint64(entry.size)},
                                       {QStringLiteral("sha256"), sha256}});
        };

        const QByteArray key(entry.path.data(), qsizetype(entry.path.size()));
        const auto known = journaled.constFind(key);
        struct stat st;
        const bool present = ::lstat(target.c_str(), &st) == 0;
        if (known != journaled.constEnd() && present && qint64(st.st_size) == known->size && S_ISREG(st.st_mode)
            && (!options.reverifyExtracted || sha256FileHex(target) == known->sha256)) {
            appendRecord(known->sha256);
            ctx.progress.bytesDone += entry.size;
            ctx.progress.filesDone += 1;
            ctx.setProgress(fractionOf(ctx.progress.bytesDone, bytesTotal), isoText);
            continue;
        }

        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);

        fs::path partPath = target;
        partPath += ".part";
        const QString partText = nativeText(partPath);
        PartFile part(partPath);
        if (!part.isOpen())
            return ctx.fail(QStringLiteral("%1 : %2").arg(partText, errnoText(part.openError())));

        Sha256Stream digest;
        if (!writer)
            writer = std::make_unique<BlockWriter>();
        writer->reset();
        const auto writeFailed = [&] {
            return ctx.fail(QStringLiteral("écriture de %1 impossible : %2 (disque plein ?)")
                                .arg(partText, errnoText(writer->error())));
        };
        int which = 0;
        for (std::uint64_t offset = 0; offset < entry.size;) {
            if (ctx.cancelRequested()) {
                writer->wait();
                part.remove();
                return ctx.cancelled();
            }
            const std::size_t length = std::size_t(std::min<std::uint64_t>(entry.size - offset, half));
            std::uint8_t* block = halves[which];
            try {
                source->read(entry.offset() + offset, block, length);
            } catch (const std::exception& e) {
                writer->wait();
                return ctx.fail(QStringLiteral("lecture de %1 dans l'ISO impossible : %2")
                                    .arg(isoText, QString::fromUtf8(e.what())));
            }
            digest.update(block, length);
            if (!writer->submit(part.fd(), block, length))
                return writeFailed();
            which ^= 1;
            offset += length;
            ctx.progress.bytesDone += qint64(length);
            ctx.setProgress(fractionOf(ctx.progress.bytesDone, bytesTotal), isoText);
        }
        if (!writer->wait())
            return writeFailed();
        if (const int closeError = part.close())
            return ctx.fail(QStringLiteral("%1 : %2").arg(partText, errnoText(closeError)));
        const QString sha256 = digest.finishHex();
        if (sha256.isEmpty())
            return ctx.fail(QStringLiteral("%1 : calcul SHA-256 impossible").arg(partText));

        bool keepPart = true;
        if (somethingAt(target)) {
            if (sha256FileHex(target) == sha256) {
                // Same content: the file in place (and its times) stays.
                ::unlink(partPath.c_str());
                keepPart = false;
            } else {
                const fs::path aside = conflictPath(target);
                if (::rename(target.c_str(), aside.c_str()) != 0)
                    return ctx.fail(QStringLiteral("impossible de mettre de côté %1").arg(targetText));
                ctx.warn(QStringLiteral("%1 existait avec un autre contenu : conservé sous %2")
                             .arg(hostPath, nativeText(aside.filename())));
                conflicts += 1;
            }
        }
        if (keepPart && ::rename(partPath.c_str(), target.c_str()) != 0)
            return ctx.fail(QStringLiteral("renommage de %1 impossible").arg(partText));

        journal.append(journalLine(sha256, entry.size, entry.path));
        appendRecord(sha256);
        ctx.progress.filesDone += 1;
    }
    journal.close();
    writer.reset();
    // The last file's count has not been shown yet.
    ctx.emitProgress();

    const QJsonObject manifest{{QStringLiteral("format"), QStringLiteral("qvrl-extract/1")},
                               {QStringLiteral("iso_sha256"), ctx.project.sha256},
                               {QStringLiteral("files"), records}};
    if (!writeJsonObject(ctx.extractedDir + QStringLiteral("/manifest.json"), manifest, &error))
        return ctx.fail(error);
    QFile::remove(journalPath);

    const QJsonObject record{{QStringLiteral("files"), records.size()},
                             {QStringLiteral("bytes"), bytesTotal},
                             {QStringLiteral("conflicts"), conflicts}};
    if (!ctx.markStepDone(int(PipelineStep::Extract), record, &error))
        return ctx.fail(error);
    return true;
}

} // namespace qvrl
