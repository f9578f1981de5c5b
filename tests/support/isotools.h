#pragma once
// Debian's ISO 9660 tools seen from the tests: build an ordinary image from a
// folder with genisoimage or xorriso, list one with isoinfo, convert a raw
// image back with bchunk. Every helper returns false (or an empty result) and
// fills `error` when the tool is missing or fails. A test skips for a missing
// tool through QVRL_SKIP_WITHOUT_TOOL before it, and fails on any other error.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace testsupport {

// One file to lay down on disk: a relative path ("DIR/FILE.TXT") and its bytes.
struct TreeFile {
    QString path;
    QByteArray data;
};

// Writes the files (and their parent folders) under `root`.
bool writeTree(const QString& root, const QList<TreeFile>& files, QString* error = nullptr);

// Runs a program to its end (at most `timeoutMs`), in `workingDir` when that is
// not empty; stdout goes to `output`. False when it cannot start, times out or
// exits with a non-zero code.
bool runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr,
             QString* error = nullptr, int timeoutMs = 120000, const QString& workingDir = QString());

// True when `program` is found on PATH.
bool haveTool(const QString& program);

// A test that needs a program of a Debian package skips when it is missing, and
// only then:
//     QVRL_SKIP_WITHOUT_TOOL("isoinfo", "genisoimage");
// The message, "isoinfo is not installed (Debian package genisoimage)", names the
// package: scripts/test.sh fails a run in which a test skipped for a package that
// scripts/install-deps.sh installs.
QString notInstalledMessage(const QString& what, const QString& package);

// Plain ISO 9660 image of folder `tree` ("genisoimage" or "xorriso"; no
// Joliet, no Rock Ridge for genisoimage, xorriso's defaults otherwise).
bool makeIsoWithTool(const QString& tool, const QString& tree, const QString& image, QString* error = nullptr);

// One line of `isoinfo -l`: the record's name as written (with ";1"), its
// folder ("/" or "/DIR/"), extent, size and directory flag. Dot records are left out.
struct IsoinfoRecord {
    QString folder;
    QString name;
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    bool isDirectory = false;
};
QList<IsoinfoRecord> isoinfoListing(const QString& image, QString* error = nullptr);

// `isoinfo -f`: every path, as written, one per line.
QStringList isoinfoPaths(const QString& image, QString* error = nullptr);

// `isoinfo -x`: the bytes of the file whose record is `recordPath` as written
// ("/DATA/MAIN.AFS;1"). False, with `error`, when isoinfo fails.
bool isoinfoExtract(const QString& image, const QString& recordPath, QByteArray* bytes, QString* error = nullptr);

} // namespace testsupport

#define QVRL_SKIP_WITHOUT_TOOL(program, package)                                                    \
    do {                                                                                             \
        if (!testsupport::haveTool(program))                                                         \
            QSKIP(qPrintable(testsupport::notInstalledMessage((program), (package))));                \
    } while (false)
