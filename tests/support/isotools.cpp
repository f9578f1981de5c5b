/*
 * Runs the external ISO tools as child processes and turns their exit status and text output into
 * values the tests can compare. The image builder and the isoinfo readers all go through runTool,
 * which waits for the program to end. The optional error string is written on failure and left
 * untouched on success, so a caller that reuses one must clear it first.
 */
#include "support/isotools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace testsupport {

namespace {
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}
} // namespace

bool writeTree(const QString& root, const QList<TreeFile>& files, QString* error)
{
    for (const TreeFile& f : files) {
        const QString path = QDir(root).filePath(f.path);
        // mkpath also succeeds when the folder exists, so files can share one. The first failure
        // ends the loop and leaves the files before it on disk.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            setError(error, "cannot create folder for " + path);
            return false;
        }
        QFile out(path);
        // Comparing with the full size catches a short write as well as the -1 of an error.
        if (!out.open(QIODevice::WriteOnly) || out.write(f.data) != f.data.size()) {
            setError(error, "cannot write " + path);
            return false;
        }
    }
    return true;
}

bool haveTool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QString notInstalledMessage(const QString& what, const QString& package)
{
    return what + QStringLiteral(" is not installed (Debian package ") + package + QLatin1Char(')');
}

bool runTool(const QString& program, const QStringList& args, QByteArray* output, QString* error, int timeoutMs,
             const QString& workingDir)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start();
    if (!p.waitForStarted()) {
        setError(error, program + " cannot start");
        return false;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait lets the killed child really end before p is destroyed.
        p.kill();
        p.waitForFinished();
        setError(error, program + " timed out");
        return false;
    }
    // Handed over before the exit check, so the caller also gets what a failing program printed.
    const QByteArray out = p.readAllStandardOutput();
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        setError(error, program + " failed: " + QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

bool makeIsoWithTool(const QString& tool, const QString& tree, const QString& image, QString* error)
{
    if (!haveTool(tool)) {
        setError(error, tool + " is not installed");
        return false;
    }
    // xorriso accepts these mkisofs options only after "-as mkisofs"; the other tool takes them
    // directly.
    if (tool == QLatin1String("xorriso"))
        return runTool(tool, {"-as", "mkisofs", "-quiet", "-V", "TESTVOL", "-o", image, tree}, nullptr, error);
    return runTool(tool, {"-quiet", "-V", "TESTVOL", "-o", image, tree}, nullptr, error);
}

QList<IsoinfoRecord> isoinfoListing(const QString& image, QString* error)
{
    QByteArray out;
    if (!runTool("isoinfo", {"-l", "-i", image}, &out, error))
        return {};
    static const QRegularExpression heading(QStringLiteral("^Directory listing of (.*)$"));
    // Groups are type letter, size, extent and name. The lazy run skips columns until a number
    // stands right before the month: a directory line ending in "2048 Jan 1 2026 [ 20 02]  DATA "
    // gives size 2048, extent 20 and name "DATA", without the one trailing space.
    static const QRegularExpression line(
        QStringLiteral(R"(^([d-])\S+\s.*?\s(\d+)\s+\w{3}\s+\d+\s+\d{4}\s+\[\s*(\d+)\s+[0-9a-fA-F]+\]\s\s(.*?) ?$)"));
    QList<IsoinfoRecord> records;
    QString folder;
    // Records carry no folder of their own, so the last heading seen applies to the lines after
    // it. Lines matching neither pattern are skipped.
    for (const QByteArray& raw : out.split('\n')) {
        const QString text = QString::fromLatin1(raw);
        if (const auto m = heading.match(text); m.hasMatch()) {
            folder = m.captured(1);
            continue;
        }
        const auto m = line.match(text);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(4);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        IsoinfoRecord r;
        r.folder = folder;
        r.name = name;
        r.isDirectory = m.captured(1) == QLatin1String("d");
        r.size = m.captured(2).toUInt();
        r.extent = m.captured(3).toUInt();
        records.append(r);
    }
    return records;
}

QStringList isoinfoPaths(const QString& image, QString* error)
{
    QByteArray out;
    if (!runTool("isoinfo", {"-f", "-i", image}, &out, error))
        return {};
    QStringList paths;
    // The newline that ends the output yields an empty last piece, which is not a path.
    for (const QByteArray& raw : out.split('\n'))
        if (!raw.isEmpty())
            paths.append(QString::fromLatin1(raw));
    return paths;
}

bool isoinfoExtract(const QString& image, const QString& recordPath, QByteArray* bytes, QString* error)
{
    return runTool("isoinfo", {"-i", image, "-x", recordPath}, bytes, error);
}

} // namespace testsupport
