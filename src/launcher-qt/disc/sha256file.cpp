#include "disc/sha256file.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace qvrl {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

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

} // namespace

HashResult sha256File(const QString& path, const HashProgress& progress, const std::atomic_bool* cancel,
                      qint64 chunkSize)
{
    HashResult result;
    QFile file(path);
    // Unbuffered: each chunk goes straight from the system into our one buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        result.error = file.errorString();
        return result;
    }

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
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
        if (EVP_DigestUpdate(context.get(), buffer.get(), std::size_t(count)) != 1) {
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

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) {
        result.error = QStringLiteral("OpenSSL : échec du calcul");
        return result;
    }
    result.hex = hexDigits(digest, length);
    result.status = HashResult::Done;
    return result;
}

} // namespace qvrl
