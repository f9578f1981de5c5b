#include "core/labels.h"

#include <QLocale>

namespace qvrl {

QString formatSize(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("—");
    if (bytes < 1024)
        return QStringLiteral("%1 o").arg(bytes);
    static const char* const units[] = {"Ko", "Mo", "Go", "To"};
    double x = double(bytes) / 1024.0;
    int unit = 0;
    while (x >= 1024.0 && unit < 3) {
        x /= 1024.0;
        ++unit;
    }
    const QLocale french(QLocale::French, QLocale::France);
    return french.toString(x, 'f', x < 10.0 ? 2 : 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString projectStateLabel(ProjectState state)
{
    switch (state) {
    case ProjectState::Registered:
        return QStringLiteral("ISO vérifiée, à décompiler");
    case ProjectState::Decompiling:
        return QStringLiteral("décompilation interrompue");
    case ProjectState::Decompiled:
        return QStringLiteral("prêt à jouer");
    case ProjectState::Failed:
        return QStringLiteral("échec de la décompilation");
    }
    return QString();
}

} // namespace qvrl
