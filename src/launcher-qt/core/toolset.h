#pragma once
// The external programs the launcher drives (the two translators, the game
// runner with its import library and engine header, a C compiler): where they
// are, and the compiler and linker command lines built from that.

#include <QString>
#include <QStringList>

namespace qvrl {

// The file name of an executable called name on this platform (no suffix here).
QString exeName(const QString& name);

// The game library's file name, "game.dll" on every platform.
QString gameDllName();

// Each element of a null-terminated array of UTF-8 strings, in order.
QStringList toStringList(const char* const* argv);

// A plain copyable record, filled once at start-up and read-only afterwards.
struct ToolSet {
    QString root;           // the launcher's own folder, cleaned
    QString binDir;         // executables and the import library
    QString engineInclude;  // given to the compiler with "-I"
    QString zig;            // the zig compiler; empty when there is none
    QString importLibrary;  // the runner's import library, given to the linker
    QStringList compilerCommand; // program and leading arguments (1 or 2 elements)
    QString compilerLabel;  // independent of where the tools folder lies
    QString cpuSignature;

    // Locates everything from the launcher's folder. Stops at the first missing
    // piece with a French error text, leaving the fields found so far; empties
    // *error on success. Never throws, never logs. A translator, the runner or
    // the zig compiler that is a regular file this user may not execute counts
    // as missing ("outil manquant : %1"; zig: the system's compiler is used).
    static ToolSet discover(const QString& appDir, QString* error = nullptr);

    QString translatorPath() const;   // binDir/ps2-morvek
    QString vuTranslatorPath() const; // binDir/ps2-vumorvek
    QString runnerPath() const;       // binDir/ps2-kindra

    // The earlier launcher: ps2-veyra, then Tirbeau, in root, then in binDir;
    // the first that is a regular file, else empty.
    QString findLegacyLauncher() const;

    // The full command line (program first) compiling source into object;
    // empty when the include argument is too long.
    QStringList compileArguments(const QString& source, const QString& object) const;

    // The full command line linking objects, in order, into the shared library output.
    QStringList linkArguments(const QStringList& objects, const QString& output) const;
};

} // namespace qvrl
