#include "core/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

#include <unistd.h>

namespace qvrl {

namespace {

const QString kAutostartError = QStringLiteral("Impossible de modifier la clé de démarrage de l'utilisateur.");

// One argument of an Exec line: quoted, with the characters that stay special
// inside quotes escaped, "%" doubled (field codes), then the string escape of
// desktop entry values applied to the backslashes.
QString execArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// The entry's file replaced whole by these bytes, its folder made when missing.
bool writeEntry(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
           && file.write(bytes) == bytes.size() && file.commit();
}

// No entry left; a link goes as a link.
bool removeEntry(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
}

bool failed(QString* error)
{
    if (error)
        *error = kAutostartError;
    return false;
}

} // namespace

QString autostartEntryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/qvr-launcher.desktop");
}

QString autostartDesktopEntry(const QString& program)
{
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control)
            return QString();
    }
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=QVR Launcher\nExec=%1\n")
        .arg(execArgument(QDir::toNativeSeparators(program)));
}

bool setStartWithSystem(bool enabled, QString* error)
{
    const QString path = autostartEntryPath();
    bool ok = false;
    if (enabled) {
        const QString entry = autostartDesktopEntry(QCoreApplication::applicationFilePath());
        ok = !entry.isEmpty() && writeEntry(path, entry.toUtf8());
    } else {
        ok = removeEntry(path);
    }
    return ok || failed(error);
}

namespace {

// What the link at path says, as it says it (a relative link stays one);
// empty when path is no link.
QByteArray linkTargetOf(const QString& path)
{
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), std::size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return QByteArray();
    target.truncate(length);
    return target;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool restoreLink(const QString& path, const AutostartEntry& entry)
{
    if (linkTargetOf(path) != entry.linkTarget) {
        if (!removeEntry(path) || !QDir().mkpath(QFileInfo(path).absolutePath())
            || ::symlink(entry.linkTarget.constData(), QFile::encodeName(path).constData()) != 0)
            return false;
    }
    // Written through since: what it leads to is put back too.
    const QFileInfo led(path);
    if (entry.present)
        return contentOf(path) == entry.content || writeEntry(path, entry.content);
    return !led.exists() || QFile::remove(led.canonicalFilePath());
}

} // namespace

AutostartEntry currentAutostartEntry()
{
    AutostartEntry entry;
    const QString path = autostartEntryPath();
    entry.linkTarget = linkTargetOf(path);
    // Followed: a link that leads nowhere is no entry (the toolkit's
    // QFile::exists() says that link exists).
    entry.present = QFileInfo(path).exists();
    if (entry.present)
        entry.content = contentOf(path);
    return entry;
}

bool restoreAutostartEntry(const AutostartEntry& entry, QString* error)
{
    const QString path = autostartEntryPath();
    if (!entry.linkTarget.isEmpty())
        return restoreLink(path, entry) || failed(error);
    return (entry.present ? writeEntry(path, entry.content) : removeEntry(path)) || failed(error);
}

} // namespace qvrl
