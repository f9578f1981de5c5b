// sha256.json through the inspector's digest cache: only a digest of 64
// lower-case hexadecimal digits stored for exactly this path, size and time
// comes back, and storing one into any file keeps the file readable.

#include "fuzz.h"

#include "disc/imagecheck.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::clearScratch();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QString cache = QString::fromStdString(fuzz::writeScratch("sha256.json", bytes));
    const qvrl::IsoInspector inspector({}, cache);
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    for (const QString& path : {QStringLiteral("/games/a.iso"), QStringLiteral("a"), QString()}) {
        const QString found = inspector.cachedSha256(path, 1024, 5);
        FUZZ_CHECK(found.isEmpty() || digest.match(found).hasMatch());
    }
    const QString stored = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    inspector.storeSha256(QStringLiteral("/games/b.iso"), 7, 8, stored);
    const QString back = inspector.cachedSha256(QStringLiteral("/games/b.iso"), 7, 8);
    FUZZ_CHECK(back.isEmpty() || back == stored);
    return 0;
}
