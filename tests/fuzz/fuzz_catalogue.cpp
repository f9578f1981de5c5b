// The catalogue parser: nothing or a whole catalogue, and every entry of an
// accepted one holds what its readers rely on.

#include "fuzz.h"

#include "core/catalogue.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto catalogue = qvrl::parseCatalogue(bytes, &error);
    if (!catalogue) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    for (const qvrl::GameVersion& v : *catalogue) {
        FUZZ_CHECK(!v.serial.isEmpty());
        FUZZ_CHECK(v.support == qvrl::GameSupport::Playable || v.support == qvrl::GameSupport::Recognized);
        FUZZ_CHECK(v.folder.isEmpty() || qvrl::isValidVersionFolder(v.folder));
        for (const QString& sha : v.sha256)
            FUZZ_CHECK(digest.match(sha).hasMatch());
        const auto found = qvrl::findVersion(*catalogue, v.serial.toLower());
        FUZZ_CHECK(found.has_value());
    }
    return 0;
}
