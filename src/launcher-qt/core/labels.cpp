/*
 * Turns sizes, project states and digests into the French texts on screen, and adds a
 * distinguishing suffix to labels that would read the same.
 */
#include "core/labels.h"

#include <QHash>
#include <QLocale>

namespace qvrl {

// For example 1536 gives "1,50 Ko", and 20480 gives "20,0 Ko".
QString formatSize(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("—");
    if (bytes < 1024)
        return QStringLiteral("%1 o").arg(bytes);
    static const char* const units[] = {"Ko", "Mo", "Go", "To"};
    double x = double(bytes) / 1024.0;
    int unit = 0;
    // The last unit has no successor, so larger sizes stay in To with a growing number.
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
    // Reached only by a number that is no named state.
    return QString();
}

QString digestStart(const QString& sha256)
{
    return sha256.left(16) + QStringLiteral("…");
}

QString projectDistinction(const Project& project)
{
    // The digest first: a text that ends in "…" is measured narrower than it
    // is drawn by the toolkit's choice lists, which would then cut it.
    QString text = QStringLiteral("SHA-256 ") + digestStart(project.sha256);
    // The quoted parts of the format are literal text; an invalid date leaves the digest alone.
    if (project.added.isValid())
        text += project.added.toLocalTime().toString(QStringLiteral("' · ajouté le 'dd/MM/yyyy' à 'HH:mm"));
    return text;
}

QStringList toldApart(const QStringList& labels, const QList<Project>& projects, const QString& separator)
{
    // Counted on the original labels, so every member of a group of equals gets its suffix, the
    // first included.
    QHash<QString, int> uses;
    for (const QString& label : labels)
        ++uses[label];
    QStringList out = labels;
    // Labels beyond the end of the project list stay unchanged.
    for (qsizetype i = 0; i < out.size() && i < projects.size(); ++i) {
        if (uses.value(out.at(i)) > 1)
            out[i] += separator + projectDistinction(projects.at(i));
    }
    return out;
}

} // namespace qvrl
