#pragma once
// Runs a reference tool (Info-ZIP zip, python3, ImageMagick) that makes a
// test's input, and says whether it ended well; on failure its command line
// and standard error go to the test log.

#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// true when program ran in dir within a minute and exited with code 0.
inline bool runTool(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    return true;
}

} // namespace testsupport
