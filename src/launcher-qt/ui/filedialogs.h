#pragma once
// Every file and folder dialog of the interface goes through one object, so that
// a test answers them from a queue instead of blocking on a real dialog.
//
//     const QString path = qvrl::ui::FileDialogs::current().openFile(
//         this, QStringLiteral("Choisir l'ISO de votre jeu"), startFolder,
//         QStringLiteral("Images de disque (*.iso *.bin *.img);;Tous les fichiers (*)"));
//     if (path.isEmpty())
//         return; // the dialog was closed without a choice
//
// The program uses the toolkit's dialogs. A test installs its own dialogs for as
// long as it needs them (tests/support/uikit.h has a queue of answers that does).
// GUI thread only.

#include <QString>

class QWidget;

namespace qvrl::ui {

class FileDialogs {
public:
    virtual ~FileDialogs();

    // An existing file chosen by the user, as an absolute path; empty when the
    // dialog was closed. `filter` is the toolkit's filter text
    // ("Archives (*.zip);;Tous les fichiers (*)"); empty shows every file.
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& startFolder,
                             const QString& filter) = 0;
    // The same for a caller that reads the file itself and says what is wrong
    // with it: any name the user picks or types comes back, also one in a
    // folder the user may not open, whose files the toolkit's open dialog
    // neither shows nor accepts (its button stays grey, without a word), and
    // one of a file that does not exist. By default the same as openFile.
    virtual QString openAnyFile(QWidget* parent, const QString& caption, const QString& startFolder,
                                const QString& filter);
    // A folder chosen by the user (only folders are shown); empty when closed.
    virtual QString chooseFolder(QWidget* parent, const QString& caption, const QString& startFolder) = 0;

    // The dialogs in use: the installed ones, else the toolkit's.
    static FileDialogs& current();
    // Makes `dialogs` the ones in use (null: the toolkit's again) and returns the
    // ones installed before (null when they were the toolkit's). Not owned: the
    // caller keeps `dialogs` alive until it installs the previous ones back.
    static FileDialogs* install(FileDialogs* dialogs);
};

} // namespace qvrl::ui
