#include "pipeline/gamelauncher.h"

#include "core/c/cmdline.h"
#include "core/paths.h"
#include "core/recordfield.h"
#include "disc/imagefile.h"
#include "disc/ps2/bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <utility>

namespace qvrl {

namespace {

// Largest translation report or launcher.ini that is read at all.
constexpr qint64 kMaxSmallFileBytes = 4 * 1024 * 1024;

// The whole file, or an empty text when it is missing, unreadable or too large.
QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSmallFileBytes)
        return QByteArray();
    // A file that grows while it is read must not slip past the limit.
    QByteArray bytes = file.read(kMaxSmallFileBytes + 1);
    // The read asks for one byte more than the limit, which tells a file of exactly 4194304 bytes,
    // which is kept, from a longer one.
    if (bytes.size() > kMaxSmallFileBytes)
        return QByteArray();
    return bytes;
}

void setEnvKept(QProcessEnvironment& environment, const QString& name, const QString& value)
{
    if (!environment.contains(name))
        environment.insert(name, value);
}

void writeIfMissing(const QString& path, const QByteArray& bytes)
{
    // exists() follows links and reports false for one whose target is missing; the second test
    // leaves such a link alone as well.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a short write leaves
    // nothing at path. A failure is not reported, and prepare() carries on.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

} // namespace

void setEnvDefault(QProcessEnvironment& environment, QLatin1String name, QLatin1String value)
{
    setEnvKept(environment, QString(name), QString(value));
}

QByteArray defaultDisplayIni()
{
    if (qgetenv("SteamDeck") == "1")
        return QByteArrayLiteral("window = 1280x800\nfullscreen = 1\nfilter = sharp\ninteger_scale = 0\n");
    return QByteArrayLiteral("window = 1440x1080\nfullscreen = 0\nfilter = sharp\ninteger_scale = 0\n");
}

GameLauncher::GameLauncher(QString dataDir, ToolSet tools, QList<GameVersion> catalogue)
    : dataDir_(std::move(dataDir)), tools_(std::move(tools)), catalogue_(std::move(catalogue))
{
}

