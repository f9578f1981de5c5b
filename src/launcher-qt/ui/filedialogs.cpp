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
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& startFolder) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
    }
};

FileDialogs* installed = nullptr;

} // namespace

FileDialogs::~FileDialogs() = default;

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
