/*
 * Works out what earlier runs left of a disc's extraction, so that a new run writes only what is
 * missing. The journal is tab-separated text holding two kinds of line, which the two parsers tell
 * apart by field count and first field. ExtractionResume reads it once on construction, so lines
 * added later do not change its answers, while the files on disk are looked at again on each call.
 * look() matches one disc record against both, and bytesStillToWrite() adds up its answers. The
 * remaining functions write journal lines, hash files and build text for the user.
 */
#include "pipeline/extraction.h"

#include "core/paths.h"
#include "disc/ps2/extract.h"
#include "disc/ps2/jsonwriter.h"
#include "disc/sha256file.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <exception>

#include <sys/stat.h>

namespace qvrl {

QString sha256FileHex(const QString& path)
{
    // A failed read gives an empty text, which can never equal a journal digest, since
    // parseJournal only keeps digests of 64 digits.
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
    // SHA-256 is 32 bytes, so 64 digits. Upper case is refused because look() compares digests as
    // exact text.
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
    // The piece after the final line feed is empty, has a single field and is dropped by the field
    // count below.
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
        // Negative numbers and values above 4294967295 fail the conversion too, so an extent is
        // never wrapped into another record's key.
        const std::uint32_t extent = parts[2].toUInt(&extentRead);
        if (!extentRead)
            continue;
        bool numeric = false;
        const qint64 size = parts[1].toLongLong(&numeric);
        // With size 2048, extent 300 and path DATA/A.BIN, the key is (DATA/A.BIN, 300) and the
        // entry holds 2048. A size read as 0 can only match an empty file in look().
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
    // Built from pointer and length, as a string_view need not end in a null byte.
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
        // The suffix is appended unchanged to the target path, so a slash in it would make the
        // copy's name point into another folder.
        if (parts.size() != 5 || parts[0] != kConflictTag || !parts[3].startsWith(".conflit-")
            || parts[3].contains('/'))
            continue;
        bool read = false;
        JournalConflict conflict;
        conflict.isoPath = parts[4];
        conflict.extent = parts[1].toUInt(&read);
        if (!read)
            continue;
        // An empty field leaves movedExtent unset, which differs from a written 0: that one names
        // the record at extent 0.
        if (!parts[2].isEmpty()) {
            conflict.movedExtent = parts[2].toUInt(&read);
            if (!read)
                continue;
        }
        conflict.suffix = parts[3];
        // The earlier line is removed before the new one is appended, so a replaced copy takes the
        // position of its latest line.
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
    // Tests whether a value is present, not whether it is non-zero: extent 0 is written as "0" and
    // reads back as a record.
    if (conflict.movedExtent)
        line += QByteArray::number(*conflict.movedExtent);
    line += '\t';
    line += conflict.suffix;
    line += '\t';
    line += conflict.isoPath;
    line += '\n';
    return line;
}

namespace {

namespace fs = std::filesystem;

bool somethingAt(const fs::path& path)
{
    // lstat does not follow links, so a link whose target is gone still counts as something there.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The name a file is written under until it is complete. A disc may itself
// hold a file or a folder named like another's temporary one ("X" beside
// "X.part"): the name then grows until it is nothing of the disc, so that
// removing a stale temporary file never removes what was extracted.
fs::path partPathOf(const fs::path& target, const std::string& isoPath,
                    const std::unordered_set<std::string>& discPaths)
{
    // With "X" and "X.part" both on the disc, X is written as "X.part.part". The comparison uses
    // disc paths, while the suffix is added to the host path.
    std::string suffix = ".part";
    while (discPaths.count(isoPath + suffix) != 0)
        suffix += ".part";
    fs::path part = target;
    part += suffix;
    return part;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

fs::path ExtractionResume::MadeCopy::copy() const
{
    // concat adds the suffix without a separator, so the copy sits beside the target; it works on
    // a temporary, leaving target unchanged.
    return fs::path(target).concat(conflict.suffix.toStdString());
}

ExtractionResume::ExtractionResume(const QString& workspace, const std::vector<ps2::IsoEntry>& files)
    : files_(files),
      filesRoot_(QFile::encodeName(paths::extractedFilesDir(workspace)).toStdString())
{
    const QByteArray journal = readWhole(paths::extractionJournalPath(workspace));
    journaled_ = parseJournal(journal);
    for (JournalConflict& conflict : parseJournalConflicts(journal)) {
        try {
            // The target must be computed before the next line moves the conflict away, path
            // included. A path that safeJoin refuses drops only that conflict.
            const fs::path target = ps2::safeJoin(filesRoot_, conflict.isoPath.toStdString());
            madeCopies_.push_back({std::move(conflict), target});
        } catch (const std::exception&) {
        }
    }
    for (const ps2::IsoEntry& entry : files_) {
        // "A/B/C.BIN" adds "A/B", then "A". Stopping at position 0 matters: end - 1 would wrap
        // round and the search would start again from the end of the path.
        for (std::size_t end = entry.path.rfind('/'); end != 0 && end != std::string::npos;
             end = entry.path.rfind('/', end - 1))
            folders_.insert(entry.path.substr(0, end));
    }
    discPaths_ = folders_;
    for (const ps2::IsoEntry& entry : files_)
        discPaths_.insert(entry.path);
}

std::optional<std::string> ExtractionResume::fileThatIsAFolder() const
{
    for (const ps2::IsoEntry& entry : files_) {
        if (folders_.count(entry.path) != 0)
            return entry.path;
    }
    return std::nullopt;
}

ExtractionResume::File ExtractionResume::look(const ps2::IsoEntry& entry, bool verifyContent) const
{
    File file;
    try {
        // On a refusal target stays empty, which is how bytesStillToWrite() knows to pass over the
        // record.
        file.target = ps2::safeJoin(filesRoot_, entry.path);
    } catch (const std::exception& e) {
        file.refusal = QString::fromUtf8(e.what());
        return file;
    }
    file.part = partPathOf(file.target, entry.path, discPaths_);
    const QByteArray isoBytes(entry.path.data(), qsizetype(entry.path.size()));
    // A record whose bytes a later record of the same path moved aside is
    // looked for in that copy: the final name holds the later one's.
    file.extracted = file.target;
    // Say FILE has records at extents 300 and 500, and extracting 500 moved the bytes of 300 to
    // FILE.conflit-1. Looking at 500 lists that copy in copies; looking at 300 sets extracted to
    // it. An unset movedExtent equals no extent, and if several copies match, the last one in
    // journal order wins.
    for (const MadeCopy& made : madeCopies_) {
        const fs::path copy = made.copy();
        if (made.conflict.extent == entry.extent && made.conflict.isoPath == isoBytes && somethingAt(copy))
            file.copies.push_back(copy);
        if (made.conflict.movedExtent == entry.extent && made.target == file.target && somethingAt(copy))
            file.extracted = copy;
    }

    const auto known = journaled_.constFind(JournalKey{isoBytes, entry.extent});
    // The tests run from cheapest to dearest, and the file is hashed only once its type and size
    // agree. Because lstat is used, a symbolic link is never taken for a finished file.
    struct stat st;
    if (known != journaled_.constEnd() && ::lstat(file.extracted.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && qint64(st.st_size) == known->size && (!verifyContent || sha256FileHex(file.extracted) == known->sha256))
        file.finished = known->sha256;
    return file;
}

qint64 ExtractionResume::bytesStillToWrite() const
{
    qint64 bytes = 0;
    // A temporary is removed once, before the first record of its path is
    // written: two records of one path share it, and get its room back once.
    std::unordered_set<std::string> partsCounted;
    for (const ps2::IsoEntry& entry : files_) {
        const File file = look(entry, false);
        if (file.target.empty() || file.finished)
            continue;
        bytes += qint64(entry.size);
        struct stat st;
        // The path is marked as counted whether or not a temporary exists. Records of 1000 and 800
        // bytes sharing a 400-byte temporary give 1000 - 400 + 800 = 1400.
        if (partsCounted.insert(file.part.native()).second && ::lstat(file.part.c_str(), &st) == 0
            && S_ISREG(st.st_mode))
            bytes -= qint64(st.st_size);
    }
    // A temporary can be larger than the record it stands for, which would make the sum negative.
    return std::max<qint64>(0, bytes);
}

namespace {

QString gigabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1e9, 'f', 1);
}

} // namespace

QString notEnoughRoomText(const QString& volume, qint64 needed, qint64 available)
{
    // The three values go in through one arg() call, so a "%2" inside the volume's name is not
    // replaced in turn. For 5040000000 needed and 5010000000 available, both read 5.0; the missing
    // 30000000 bytes are 28.6 units of 1048576, shown as 29.
    QString text = QStringLiteral("Espace disque insuffisant sur %1 : %2 Go nécessaires, %3 Go disponibles.")
                       .arg(volume, gigabytes(needed), gigabytes(available));
    // Rounded up: making that much room is always enough.
    if (gigabytes(needed) == gigabytes(available))
        text += QStringLiteral(" Il manque %1 Mo.").arg((needed - available + 1048575) / 1048576);
    return text;
}

QString discPathText(std::string_view bytes)
{
    if (ps2::isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

} // namespace qvrl
