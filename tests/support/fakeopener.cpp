/*
 * Writes a shell script named xdg-open into a temporary folder and puts that folder on PATH
 * through an EnvGuard. Test and script talk through two files there: the script appends its
 * argument to "opened", and waits while "hold" exists.
 */
#include "support/fakeopener.h"

#include "support/files.h"

#include <QFile>

namespace testsupport {

FakeOpener::FakeOpener(int exitCode, const QByteArray& message)
{
    const QString script = dir.filePath(QStringLiteral("xdg-open"));
    // The argument is recorded before the wait, so opened() shows a run that is still held. 2000
    // sleeps of 0.01 s give the 20 s limit.
    QByteArray text = "#!/bin/sh\n"
                      "here=$(dirname \"$0\")\n"
                      "printf '%s\\n' \"$1\" >> \"$here/opened\"\n"
                      "n=0\n"
                      "while [ -e \"$here/hold\" ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n + 1)); done\n";
    // The message lands inside single quotes in the script, so it must hold none itself.
    if (!message.isEmpty())
        text += "echo 'xdg-open: " + message + "' >&2\n";
    text += "exit " + QByteArray::number(exitCode) + "\n";
    if (!dir.isValid() || !writeFile(script, text)
        || !QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        why = QStringLiteral("the stand-in for xdg-open could not be made in %1").arg(dir.path());
        return;
    }
    // The old PATH stays behind the new folder because the script itself needs dirname and sleep.
    const QByteArray before = qgetenv("PATH");
    path = std::make_unique<EnvGuard>("PATH", (QFile::encodeName(dir.path()) + ':' + before).constData());
}

FakeOpener::FakeOpener(NoneTag)
{
    if (!dir.isValid())
        why = QStringLiteral("no folder for an empty PATH");
    else
        path = std::make_unique<EnvGuard>("PATH", QFile::encodeName(dir.path()).constData());
}

std::unique_ptr<FakeOpener> FakeOpener::none()
{
    return std::unique_ptr<FakeOpener>(new FakeOpener(NoneTag{}));
}

FakeOpener::~FakeOpener() = default;

bool FakeOpener::hold()
{
    return writeFile(dir.filePath(QStringLiteral("hold")), QByteArray());
}

void FakeOpener::release()
{
    QFile::remove(dir.filePath(QStringLiteral("hold")));
}

QStringList FakeOpener::opened() const
{
    QStringList lines = QString::fromUtf8(readFile(dir.filePath(QStringLiteral("opened")))).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

} // namespace testsupport
