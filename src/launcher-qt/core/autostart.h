#pragma once
// Starting with the system is the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/qvr-launcher.desktop (~/.config when the variable is
// unset, empty or relative).

#include <QByteArray>
#include <QString>

namespace qvrl {

// Writes the entry starting this program at once, or removes it (no entry is
// success). False, with the French reason in `error`, when it cannot be
// written or removed.
bool setStartWithSystem(bool enabled, QString* error = nullptr);

// The autostart entry as it stands, to be put back as it was.
struct AutostartEntry {
    bool present = false; // a file there (a link that leads nowhere starts nothing)
    QByteArray content;
    // What the entry's name holds when it is a symbolic link (a set of
    // configuration files kept elsewhere and linked in), as the link says it;
    // empty when it is none.
    QByteArray linkTarget;
};
AutostartEntry currentAutostartEntry();
// Puts the entry back as `entry` found it: its bytes written again, or the
// entry removed; a link is made again as that link, and what it leads to
// gets its bytes back (or, for a link that led nowhere, goes). False, with
// the text of setStartWithSystem, when it cannot.
bool restoreAutostartEntry(const AutostartEntry& entry, QString* error = nullptr);
// The autostart entry starting `program`, quoted as desktop entries require.
// Empty for a path no entry can hold (a control character).
QString autostartDesktopEntry(const QString& program);
QString autostartEntryPath();

} // namespace qvrl
