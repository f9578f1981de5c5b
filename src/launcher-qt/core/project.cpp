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

// The digits of text[at, at + count), or -1 where one is not a digit.
int digitsAt(const QString& text, int at, int count)
{
    int n = 0;
    for (int i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

QDateTime parseDate(const QJsonValue& value)
{
    const QString text = value.toString();
    // The form this program writes, "2026-01-31T12:34:56Z", read directly: the
    // general reader costs more than the rest of a project's record, and a
    // library reads thousands of them at each start.
    if (text.size() == 20 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' && text[13] == u':' &&
        text[16] == u':' && text[19] == u'Z') {
        const QDate day(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
        const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2));
        if (digitsAt(text, 0, 4) >= 0 && day.isValid() && time.isValid())
            return QDateTime(day, time, Qt::UTC);
    }
    const QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    return when.isValid() ? when.toUTC() : QDateTime();
}

// A member of a record, looked up by its Latin-1 name without building a
// string for the name at each look-up.
QJsonValue field(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1StringView(name));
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
    const QString id = field(o, "id").toString();
    const QString sha256 = field(o, "sha256").toString();
    const std::optional<ProjectState> state = parseProjectState(field(o, "state").toString());
    // The id names a folder that may be deleted recursively: a digest that is
    // not hexadecimal could make it a path of its own.
    if (!state || id.isEmpty() || !isValidSha256(sha256))
        return std::nullopt;
    const QString serial = field(o, "serial").toString();
    if (id != makeProjectId(serial, sha256))
        return std::nullopt;

    Project p;
    p.id = id;
    p.state = *state;
    p.title = field(o, "title").toString();
    p.localTitle = field(o, "localTitle").toString();
    p.edition = field(o, "edition").toString();
    p.gameId = field(o, "gameId").toString();
    p.serial = serial;
    p.region = field(o, "region").toString();
    p.platform = field(o, "platform").toString();
    p.platformName = field(o, "platformName").toString();
    p.isoPath = field(o, "isoPath").toString();
    p.isoFileName = field(o, "isoFileName").toString();
    p.sha256 = sha256.toLower();
    p.isoSize = field(o, "isoSize").toInteger(0);
    p.isoCopied = field(o, "isoCopied").toBool(false);
    p.added = parseDate(field(o, "added"));
    p.updated = parseDate(field(o, "updated"));
    return p;
}

} // namespace qvrl
