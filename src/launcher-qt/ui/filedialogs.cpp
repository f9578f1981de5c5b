/*
 * Answers requests for a file or a folder with Qt's modal dialogs unless another set has been
 * installed. Callers reach the set in use through current(), which reads one file-wide pointer on
 * each call, so a caller that keeps the reference does not see a later install().
 */
#include "ui/filedialogs.h"

#include <QFileDialog>

namespace qvrl::ui {

namespace {

class ToolkitFileDialogs final : public FileDialogs {
public:
    QString openFile(QWidget* parent, const QString& caption, const QString& startFolder,
                     const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
    }
    QString openAnyFile(QWidget* parent, const QString& caption, const QString& startFolder,
                        const QString& filter) override
    {
        QFileDialog dialog(parent, caption, startFolder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // AnyFile lets a name that does not exist be accepted, where getOpenFileName() above
        // insists on an existing file.
        dialog.setFileMode(QFileDialog::AnyFile);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        // value(0) yields an empty string for an empty list, which callers read as a closed
        // dialog.
        return dialog.selectedFiles().value(0);
    }
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& startFolder) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
    }
};

FileDialogs* installed = nullptr;

} // namespace

FileDialogs::~FileDialogs() = default;

QString FileDialogs::openAnyFile(QWidget* parent, const QString& caption, const QString& startFolder,
                                 const QString& filter)
{
    // A set that overrides only openFile() answers both kinds of request through it.
    return openFile(parent, caption, startFolder, filter);
}

FileDialogs& FileDialogs::current()
{
    static ToolkitFileDialogs toolkit;
    return installed ? *installed : toolkit;
}

FileDialogs* FileDialogs::install(FileDialogs* dialogs)
{
    FileDialogs* previous = installed;
    installed = dialogs;
    return previous;
}

} // namespace qvrl::ui
