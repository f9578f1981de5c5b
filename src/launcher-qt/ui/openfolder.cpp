#include "ui/openfolder.h"

#include "core/logger.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <functional>
#include <memory>

namespace qvrl::ui {

namespace {

// Past this, an opener that still runs has shown the folder: xdg-open without
// a desktop it knows waits for the file manager it started, and its end then
// says nothing of the opening.
constexpr qint64 kOpenerAnswerMs = 5000;

// This system's opener of folders, xdg-open, started on path without waiting
// for it (a child of owner, which it does not outlive): false when there is
// none. answered(opened, how) follows on the GUI thread once it ended, within
// kOpenerAnswerMs.
bool startDesktopOpener(QObject* owner, const QString& path,
                        const std::function<void(bool opened, const QString& how)>& answered)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    auto* process = new QProcess(owner);
    process->setProgram(opener);
    // Absolute, so that no folder's name is taken for an option.
    process->setArguments({QFileInfo(path).absoluteFilePath()});
    // Its messages go where the launcher's go, and a file manager it starts
    // holds no pipe of ours, which would break once this process is gone.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    auto running = std::make_shared<QElapsedTimer>();
    running->start();
    const auto answer = [process, running, answered](bool opened, const QString& how) {
        process->deleteLater();
        if (running->elapsed() <= kOpenerAnswerMs)
            answered(opened, how);
    };
    QObject::connect(process, &QProcess::finished, process, [answer](int code, QProcess::ExitStatus status) {
        answer(status == QProcess::NormalExit && code == 0,
               status == QProcess::NormalExit ? QStringLiteral("code de sortie %1").arg(code)
                                              : QStringLiteral("arrêté par un signal"));
    });
    // Queued: even an opener that cannot start is answered after this returns.
    QObject::connect(
        process, &QProcess::errorOccurred, process,
        [answer, process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                answer(false, process->errorString());
        },
        Qt::QueuedConnection);
    process->start();
    return true;
}

void warnNotOpened(QWidget* parent, const QString& path)
{
    showMessage(parent, QMessageBox::Warning, QStringLiteral("Ouverture impossible"),
                QStringLiteral("Aucun programme du bureau n'a pu ouvrir ce dossier :\n%1\n\nOuvrez-le depuis votre "
                               "gestionnaire de fichiers.")
                    .arg(path));
}

} // namespace

void openFolder(QWidget* parent, const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        showMessage(parent, QMessageBox::Warning, QStringLiteral("Dossier introuvable"), path);
        return;
    }
    // The opener's failure shows on the standard error stream alone: the
    // person who clicked would see nothing happen.
    QObject* owner = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
    const bool started = startDesktopOpener(owner, path, [parent, path](bool opened, const QString& how) {
        if (opened)
            return;
        logWarning(QStringLiteral("ui"), QStringLiteral("xdg-open n'a pas ouvert %1 (%2)").arg(path, how));
        warnNotOpened(parent, path);
    });
    // Elsewhere, the toolkit's own way, which says no when it has none.
    if (!started && !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        warnNotOpened(parent, path);
}

} // namespace qvrl::ui
