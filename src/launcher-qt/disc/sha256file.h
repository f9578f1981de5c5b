#pragma once
// SHA-256 of a whole file, disc images of several gigabytes included, in
// fixed-size chunks with progress after each chunk and a cancel flag looked at
// before each read.

#include <QString>

#include <atomic>
#include <functional>

namespace qvrl {

struct HashResult {
    static constexpr qint32 Done = 0;
    static constexpr qint32 Cancelled = 1;
    static constexpr qint32 Failed = 2;

    qint32 status = Failed;
    QString hex;   // 64 lower-case hexadecimal digits when Done
    QString error; // French reason when Failed
};

// Every caller reads in chunks of this size.
constexpr qint64 kHashChunkSize = 4194304;

using HashProgress = std::function<void(qint64 done, qint64 total)>;

// Never throws: a missing, unreadable or changing file is reported in the result.
HashResult sha256File(const QString& path, const HashProgress& progress, const std::atomic_bool* cancel,
                      qint64 chunkSize = kHashChunkSize);

} // namespace qvrl
