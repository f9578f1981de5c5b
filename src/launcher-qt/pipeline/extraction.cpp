#include "pipeline/extraction.h"

#include "disc/ps2/jsonwriter.h"
#include "disc/sha256file.h"

#include <QList>

namespace qvrl {

QString sha256FileHex(const QString& path)
{
    const HashResult hash = sha256File(path, {}, nullptr, kHashChunkSize);
    return hash.status == HashResult::Done ? hash.hex : QString();
}

QString sha256FileHex(const std::filesystem::path& path)
{
    const HashResult hash = sha256File(path, {}, nullptr, kHashChunkSize);
    return hash.status == HashResult::Done ? hash.hex : QString();
}

namespace {

bool isDigestText(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QHash<JournalKey, JournalEntry> parseJournal(const QByteArray& text)
{
    QHash<JournalKey, JournalEntry> entries;
    for (QByteArray line : text.split('\n')) {
        // The path is the last field and may end in spaces: only the line end
        // is taken off the right.
        while (line.endsWith('\r'))
            line.chop(1);
        qsizetype start = 0;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        const QList<QByteArray> parts = line.mid(start).split('\t');
        if (parts.size() != 4 || !isDigestText(parts[0]))
            continue;
        bool extentRead = false;
        const std::uint32_t extent = parts[2].toUInt(&extentRead);
        if (!extentRead)
            continue;
        bool numeric = false;
        const qint64 size = parts[1].toLongLong(&numeric);
        entries.insert(JournalKey{parts[3], extent}, JournalEntry{QString::fromLatin1(parts[0]), numeric ? size : 0});
    }
    return entries;
}

QByteArray journalLine(const QString& sha256, qint64 size, std::uint32_t extent, std::string_view isoPath)
{
    QByteArray line = sha256.toLatin1();
    line += '\t';
    line += QByteArray::number(size);
    line += '\t';
    line += QByteArray::number(extent);
    line += '\t';
    line += QByteArray(isoPath.data(), qsizetype(isoPath.size()));
    line += '\n';
    return line;
}

namespace {

const QByteArray kConflictTag = QByteArrayLiteral("conflit");

} // namespace

QList<JournalConflict> parseJournalConflicts(const QByteArray& text)
{
    QList<JournalConflict> conflicts;
    for (QByteArray line : text.split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 5 || parts[0] != kConflictTag || !parts[3].startsWith(".conflit-")
            || parts[3].contains('/'))
            continue;
        bool read = false;
        JournalConflict conflict;
        conflict.isoPath = parts[4];
        conflict.extent = parts[1].toUInt(&read);
        if (!read)
            continue;
        if (!parts[2].isEmpty()) {
            conflict.movedExtent = parts[2].toUInt(&read);
            if (!read)
                continue;
        }
        conflict.suffix = parts[3];
        conflicts.removeIf([&](const JournalConflict& earlier) {
            return earlier.isoPath == conflict.isoPath && earlier.suffix == conflict.suffix;
        });
        conflicts.append(conflict);
    }
    return conflicts;
}

QByteArray journalConflictLine(const JournalConflict& conflict)
{
    QByteArray line = kConflictTag;
    line += '\t';
    line += QByteArray::number(conflict.extent);
    line += '\t';
    if (conflict.movedExtent)
        line += QByteArray::number(*conflict.movedExtent);
    line += '\t';
    line += conflict.suffix;
    line += '\t';
    line += conflict.isoPath;
    line += '\n';
    return line;
}

QString discPathText(std::string_view bytes)
{
    if (ps2::isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

} // namespace qvrl
