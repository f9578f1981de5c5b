#pragma once
// Pieces of the extraction of a disc into a workspace that other steps and the
// tests use: file digests, the journal of finished files, and the text shown
// for a path read from a disc.

#include "disc/ps2/iso.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qvrl {

// Lower-case hexadecimal SHA-256 of a whole file, read in 4 MiB chunks; empty
// when the file cannot be opened or read.
QString sha256FileHex(const QString& path);
// The same for a file named by its native bytes (names taken from a disc need
// not be valid text).
QString sha256FileHex(const std::filesystem::path& path);

// One line of extracted/.journal: a file whose extraction finished.
struct JournalEntry {
    QString sha256;
    qint64 size = 0;
};

// The disc record a journal line is about: its ISO path's raw bytes, so that
// two different disc paths never share an entry, and its first sector, since a
// disc may hold two records of one path (FILE;1 and FILE;2).
struct JournalKey {
    QByteArray isoPath;
    std::uint32_t extent = 0;
    bool operator==(const JournalKey& other) const { return extent == other.extent && isoPath == other.isoPath; }
};
inline size_t qHash(const JournalKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.isoPath, key.extent);
}

// The journal's lines "<sha256>\t<size>\t<extent>\t<ISO path>", keyed by path
// and extent. A later line for the same record replaces the earlier one. A line
// without exactly four fields (an older journal's lines among them: their files
// are simply copied again), whose digest is not 64 lower-case hexadecimal
// digits (a line cut short by a crash) or whose extent is not a number, is
// ignored; a size that is not a number reads as 0.
QHash<JournalKey, JournalEntry> parseJournal(const QByteArray& text);

// The journal line of one finished file, line feed included.
QByteArray journalLine(const QString& sha256, qint64 size, std::uint32_t extent, std::string_view isoPath);

// A conflict copy that an extraction made, so that a run resuming it reports
// and counts the copy as an uninterrupted run does, and finds a disc record
// whose bytes were moved aside by a later record of the same path (FILE;1
// under FILE;2) in the copy rather than under the final name.
struct JournalConflict {
    QByteArray isoPath;           // of the record being extracted, raw bytes
    std::uint32_t extent = 0;     // of the record being extracted
    std::optional<std::uint32_t> movedExtent; // the record whose bytes were moved aside; none: a file found in place
    QByteArray suffix;            // the copy is the target's path followed by it (".conflit-<stamp>")
};

// The journal's conflict lines "conflit\t<extent>\t<moved extent or empty>\t
// <suffix>\t<ISO path>", in journal order; a later line for the same copy
// (path and suffix) replaces the earlier one. A line is written before its copy
// is made, so it counts only while the copy exists. Other lines are ignored,
// as readers of file lines ignore these (their first field is no digest).
QList<JournalConflict> parseJournalConflicts(const QByteArray& text);

// The journal line of one conflict copy, line feed included.
QByteArray journalConflictLine(const JournalConflict& conflict);

// Where each file of a disc stands in a workspace's extraction, from what its
// unfinished runs left (the journal, read once, and the files on disk): the
// one test by which the extraction passes over a file it finished before,
// and the listing counts the room the rest still takes.
class ExtractionResume {
public:
    // The disc's files (regular files only; kept by reference, so they must
    // outlive this object) and the workspace they go to.
    ExtractionResume(const QString& workspace, const std::vector<ps2::IsoEntry>& files);

    // A path the disc gives both to a file and to a folder above another
    // file ("X;1" beside "X/Y"), which no host folder can hold; none when
    // there is no such path.
    std::optional<std::string> fileThatIsAFolder() const;

    struct File {
        std::filesystem::path target;    // where it goes below extracted/files; empty when refused
        QString refusal;                 // when refused: why the path was (safeJoin's text)
        std::filesystem::path part;      // the name it is written under until complete
        std::filesystem::path extracted; // where its finished bytes are looked for: the target, or the
                                         // conflict copy a later record of the same path moved them to
        std::vector<std::filesystem::path> copies; // conflict copies interrupted runs made while
                                                   // extracting it, still there
        std::optional<QString> finished; // the journal's digest when the file is extracted already
    };
    // A file counts as extracted when the journal has its record and the file
    // at `extracted` is a regular file of the journal's size, and, with
    // verifyContent, of the journal's digest too (the file is then read).
    // Anything else, a file missing or changed, is written again.
    File look(const ps2::IsoEntry& entry, bool verifyContent) const;

    // The bytes the extraction of every file will still add on the disk: the
    // sizes of those it writes, less the temporaries of theirs an interrupted
    // run left, which it removes before writing them (each once, also when
    // two records of one path share it). Judged as look does
    // without verifyContent, reading no file: one of the journal's size whose
    // bytes changed, which an extraction that verifies them writes again, is
    // not counted (a disk that then fills stops it with the system's reason).
    qint64 bytesStillToWrite() const;

private:
    struct MadeCopy {
        JournalConflict conflict;
        std::filesystem::path target;
        std::filesystem::path copy() const;
    };

    const std::vector<ps2::IsoEntry>& files_;
    std::filesystem::path filesRoot_;
    QHash<JournalKey, JournalEntry> journaled_;
    std::vector<MadeCopy> madeCopies_;
    std::unordered_set<std::string> folders_;   // every folder above a file of the disc
    std::unordered_set<std::string> discPaths_; // every file and folder of the disc
};

// The refusal of a volume with less room than the extraction needs:
// "Espace disque insuffisant sur %1 : %2 Go nécessaires, %3 Go disponibles."
// (the volume's root, then both amounts in Go with one decimal); when the two
// read the same, what is missing follows in Mo (" Il manque %1 Mo."), so that
// the user knows how much room to make.
QString notEnoughRoomText(const QString& volume, qint64 needed, qint64 available);

// Text for a path read from a disc: its characters when the bytes are valid
// UTF-8, otherwise each byte as the character of the same value (Latin-1), so
// no byte turns into a replacement character and distinct names stay distinct.
QString discPathText(std::string_view bytes);

} // namespace qvrl
