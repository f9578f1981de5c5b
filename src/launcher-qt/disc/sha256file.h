#pragma once
// SHA-256 of a whole file, disc images of several gigabytes included, in
// fixed-size chunks with progress after each chunk read and a cancel flag
// looked at before each read. Reading and progress stay on the caller's
// thread; a file of more than one chunk is hashed meanwhile on a thread of the
// call's own (three chunk buffers at most), which ends before the call returns.

#include <QString>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>

struct evp_md_ctx_st;

namespace qvrl {

struct HashResult {
    static constexpr qint32 Done = 0;
    static constexpr qint32 Cancelled = 1;
    static constexpr qint32 Failed = 2;
    // The file's bytes changed while they were read (DiscImage::sha256): a
    // failure as well, which says nothing of whether the file can be read.
    static constexpr qint32 Changed = 3;
    // The file's status alone (its mode, links or attributes) moved during
    // every reading allowed, each giving the same digest (DiscImage::sha256):
    // no digest is trusted, though nothing shows that a byte changed.
    static constexpr qint32 Unsteady = 4;

    qint32 status = Failed;
    QString hex;   // 64 lower-case hexadecimal digits when Done
    QString error; // French reason when Failed, Changed or Unsteady
};

// Every caller reads in chunks of this size.
constexpr qint64 kHashChunkSize = 4194304;

using HashProgress = std::function<void(qint64 done, qint64 total)>;

// Never throws: a missing, unreadable or changing file is reported in the result.
HashResult sha256File(const QString& path, const HashProgress& progress, const std::atomic_bool* cancel,
                      qint64 chunkSize = kHashChunkSize);
// The same for a file named by its native bytes, which need not be valid text
// (names taken from disc images).
HashResult sha256File(const std::filesystem::path& path, const HashProgress& progress,
                      const std::atomic_bool* cancel, qint64 chunkSize = kHashChunkSize);

// The same for a file already open, read at offsets of its own (pread): the
// descriptor's position, and any stream over it, are left as they were. The
// size is the file's when the call starts. The descriptor stays the caller's.
HashResult sha256Descriptor(int descriptor, const HashProgress& progress, const std::atomic_bool* cancel,
                            qint64 chunkSize = kHashChunkSize);

// SHA-256 of data fed piece by piece, for callers that hash bytes as they pass
// through them.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // False once the digest engine failed; the digest is then lost.
    bool ok() const { return ok_; }
    bool update(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits, or empty when a step failed. Call once.
    QString finishHex();

private:
    evp_md_ctx_st* context_ = nullptr;
    bool ok_ = false;
};

} // namespace qvrl
