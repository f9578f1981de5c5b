#include "disc/sha256file.h"

#include "core/systemerror.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

QString hexDigits(const unsigned char* bytes, unsigned int length)
{
    static const char kDigits[] = "0123456789abcdef";
    QString text;
    text.reserve(int(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.append(QLatin1Char(kDigits[bytes[i] >> 4]));
        text.append(QLatin1Char(kDigits[bytes[i] & 0x0f]));
    }
    return text;
}

// Feeds the digest with the chunks the caller reads. A file of more than one
// chunk is hashed on a thread of its own, so that the next chunk is read
// while the last one is hashed: the whole call then takes about the time of
// the hashing alone. Up to kSlots chunks are in flight.
class ChunkHasher {
public:
    ChunkHasher(Sha256Stream& digest, std::size_t chunkSize, bool threaded)
        : digest_(digest), slots_(threaded ? kSlots : 1)
    {
        for (Slot& slot : slots_)
            slot.data.reset(new char[chunkSize]); // never cleared: each read fills what is hashed
        if (threaded)
            worker_ = std::thread([this] { run(); });
    }
    ~ChunkHasher() { stop(true); }
    ChunkHasher(const ChunkHasher&) = delete;
    ChunkHasher& operator=(const ChunkHasher&) = delete;

    // The buffer the next read fills, once the hashing has let go of it.
    char* buffer()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [this] { return !slots_[write_].full; });
        return slots_[write_].data.get();
    }
    // The buffer from buffer() now holds count bytes to hash.
    void hand(std::size_t count)
    {
        if (!worker_.joinable()) {
            ok_ = digest_.update(slots_[0].data.get(), count) && ok_;
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            slots_[write_].count = count;
            slots_[write_].full = true;
            write_ = (write_ + 1) % slots_.size();
        }
        filled_.notify_one();
    }
    // Waits until every chunk handed over is hashed; false when an update failed.
    bool finish()
    {
        stop(false);
        return ok_;
    }

private:
    static constexpr std::size_t kSlots = 3;
    struct Slot {
        std::unique_ptr<char[]> data;
        std::size_t count = 0;
        bool full = false;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            filled_.wait(lock, [this] { return slots_[read_].full || stopping_; });
            Slot& slot = slots_[read_];
            if (!slot.full || abandoned_)
                return;
            const bool hash = ok_;
            lock.unlock();
            const bool updated = hash && digest_.update(slot.data.get(), slot.count);
            lock.lock();
            ok_ = ok_ && updated;
            slot.full = false;
            read_ = (read_ + 1) % slots_.size();
            free_.notify_one();
        }
    }
    // The chunks still waiting are hashed unless abandoned.
    void stop(bool abandon)
    {
        if (!worker_.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            abandoned_ = abandon;
        }
        filled_.notify_one();
        worker_.join();
    }

    Sha256Stream& digest_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable filled_, free_;
    std::size_t write_ = 0, read_ = 0;
    bool ok_ = true, stopping_ = false, abandoned_ = false;
    std::thread worker_;
};

// Reads the next bytes into buffer (at most `room`): their count, 0 at the
// end, -1 with the reason in error.
using ChunkReader = std::function<qint64(char* buffer, qint64 room, QString* error)>;

// The digest of the `size` bytes that read gives, chunk by chunk.
HashResult hashChunks(qint64 size, const ChunkReader& read, const HashProgress& progress,
                      const std::atomic_bool* cancel, qint64 chunkSize)
{
    HashResult result;
    Sha256Stream digest;
    if (!digest.ok()) {
        result.error = QStringLiteral("OpenSSL : SHA-256 indisponible");
        return result;
    }

    if (chunkSize <= 0)
        chunkSize = kHashChunkSize;
    ChunkHasher hasher(digest, std::size_t(chunkSize), size > chunkSize);
    qint64 done = 0;
    for (;;) {
        if (cancel && cancel->load()) {
            result.status = HashResult::Cancelled;
            return result;
        }
        char* buffer = hasher.buffer();
        QString why;
        const qint64 count = read(buffer, chunkSize, &why);
        if (count < 0) {
            result.error = QStringLiteral("lecture : %1").arg(why);
            return result;
        }
        if (count == 0)
            break;
        hasher.hand(std::size_t(count));
        done += count;
        if (progress)
            progress(done, size);
    }
    if (!hasher.finish()) {
        result.error = QStringLiteral("OpenSSL : échec du calcul");
        return result;
    }

    if (done != size) {
        result.error = QStringLiteral("taille lue (%1) différente de la taille du fichier (%2) : "
                                      "fichier modifié pendant la lecture ?")
                           .arg(QString::number(done), QString::number(size));
        return result;
    }

    result.hex = digest.finishHex();
    if (result.hex.isEmpty()) {
        result.error = QStringLiteral("OpenSSL : échec du calcul");
        return result;
    }
    result.status = HashResult::Done;
    return result;
}

HashResult hashOpenFile(QFile& file, const HashProgress& progress, const std::atomic_bool* cancel, qint64 chunkSize)
{
    const auto read = [&file](char* buffer, qint64 room, QString* error) {
        const qint64 count = file.read(buffer, room);
        if (count < 0)
            *error = file.errorString();
        return count;
    };
    return hashChunks(file.size(), read, progress, cancel, chunkSize);
}

} // namespace

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new())
{
    ok_ = context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(context_);
}

bool Sha256Stream::update(const void* data, std::size_t size)
{
    if (ok_ && size != 0)
        ok_ = EVP_DigestUpdate(context_, data, size) == 1;
    return ok_;
}

QString Sha256Stream::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 32) {
        ok_ = false;
        return QString();
    }
    ok_ = false; // the context is spent
    return hexDigits(digest, length);
}

HashResult sha256File(const QString& path, const HashProgress& progress, const std::atomic_bool* cancel,
                      qint64 chunkSize)
{
    QFile file(path);
    // Unbuffered: each chunk goes straight from the system into our one buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        HashResult result;
        result.error = file.errorString();
        return result;
    }
    return hashOpenFile(file, progress, cancel, chunkSize);
}

HashResult sha256File(const std::filesystem::path& path, const HashProgress& progress,
                      const std::atomic_bool* cancel, qint64 chunkSize)
{
    // Opened by its bytes: a text path would not name every file this platform can hold.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        HashResult result;
        result.error = systemReason(errno);
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        HashResult result;
        result.error = file.errorString();
        return result;
    }
    return hashOpenFile(file, progress, cancel, chunkSize);
}

HashResult sha256Descriptor(int descriptor, const HashProgress& progress, const std::atomic_bool* cancel,
                            qint64 chunkSize)
{
    struct stat st;
    if (::fstat(descriptor, &st) != 0) {
        HashResult result;
        result.error = systemReason(errno);
        return result;
    }
    qint64 offset = 0;
    const auto read = [descriptor, &offset](char* buffer, qint64 room, QString* error) -> qint64 {
        for (;;) {
            const ssize_t count = ::pread(descriptor, buffer, std::size_t(room), off_t(offset));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                *error = systemReason(errno);
                return -1;
            }
            offset += count;
            return qint64(count);
        }
    };
    return hashChunks(qint64(st.st_size), read, progress, cancel, chunkSize);
}

} // namespace qvrl
