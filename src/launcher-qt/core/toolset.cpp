/*
 * Locates the programs, headers and import library needed to compile and link, and builds the
 * command lines for both. discover fills a ToolSet step by step, later steps using the folders set
 * by earlier ones, and stops at the first required item it cannot find. compileArguments and
 * linkArguments then hand the stored compiler command and paths to C builders and copy the
 * resulting argv into a QStringList. Those builders work on raw pointers, so the UTF-8 bytes stay
 * in local variables until that copy is made.
 */
#include "core/toolset.h"

#include "core/c/cmdline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace qvrl {

namespace {

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// A program here is a regular file that this user may execute: one without the
// right would be found, then refused by the system at its first start.
bool isProgram(const QString& path)
{
    // AT_EACCESS checks with the effective user, the one that counts when a program is started,
    // rather than the real one.
    return isFile(path) && ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), X_OK, AT_EACCESS) == 0;
}

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

// The UTF-8 bytes of every text, kept alive for as long as the C builders'
// pointers into them are used.
struct Utf8List {
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;

    explicit Utf8List(const QStringList& texts)
    {
        bytes.reserve(static_cast<size_t>(texts.size()));
        for (const QString& t : texts)
            bytes.push_back(t.toUtf8());
        // The pointers are taken in a second pass, once bytes has stopped growing.
        for (const QByteArray& b : bytes)
            pointers.push_back(b.constData());
    }
    int count() const { return static_cast<int>(pointers.size()); }
    const char* const* data() const { return pointers.data(); }
};

} // namespace

QString exeName(const QString& name)
{
#ifdef _WIN32
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString gameDllName()
{
    return QStringLiteral("game.dll");
}

QStringList toStringList(const char* const* argv)
{
    QStringList list;
    if (!argv)
        return list;
    // The array has no count, so it must end with a null pointer.
    for (; *argv; ++argv)
        list << QString::fromUtf8(*argv);
    return list;
}

QString ToolSet::translatorPath() const
{
    return binDir + QLatin1Char('/') + exeName(QStringLiteral("ps2-morvek"));
}

QString ToolSet::vuTranslatorPath() const
{
    return binDir + QLatin1Char('/') + exeName(QStringLiteral("ps2-vumorvek"));
}

QString ToolSet::runnerPath() const
{
    return binDir + QLatin1Char('/') + exeName(QStringLiteral("ps2-kindra"));
}

ToolSet ToolSet::discover(const QString& appDir, QString* error)
{
    ToolSet t;
    // A failure still returns the ToolSet, filled only as far as the search got; the caller tells
    // it from a success by the error text, which a success clears.
    auto failWith = [&](const QString& text) {
        if (error)
            *error = text;
        return t;
    };

    t.root = QDir::cleanPath(appDir);
    t.binDir = t.root + QStringLiteral("/bin");
    // The runner decides the layout: for "/opt/app" the programs are sought in "/opt/app/bin" when
    // it is there, else in "/opt/app" itself.
    if (!isFile(t.runnerPath()))
        t.binDir = t.root;
    // The variable wins over both layouts but moves binDir only; the headers and the bundled zig
    // are still sought under root.
    const QString override = qEnvironmentVariable("PS2_VEYRA_TOOLS");
    if (!override.isEmpty())
        t.binDir = QDir::cleanPath(override);

    for (const QString& tool : {t.translatorPath(), t.vuTranslatorPath(), t.runnerPath()}) {
        if (!isProgram(tool))
            return failWith(QStringLiteral("outil manquant : %1").arg(tool));
    }

    t.engineInclude = t.root + QStringLiteral("/include");
    if (!isFolder(t.engineInclude))
        t.engineInclude = QStringLiteral("/src/engine");
    // One known header is tested, so a folder that exists without the engine's headers is refused
    // too.
    if (!isFile(t.engineInclude + QStringLiteral("/runtime/ps2_runtime.h")))
        return failWith(QStringLiteral("en-têtes du moteur introuvables : %1").arg(t.engineInclude));

    t.importLibrary = t.binDir + QStringLiteral("/ps2-kindra.dll.a");
    if (!isFile(t.importLibrary))
        return failWith(QStringLiteral("bibliothèque d'import manquante : %1").arg(t.importLibrary));

    // A missing zig is no error: t.zig stays empty and the compiler command is chosen without it.
    const QString zigCandidate = t.root + QLatin1Char('/') + exeName(QStringLiteral("toolchain/zig/zig"));
    if (isProgram(zigCandidate))
        t.zig = zigCandidate;

    const QByteArray zigUtf8 = t.zig.toUtf8();
    const QByteArray cc = qgetenv("CC");
    const char* command[2] = {nullptr, nullptr};
    // An unset and an empty CC both arrive as null. zigUtf8 and cc are named variables so that
    // their bytes outlive the words in command, which are copied just below.
    const int n = cc_command(zigUtf8.constData(), cc.isEmpty() ? nullptr : cc.constData(), command);
    for (int i = 0; i < n; ++i)
        t.compilerCommand << QString::fromUtf8(command[i]);

    t.compilerLabel = t.zig.isEmpty() ? t.compilerCommand.join(QLatin1Char(' '))
                                      : QStringLiteral("<paquet>/toolchain/zig/zig cc");

    char signature[256];
    cpu_signature(signature, sizeof signature);
    t.cpuSignature = QString::fromUtf8(signature);

    if (error)
        error->clear();
    return t;
}

QString ToolSet::findLegacyLauncher() const
{
    const QString names[] = {exeName(QStringLiteral("ps2-veyra")), exeName(QStringLiteral("Tirbeau"))};
    // Both names are tried in root before binDir is looked at.
    for (const QString& dir : {root, binDir}) {
        for (const QString& name : names) {
            const QString path = dir + QLatin1Char('/') + name;
            if (isFile(path))
                return path;
        }
    }
    return QString();
}

QStringList ToolSet::compileArguments(const QString& source, const QString& object) const
{
    const Utf8List prefix(compilerCommand);
    const QByteArray include = engineInclude.toUtf8();
    const QByteArray src = source.toUtf8();
    const QByteArray obj = object.toUtf8();
    char includeArg[1032];
    const char* out[40];
    // The builder is not told the size of out, so the room for the prefix, the added arguments and
    // the final null is checked before the call.
    if (prefix.count() + CC_COMPILE_EXTRA + 1 > 40)
        return QStringList();
    const int n = cc_compile_argv(prefix.data(), prefix.count(), include.constData(), src.constData(),
                                  obj.constData(), includeArg, sizeof includeArg, out);
    if (n == 0)
        return QStringList();
    // Copied before returning, while includeArg and the local byte arrays that out may point into
    // still exist.
    return toStringList(out);
}

QStringList ToolSet::linkArguments(const QStringList& objects, const QString& output) const
{
    const Utf8List prefix(compilerCommand);
    const Utf8List objs(objects);
    const QByteArray lib = importLibrary.toUtf8();
    const QByteArray out = output.toUtf8();
    // Sized from the number of objects, with 16 places for the other arguments and the final null:
    // 200 objects and a two-word compiler command make 218.
    std::vector<const char*> argv(static_cast<size_t>(objs.count() + prefix.count() + 16));
    const int n = cc_link_argv(prefix.data(), prefix.count(), objs.data(), objs.count(),
                               importLibrary.isEmpty() ? nullptr : lib.constData(), out.constData(), argv.data(),
                               static_cast<int>(argv.size()));
    if (n == 0)
        return QStringList();
    return toStringList(argv.data());
}

} // namespace qvrl
