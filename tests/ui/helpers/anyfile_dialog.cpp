// Shows the program's dialog for a disc image (the toolkit's, through
// qvrl::ui::FileDialogs::openAnyFile), types a name into it and presses its
// button as a person would, then prints what the dialog gave back (an empty
// line when it gave nothing). A test runs it as a user without privileges, to
// see what such a user meets; a process of its own, since a dialog's threads
// do not survive a fork.
//
// Usage: anyfile_dialog <start folder> <name to type>
#include "ui/filedialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: anyfile_dialog FOLDER NAME\n");
        return 2;
    }
    QTimer typist;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (waited.elapsed() > 20000)
                std::exit(3);
            return;
        }
        typist.stop();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(args.at(2));
        QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        if (open->isEnabled())
            open->click();
        // A button that did nothing: the dialog is closed as a person gives up.
        QTimer::singleShot(2000, dialog, &QDialog::reject);
    });
    typist.start(10);
    const QString chosen = qvrl::ui::FileDialogs::current().openAnyFile(
        nullptr, QStringLiteral("Choisir l'ISO de votre jeu"), args.at(1),
        QStringLiteral("Images de disque (*.iso *.bin *.img);;Tous les fichiers (*)"));
    std::printf("%s\n", chosen.toUtf8().constData());
    return 0;
}
