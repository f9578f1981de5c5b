#pragma once
// Small byte-level inputs and checks shared by the tests.
//
//     const QByteArray data = testsupport::patterned(70000, 3);
//     QCOMPARE(record.sha256, testsupport::hexOf(data));
//     const QByteArray gc = testsupport::gameCubeHeader("GALE01", "Titre", 1);

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

// The SHA-256 of bytes in 64 lower-case hexadecimal digits, from Qt's own
// implementation: the reference our readers and hashers are compared with.
inline QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray toBytes(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// size bytes of a pseudo-random sequence fixed by seed: no run of them repeats
// within a block, so a piece read from the wrong place shows.
inline QByteArray patterned(qint64 size, quint32 seed = 0)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[qsizetype(i)] = char(x >> 24);
    }
    return bytes;
}

// The first 0x460 bytes of a GameCube disc: the game code at 0, the disc number
// at 6 and the version at 7, the magic 0xC2339F3D at 0x1C, the title at 0x20
// (cut to what fits) and the big-endian region word at 0x458.
inline QByteArray gameCubeHeader(const QByteArray& code, const QByteArray& title, quint32 region,
                                 int discNumber = 0, int version = 0)
{
    QByteArray b(0x460, '\0');
    b.replace(0, code.size(), code);
    b[6] = char(discNumber);
    b[7] = char(version);
    b.replace(0x1C, 4, QByteArray("\xC2\x33\x9F\x3D", 4));
    const QByteArray fitted = title.left(0x458 - 0x20);
    b.replace(0x20, fitted.size(), fitted);
    b[0x458] = char(region >> 24);
    b[0x459] = char(region >> 16);
    b[0x45A] = char(region >> 8);
    b[0x45B] = char(region);
    return b;
}

} // namespace testsupport
