#include "core/project.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace qvrl {

namespace {

const char* const kStateWords[] = {"registered", "decompiling", "decompiled", "failed"};

QString dateText(const QDateTime& when)
{
    return when.isValid() ? when.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime parseDate(const QJsonValue& value)
{
    const QDateTime when = QDateTime::fromString(value.toString(), Qt::ISODate);
    return when.isValid() ? when.toUTC() : QDateTime();
}

} // namespace

QString projectStateName(ProjectState state)
{
    const int v = int(state);
    return QLatin1String(v >= 1 && v <= 3 ? kStateWords[v] : kStateWords[0]);
}

std::optional<ProjectState> parseProjectState(const QString& text)
{
    for (int i = 0; i < 4; ++i) {
        if (text == QLatin1String(kStateWords[i]))
            return ProjectState(i);
    }
    return std::nullopt;
}

QString makeProjectId(const QString& serial, const QString& sha256)
{
    // Anchored at the very end: "$" alone would also accept a final line feed.
    static const QRegularExpression serialForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{4}-[0-9]{5}")));
    const QString prefix = serialForm.match(serial).hasMatch() ? serial : QStringLiteral("UNKNOWN");
    return prefix + QLatin1Char('_') + sha256.left(12).toLower();
}

bool isValidProjectId(const QString& id)
{
    static const QRegularExpression idForm(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[A-Z]{4}-[0-9]{5}|UNKNOWN)_[0-9a-f]{12}")));
    return idForm.match(id).hasMatch();
}

bool isValidSha256(const QString& text)
{
    static const QRegularExpression digestForm(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
    return digestForm.match(text).hasMatch();
}

QJsonObject Project::toJson(const Project& p)
{
    return QJsonObject{
        {"id", p.id},
        {"title", p.title},
        {"localTitle", p.localTitle},
        {"edition", p.edition},
        {"gameId", p.gameId},
        {"serial", p.serial},
        {"region", p.region},
        {"platform", p.platform},
        {"platformName", p.platformName},
        {"isoPath", p.isoPath},
        {"isoFileName", p.isoFileName},
        {"isoSize", p.isoSize},
        {"isoCopied", p.isoCopied},
        {"sha256", p.sha256},
        {"state", projectStateName(p.state)},
        {"added", dateText(p.added)},
        {"updated", dateText(p.updated)},
    };
}

std::optional<Project> Project::fromJson(const QJsonObject& o)
{
    const QString id = o.value("id").toString();
    const QString sha256 = o.value("sha256").toString();
    const std::optional<ProjectState> state = parseProjectState(o.value("state").toString());
    // The id names a folder that may be deleted recursively: a digest that is
    // not hexadecimal could make it a path of its own.
    if (!state || id.isEmpty() || !isValidSha256(sha256))
        return std::nullopt;
    const QString serial = o.value("serial").toString();
    if (id != makeProjectId(serial, sha256))
        return std::nullopt;

    Project p;
    p.id = id;
    p.state = *state;
    p.title = o.value("title").toString();
    p.localTitle = o.value("localTitle").toString();
    p.edition = o.value("edition").toString();
    p.gameId = o.value("gameId").toString();
    p.serial = serial;
    p.region = o.value("region").toString();
    p.platform = o.value("platform").toString();
    p.platformName = o.value("platformName").toString();
    p.isoPath = o.value("isoPath").toString();
    p.isoFileName = o.value("isoFileName").toString();
    p.sha256 = sha256.toLower();
    p.isoSize = o.value("isoSize").toInteger(0);
    p.isoCopied = o.value("isoCopied").toBool(false);
    p.added = parseDate(o.value("added"));
    p.updated = parseDate(o.value("updated"));
    return p;
}

} // namespace qvrl
