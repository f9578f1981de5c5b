#pragma once
// Starting with the system is the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/qvr-launcher.desktop (~/.config when the variable is
// unset, empty or relative).

#include <QString>

namespace qvrl {

// Writes the entry starting this program at once, or removes it (no entry is
// success). False, with the French reason in `error`, when it cannot be
// written or removed.
bool setStartWithSystem(bool enabled, QString* error = nullptr);
// The autostart entry starting `program`, quoted as desktop entries require.
// Empty for a path no entry can hold (a control character).
QString autostartDesktopEntry(const QString& program);
QString autostartEntryPath();

} // namespace qvrl
