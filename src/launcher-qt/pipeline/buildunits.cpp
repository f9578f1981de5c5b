#include "pipeline/buildunits.h"

#include "core/paths.h"

#include <QFile>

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

bool replaceFile(const QString& from, const QString& to)
{
    // rename(2) replaces an existing target atomically.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace qvrl
