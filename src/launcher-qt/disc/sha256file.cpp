#include "disc/sha256file.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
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

HashResult hashOpenFile(QFile& file, const HashProgress& progress, const std::atomic_bool* cancel, qint64 chunkSize)
{
    HashResult result;
    Sha256Stream digest;
    if (!digest.ok()) {
        result.error = QStringLiteral("OpenSSL : SHA-256 indisponible");
        return result;
    }

    const qint64 size = file.size();
    if (chunkSize <= 0)
        chunkSize = kHashChunkSize;
    std::unique_ptr<char[]> buffer(new char[std::size_t(chunkSize)]);
    qint64 done = 0;
    for (;;) {
        if (cancel && cancel->load()) {
            result.status = HashResult::Cancelled;
            return result;
        }
        const qint64 count = file.read(buffer.get(), chunkSize);
        if (count < 0) {
            result.error = QStringLiteral("lecture : %1").arg(file.errorString());
            return result;
        }
        if (count == 0)
            break;
        if (!digest.update(buffer.get(), std::size_t(count))) {
            result.error = QStringLiteral("OpenSSL : échec du calcul");
            return result;
        }
        done += count;
        if (progress)
            progress(done, size);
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
        result.error = QString::fromLocal8Bit(std::strerror(errno));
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

} // namespace qvrl
