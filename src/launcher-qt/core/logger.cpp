/*
 * Formats each accepted message as one UTF-8 line for the open file, standard error or both. One
 * mutex guards the file and the minimum level, and the methods that touch them hold it from start
 * to end. It is not recursive, so none of those methods may call another on the same object. Lines
 * logged before open() succeeds are not replayed into the file.
 */
#include "core/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace qvrl {

namespace {
const char* const kLevelWords[] = {"debug", "info", "warning", "error"};
} // namespace

int parseLogLevel(const QString& text, int fallback)
{
    for (int i = 0; i < 4; ++i) {
        if (text.compare(QLatin1String(kLevelWords[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return fallback;
}

QString logLevelName(int level)
{
    // The range check comes before the index: 7 or -1 reads kLevelWords[1], not past the table.
    return QLatin1String(level >= 0 && level < 4 ? kLevelWords[level] : kLevelWords[1]);
}

Logger& Logger::instance()
{
    // Never destroyed: lines may still come from static destructors and
    // threads at exit; the file is closed by the operating system.
    static Logger* logger = new Logger;
    return *logger;
}

bool Logger::open(const QString& dir, qint64 maxBytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.isOpen())
        file_.close();
    // The previous file is already closed here, so after a failure lines go to standard error
    // until a later open() succeeds.
    if (!QDir().mkpath(dir))
        return false;
    const QString current = dir + QStringLiteral("/launcher.log");
    const QFileInfo info(current);
    const qint64 size = info.exists() ? info.size() : 0;
    // Checked only on opening: the file may outgrow maxBytes while it stays open.
    if (size > maxBytes) {
        const QString older = dir + QStringLiteral("/launcher.1.log");
        // QFile::rename does not overwrite, so the older generation has to go first.
        QFile::remove(older);
        QFile::rename(current, older);
    }
    file_.setFileName(current);
    return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void Logger::log(int level, const QString& category, const QString& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (level < minLevel_)
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Pieces are joined, not substituted, so a "%1" in the message stays as written.
    const QByteArray line = (stamp + QStringLiteral(" [") + logLevelName(level) + QStringLiteral("] ") + category
                             + QStringLiteral(": ") + message + QLatin1Char('\n'))
                                .toUtf8();
    const bool fileOpen = file_.isOpen();
    if (fileOpen) {
        file_.write(line);
        // Empties Qt's buffer at once, so a crash of the process does not lose the line.
        file_.flush();
    }
    if (level > int(LogLevel::Info) || !fileOpen) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

void Logger::setLevel(int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    minLevel_ = level;
}

int Logger::level() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return minLevel_;
}

void Logger::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_.close();
}

QString Logger::filePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.isOpen() ? file_.fileName() : QString();
}

} // namespace qvrl
