// Step 3: every file of the disc copied into extracted/files, hashed on the
// way, resumable through a journal of finished files.
#include "pipeline/decompilepipeline.h"
#include "pipeline/extraction.h"

#include "core/fileops.h"
#include "core/jsonfile.h"
#include "core/paths.h"
#include "core/systemerror.h"
#include "disc/discimage.h"
#include "disc/sha256file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

namespace fs = std::filesystem;

QString nativeText(const fs::path& path)
{
    return discPathText(path.native());
}

// Runs one job at a time on a thread of its own. The copy of a file reads the
// next block and writes the previous one on two such threads while the step's
// own thread hashes the current one, so a copy runs at the speed of the
// hashing alone. Jobs report through the variables they capture, which the
// caller reads only after wait().
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The job before must have been waited for.
    void start(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !job_; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (!job_)
                return;
            std::function<void()> job = job_;
            lock.unlock();
            job();
            lock.lock();
            job_ = nullptr;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;
    bool stop_ = false;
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

    // A path that is both a file and a folder (records "X;1" and "X" side by
    // side) has no place on the host: one would stop every run or be moved
    // aside under a file the manifest still lists, so such a disc is refused
    // before anything is written.
    const ExtractionResume resume(ctx.workspace, ctx.files);
    if (const std::optional<std::string> both = resume.fileThatIsAFolder())
        return ctx.fail(QStringLiteral("%1 est à la fois un fichier et un dossier sur ce disque : extraction "
                                       "impossible")
                            .arg(discPathText(*both)));

    const QString filesDir = paths::extractedFilesDir(ctx.workspace);
    const QString journalPath = paths::extractionJournalPath(ctx.workspace);
    QDir().mkpath(filesDir);

    Journal journal(journalPath);
    QString error;
    if (!journal.open(&error))
        return ctx.fail(error);

    const DiscImage* image = ctx.discImage(&error);
    if (!image)
        return ctx.fail(error);
    if (!ctx.imageUnchanged())
        return false;
    const ps2::Source* source = image->source();
    if (!source)
        return ctx.fail(QStringLiteral("%1 : aucun volume ISO 9660 dans cette image").arg(ctx.project.isoPath));

    qint64 bytesTotal = 0;
    for (const ps2::IsoEntry& entry : ctx.files)
        bytesTotal += entry.size;
    ctx.progress.bytesTotal = bytesTotal;
    ctx.progress.filesTotal = int(ctx.files.size());

    // One read buffer for the whole step, in three blocks: one being read,
    // one being hashed, one being written.
    constexpr std::size_t kBlockCount = 3;
    const std::size_t blockSize =
        std::max<std::size_t>(4096, std::size_t(std::max<qint64>(options.readChunkBytes, 0)) / kBlockCount / 4096 * 4096);
    std::vector<std::uint8_t> buffer(blockSize * kBlockCount);
    const auto blockAt = [&](std::uint64_t index) { return buffer.data() + (index % kBlockCount) * blockSize; };
    std::unique_ptr<Worker> reader;
    std::unique_ptr<Worker> writer;

    const fs::path extractedRoot(QFile::encodeName(ctx.extractedDir).toStdString());
    QJsonArray records;
    int conflicts = 0;
    // The record whose bytes each target holds, as far as this run knows.
    std::unordered_map<std::string, std::uint32_t> heldBy;

    for (const ps2::IsoEntry& entry : ctx.files) {
        if (ctx.cancelRequested())
            return ctx.cancelled();

        const QString isoText = discPathText(entry.path);
        const ExtractionResume::File file = resume.look(entry, options.reverifyExtracted);
        if (file.target.empty()) {
            ctx.warn(QStringLiteral("chemin refusé (%1) : %2").arg(isoText, file.refusal));
            continue;
        }
        const fs::path& target = file.target;
        const QString targetText = nativeText(target);
        const QString hostPath = discPathText(target.lexically_relative(extractedRoot).generic_string());
        const auto appendRecord = [&](const QString& sha256) {
            records.append(QJsonObject{{QStringLiteral("iso_path"), isoText},
                                       {QStringLiteral("host_path"), hostPath},
                                       {QStringLiteral("lba"), qint64(entry.extent)},
                                       {QStringLiteral("size"), qint64(entry.size)},
                                       {QStringLiteral("sha256"), sha256}});
        };

        // A copy an interrupted run made while extracting this record counts
        // as one made now, as it would have in one uninterrupted run.
        for (const fs::path& copy : file.copies) {
            ctx.warn(QStringLiteral("%1 existait avec un autre contenu : conservé sous %2")
                         .arg(hostPath, nativeText(copy.filename())));
            conflicts += 1;
        }
        if (file.finished) {
            if (file.extracted == target)
                heldBy[target.native()] = entry.extent;
            appendRecord(*file.finished);
            ctx.progress.bytesDone += entry.size;
            ctx.progress.filesDone += 1;
            ctx.setProgress(fractionOf(ctx.progress.bytesDone, bytesTotal), isoText);
            continue;
        }

        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);

        const fs::path& partPath = file.part;
        const QString partText = nativeText(partPath);
        PartFile part(partPath);
        if (!part.isOpen())
            return ctx.fail(QStringLiteral("%1 : %2").arg(partText, systemReason(part.openError())));

        Sha256Stream digest;
        const std::uint64_t blocks = (std::uint64_t(entry.size) + blockSize - 1) / blockSize;
        const auto lengthOf = [&](std::uint64_t index) {
            return std::size_t(std::min<std::uint64_t>(entry.size - index * blockSize, blockSize));
        };
        QString readError;
        int writeError = 0;
        const auto readBlock = [&, source](std::uint64_t index) {
            try {
                source->read(entry.offset() + index * blockSize, blockAt(index), lengthOf(index));
            } catch (const std::exception& e) {
                readError = QString::fromUtf8(e.what());
            }
        };
        const auto writeBlock = [&](std::uint64_t index) {
            writeError = writeAll(part.fd(), blockAt(index), lengthOf(index));
        };
        // A file of one block gains nothing from the threads.
        const bool overlapped = blocks > 1;
        if (overlapped && !reader) {
            reader = std::make_unique<Worker>();
            writer = std::make_unique<Worker>();
        }
        const auto settle = [&] {
            if (overlapped) {
                reader->wait();
                writer->wait();
            }
        };
        const auto writeFailed = [&] {
            settle();
            return ctx.fail(QStringLiteral("écriture de %1 impossible : %2 (disque plein ?)")
                                .arg(partText, systemReason(writeError)));
        };
        if (overlapped)
            reader->start([&readBlock] { readBlock(0); });
        for (std::uint64_t index = 0; index < blocks; ++index) {
            if (ctx.cancelRequested()) {
                settle();
                part.remove();
                return ctx.cancelled();
            }
            if (overlapped)
                reader->wait();
            else
                readBlock(index);
            if (!readError.isEmpty()) {
                settle();
                return ctx.fail(QStringLiteral("lecture de %1 dans l'ISO impossible : %2").arg(isoText, readError));
            }
            // Block index + 1 goes where index - 2 was, whose write is over.
            if (overlapped && index + 1 < blocks)
                reader->start([&readBlock, index] { readBlock(index + 1); });
            digest.update(blockAt(index), lengthOf(index));
            if (overlapped) {
                writer->wait();
                if (writeError != 0)
                    return writeFailed();
                writer->start([&writeBlock, index] { writeBlock(index); });
            } else {
                writeBlock(index);
                if (writeError != 0)
                    return writeFailed();
            }
            ctx.progress.bytesDone += qint64(lengthOf(index));
            ctx.setProgress(fractionOf(ctx.progress.bytesDone, bytesTotal), isoText);
        }
        settle();
        if (writeError != 0)
            return writeFailed();
        if (const int closeError = part.close())
            return ctx.fail(QStringLiteral("%1 : %2").arg(partText, systemReason(closeError)));
        const QString sha256 = digest.finishHex();
        if (sha256.isEmpty())
            return ctx.fail(QStringLiteral("%1 : calcul SHA-256 impossible").arg(partText));
        // Bytes read from an image written to since it was verified never take
        // a file's name: once journaled, the next run would trust them.
        if (!ctx.imageUnchanged()) {
            part.remove();
            return false;
        }

        bool keepPart = true;
        if (somethingAt(target)) {
            if (sha256FileHex(target) == sha256) {
                // Same content: the file in place (and its times) stays.
                ::unlink(partPath.c_str());
                keepPart = false;
            } else {
                const fs::path aside = conflictPath(target);
                // Journaled before the copy is made: a run stopped right after
                // the move still knows where the earlier bytes went.
                JournalConflict made{QByteArray(entry.path.data(), qsizetype(entry.path.size())), entry.extent,
                                     std::nullopt,
                                     QByteArray::fromStdString(aside.native().substr(target.native().size()))};
                if (const auto held = heldBy.find(target.native()); held != heldBy.end())
                    made.movedExtent = held->second;
                journal.append(journalConflictLine(made));
                if (::rename(target.c_str(), aside.c_str()) != 0)
                    return ctx.fail(QStringLiteral("impossible de mettre de côté %1").arg(targetText));
                ctx.warn(QStringLiteral("%1 existait avec un autre contenu : conservé sous %2")
                             .arg(hostPath, nativeText(aside.filename())));
                conflicts += 1;
            }
        }
        if (keepPart && ::rename(partPath.c_str(), target.c_str()) != 0)
            return ctx.fail(QStringLiteral("renommage de %1 impossible").arg(partText));

        journal.append(journalLine(sha256, entry.size, entry.extent, entry.path));
        heldBy[target.native()] = entry.extent;
        appendRecord(sha256);
        ctx.progress.filesDone += 1;
    }
    journal.close();
    // The last file's count has not been shown yet.
    ctx.emitProgress();
    if (!ctx.imageUnchanged())
        return false;

    const QJsonObject manifest{{QStringLiteral("format"), QStringLiteral("qvrl-extract/1")},
                               {QStringLiteral("iso_sha256"), ctx.project.sha256},
                               {QStringLiteral("files"), records}};
    if (!writeJsonObject(paths::extractionManifestPath(ctx.workspace), manifest, &error))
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