LaunchPlan GameLauncher::prepare(const Project& project) const
{
    // Builds a fresh plan, so a refusal that comes late, after versionFolder has been set, still
    // carries nothing but the error.
    auto refuse = [](const QString& text) {
        LaunchPlan refused;
        refused.error = text;
        return refused;
    };

    if (project.state != ProjectState::Decompiled)
        return refuse(QStringLiteral("Ce projet n'est pas décompilé : cliquez sur DÉCOMPILER d'abord."));
    // Prepared on the window's thread, which never opens a disc image: the
    // game runner reads it, and says so if it cannot.
    const FileAccess disc = fileAccess(project.isoPath, AccessProbe::Permissions);
    if (disc.state == FileAccess::Missing)
        return refuse(QStringLiteral("ISO introuvable : %1").arg(project.isoPath));
    if (disc.state == FileAccess::Refused)
        return refuse(unreadableIsoMessage(project.isoPath, disc.reason));

    const QList<InstallFile> built = installFiles(project.workspace);
    // Checked before installVersion runs, so a missing file is reported by its workspace path
    // before any version folder is touched.
    for (const InstallFile& file : built) {
        if (!QFileInfo(file.sourcePath).isFile())
            return refuse(QStringLiteral("Fichier du jeu manquant : %1. Relancez DÉCOMPILER pour le reconstruire.")
                              .arg(file.sourcePath));
    }

    LaunchPlan plan;
    // The positions follow the order of installFiles(): game library, image, translation report.
    // Changing that order there means changing these indices too.
    QString gameLib = built.at(0).sourcePath;
    QString image = built.at(1).sourcePath;
    QString recomp = built.at(2).sourcePath;
    QString saveDir = paths::saveDir(dataDir_);
    QString displayIni = paths::sharedDisplayIniPath(dataDir_);
    QString lastPpm = paths::lastFramePath(dataDir_);
    QString title = QStringLiteral("Quorvane Tessarok");

    const std::optional<GameVersion> version = findVersion(catalogue_, project.serial);
    // A serial that is not in the catalogue, or a version without a folder, keeps the workspace
    // files and the shared save, display and last-frame paths set above.
    if (version && !version->folder.isEmpty()) {
        const VersionPaths folders = versionPaths(dataDir_, version->folder);
        const VersionInstallResult installed = installVersion(project, folders.dir);
        if (!installed.ok)
            return refuse(installed.error);
        QString error;
        // Only a negative result is a failure; zero and above let the launch go on.
        if (copyVersionUserData(dataDir_, folders, version->legacyData, &error) < 0)
            return refuse(error);
        gameLib = folders.dir + QLatin1Char('/') + gameDllName();
        image = folders.dir + QLatin1Char('/') + paths::imageFileName();
        recomp = folders.dir + QLatin1Char('/') + paths::recompReportName();
        saveDir = folders.saveDir;
        displayIni = displayIniPath(folders);
        lastPpm = folders.dir + QLatin1Char('/') + paths::lastFrameName();
        if (!version->windowTitle.isEmpty())
            title = version->windowTitle;
        plan.versionFolder = version->folder;
    }

    // A missing or oversized report reaches the parser as an empty text, and constData() of an
    // empty QByteArray is still a valid null-terminated string.
    const QByteArray report = readSmallFile(recomp);
    // Eight digits and the terminating null.
    char entry[9] = {0};
    if (!recomp_entry_parse(report.constData(), entry))
        return refuse(QStringLiteral("Rapport de traduction illisible : %1").arg(recomp));

    // The save folder is created here so that it can exist before the runner is given its path;
    // mkpath also creates missing parents and accepts a folder that is already there.
    QDir().mkpath(saveDir);
    writeIfMissing(displayIni, defaultDisplayIni());

    const QByteArray iniText = readSmallFile(paths::launcherIniPath(dataDir_));
    LauncherIni ini;
    // Zeroed first, so a field the parser does not set reads as empty or off, as with no
    // launcher.ini at all.
    std::memset(&ini, 0, sizeof ini);
    launcher_ini_parse(&ini, iniText.constData());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert() replaces inherited values: these paths must be the ones chosen above, whatever the
    // launcher's own environment holds.
    env.insert(QStringLiteral("PS2_RUNNER_ISO"), project.isoPath);
    env.insert(QStringLiteral("PS2_RUNNER_GAMELIB"), gameLib);
    env.insert(QStringLiteral("PS2_RUNNER_MC_DIR"), saveDir);
    env.insert(QStringLiteral("PS2_RUNNER_DISPLAY"), displayIni);
    env.insert(QStringLiteral("PS2_RUNNER_TEXTURE_USAGE"),
               QFileInfo(displayIni).absolutePath() + QLatin1Char('/') + paths::textureUsageName());
    // From here to PS2_RUNNER_HOLD the inherited value wins: starting the launcher with
    // PS2_RUNNER_THREADS=4 passes 4 on, and without it the runner gets 1.
    setEnvKept(env, QStringLiteral("PS2_RUNNER_TITLE"), title);
    setEnvDefault(env, QLatin1String("PS2_RUNNER_THREADS"), QLatin1String("1"));
    setEnvDefault(env, QLatin1String("PS2_VK_HARDWARE"), QLatin1String("1"));
    setEnvDefault(env, QLatin1String("PS2_RUNNER_HOLD"), QLatin1String("0"));

    // The mappings beside the tools and those in the data folder go into separate variables, so
    // one does not hide the other. Each is set only when its file exists.
    const QString padDb = paths::gamepadMappingsPath(tools_.binDir);
    if (QFileInfo::exists(padDb))
        setEnvKept(env, QStringLiteral("PS2_RUNNER_PAD_DB"), padDb);
    const QString userPadDb = paths::gamepadMappingsPath(dataDir_);
    if (QFileInfo::exists(userPadDb))
        setEnvKept(env, QStringLiteral("PS2_RUNNER_PAD_DB_USER"), userPadDb);

    // An empty pad setting inserts nothing, so an inherited PS2_RUNNER_PAD stays in force; a
    // non-empty one replaces it.
    const QString pad = fieldText(ini.pad);
    if (!pad.isEmpty())
        env.insert(QStringLiteral("PS2_RUNNER_PAD"), pad);

    // launcher.ini is outside input: its pack may only name an entry of the
    // mods folder itself, never a path that climbs out of it.
    const QString modsDir = paths::modsDir(dataDir_);
    const QByteArray pack = fieldBytes(ini.pack);
    // The check is made on the raw bytes, before they are decoded and joined to the folder. A name
    // that is refused, or that matches nothing on disk, does not stop the launch: the variable is
    // simply not set here.
    if (ps2::isSafeName(std::string_view(pack.constData(), static_cast<size_t>(pack.size())))) {
        const QString packPath = modsDir + QLatin1Char('/') + QString::fromUtf8(pack);
        if (QFileInfo::exists(packPath))
            env.insert(QStringLiteral("PS2_RUNNER_TEXTURE_PACK"), packPath);
    }

    // The state path is passed without checking that its file exists; only the mods folder itself
    // decides whether both variables are set.
    if (QFileInfo(modsDir).isDir()) {
        env.insert(QStringLiteral("PS2_RUNNER_MODS_DIR"), modsDir);
        env.insert(QStringLiteral("PS2_RUNNER_MODS_STATE"), paths::modsStatePath(dataDir_));
    }
    if (!project.serial.isEmpty())
        env.insert(QStringLiteral("PS2_RUNNER_GAME_ID"), project.serial);
    // The folder is created only when export is switched on, so an ordinary launch leaves no empty
    // textures folder behind.
    if (ini.export_textures != 0) {
        const QString textures = paths::texturesDir(dataDir_);
        QDir().mkpath(textures);
        env.insert(QStringLiteral("PS2_RUNNER_TEXTURE_EXPORT"), textures);
    }

    plan.program = tools_.runnerPath();
    plan.arguments = QStringList{image, QString::fromLatin1(entry), lastPpm};
    plan.environment = env;
    // The log stays in the project's workspace even when the game runs from a version folder.
    plan.logPath = paths::gameLogPath(project.workspace);
    return plan;
}

} // namespace qvrl
