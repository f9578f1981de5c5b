#pragma once
// The launcher's one process-wide log: launcher.log (one older generation in
// launcher.1.log), shared by every thread. Warnings and errors are also copied
// to the standard error stream, and every line is while no file is open.

#include <QFile>
#include <QString>

#include <mutex>

namespace qvrl {

enum class LogLevel : qint32 {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};

// 0 "debug", 1 "info", 2 "warning", 3 "error", compared ignoring case and not
// trimmed; anything else gives fallback.
int parseLogLevel(const QString& text, int fallback);
// The level's word; any value outside 0 to 3 is "info".
QString logLevelName(int level);

class Logger {
public:
    static Logger& instance();

    // (Re)opens dir/launcher.log for appending, creating dir. A file larger
    // than maxBytes first replaces launcher.1.log.
    bool open(const QString& dir, qint64 maxBytes);
    // One line "time [level] category: message"; lines below the minimum level
    // are dropped. Never fails.
    void log(int level, const QString& category, const QString& message);
    void log(LogLevel level, const QString& category, const QString& message)
    {
        log(int(level), category, message);
    }
    void setLevel(int level);
    void setLevel(LogLevel level) { setLevel(int(level)); }
    int level() const;
    void close();
    // The open file's name, empty when none is open.
    QString filePath() const;

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;
    ~Logger() = default;

    mutable std::mutex mutex_;
    QFile file_;
    int minLevel_ = int(LogLevel::Info);
};

// Shorthands for the usual levels.
inline void logInfo(const QString& category, const QString& message)
{
    Logger::instance().log(LogLevel::Info, category, message);
}
inline void logWarning(const QString& category, const QString& message)
{
    Logger::instance().log(LogLevel::Warning, category, message);
}
inline void logError(const QString& category, const QString& message)
{
    Logger::instance().log(LogLevel::Error, category, message);
}

} // namespace qvrl
