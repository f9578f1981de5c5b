#pragma once
// Opening a folder in the desktop's file manager, or saying why not.

class QString;
class QWidget;

namespace qvrl::ui {

// Opens an existing folder in the desktop shell; anything else (a missing path,
// a file, which the shell might run) gets the "Dossier introuvable" warning.
// The desktop's opener runs without the window waiting for it, and its own
// answer counts, not only that it started: when it ends in failure, or no
// opener is there at all, the "Ouverture impossible" warning names the folder.
// Every folder the interface opens goes through here.
void openFolder(QWidget* parent, const QString& path);

} // namespace qvrl::ui
