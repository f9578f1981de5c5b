/*
 * Supplies the names, paths and environment shared by the steps that build a project, from the
 * units listed in a translation record to the move of a finished file onto its target. The
 * temporaries of a run carry its tag and end in ".new", and removeRunTemporaries finds leftovers
 * by that suffix alone, so the two must change together.
 */
#include "pipeline/buildunits.h"

#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace qvrl {

QString buildVersionText()
{
    return QStringLiteral("dev");
}

QStringList compileUnits(const QJsonObject& translateRecord)
{
    QStringList units;
    const QJsonObject sources = translateRecord.value(QLatin1String("sources")).toObject();
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        if (it.key().endsWith(QLatin1String(".c"), Qt::CaseSensitive))
            units << it.key();
    }
    // QString's operator< compares UTF-16 code units, whatever the locale.
    std::sort(units.begin(), units.end());
    return units;
}

QString unitObjectPath(const QString& workspace, const QString& unit)
{
    return paths::objectsDir(workspace) + QLatin1Char('/') + unit + QStringLiteral(".o");
}

QString newRunTag()
{
    // The number is padded to eight hex digits: process 4242 drawing 31 gives "4242-0000001f".
    return QStringLiteral("%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QString runTemporaryPath(const QString& target, const QString& tag)
{
    return target + QLatin1Char('.') + tag + QStringLiteral(".new");
}

void removeRunTemporaries(const QString& dir)
{
    QDir folder(dir);
    // Hidden and System widen the match to names with a leading dot and to special files;
    // subfolders are not entered.
    for (const QString& name : folder.entryList({QStringLiteral("*.new")}, QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(name);
}

QProcessEnvironment compilerEnvironment(const QProcessEnvironment& base, const QString& workspace)
{
    const QString temp = paths::compilerTempDir(workspace);
    QDir(temp).removeRecursively();
    QDir().mkpath(temp);
    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("TMPDIR"), temp);
    return environment;
}

// Both paths must lie on one filesystem, since rename cannot move a file across two.
bool replaceFile(const QString& from, const QString& to)
{
    // rename(2) replaces an existing target atomically.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace qvrl
