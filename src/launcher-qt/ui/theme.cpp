/*
 * Turns a palette of named colours and a style sheet written with $variables into the look of the
 * whole application. One state held here keeps the parsed palette and the colours resolved from
 * it; apply() fills both, then substitutes the palette into the sheet and hands the result to the
 * application. Painting code and rich text read the same state through colors() and colorName(),
 * so apply() has to run before them.
 */
#include "ui/theme.h"

#include "core/logger.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>
#include <QFile>
#include <QPalette>
#include <QRegularExpression>

#include <algorithm>

// Declared at global scope: inside the namespace it would name a different function.
void qvrlInitResources();

namespace qvrl {
namespace {

struct ThemeState {
    QHash<QString, QString> palette;
    ThemeColors colors;
};

ThemeState& state()
{
    static ThemeState s;
    return s;
}

QColor colorFromText(const QString& text)
{
    return QColor::fromString(text);
}

} // namespace

namespace Theme {

// A file that cannot be opened and an empty one both give an empty string, which apply() takes as
// no user sheet.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QHash<QString, QString> parsePalette(const QString& text)
{
    // Comments go first, so a declaration inside one is not read; the lazy match stops at the
    // nearest end mark, even across lines.
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // "$accent: #ff8b24;" gives accent and #ff8b24. The closing semicolon is required, and a name
    // declared twice keeps its last value.
    static const QRegularExpression declaration(QStringLiteral("\\$([A-Za-z_][A-Za-z0-9_-]*)\\s*:\\s*([^;]+);"));
    QString clean = text;
    clean.remove(comment);
    QHash<QString, QString> palette;
    auto it = declaration.globalMatch(clean);
    while (it.hasNext()) {
        const auto m = it.next();
        palette.insert(m.captured(1), m.captured(2).trimmed());
    }
    return palette;
}

QString substitute(QString sheet, const QHash<QString, QString>& palette)
{
    // Longest names first, so that $accentAlt is never read as $accent + "Alt".
    QStringList names = palette.keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& name : names)
        sheet.replace(QLatin1Char('$') + name, palette.value(name));
    // What still looks like a variable after the replacements has no palette entry. It stays in
    // the sheet, and only the first one is logged.
    static const QRegularExpression leftover(QStringLiteral("\\$[A-Za-z_][A-Za-z0-9_-]*"));
    const auto m = leftover.match(sheet);
    if (m.hasMatch())
        Logger::instance().log(int(LogLevel::Warning), QStringLiteral("theme"),
                               QStringLiteral("variable inconnue %1").arg(m.captured(0)));
    return sheet;
}

// The fallback serves both a missing name and a value that does not parse as a colour.
QColor resolveColor(const char* name, const char* fallback)
{
    const auto& palette = state().palette;
    const QString key = QString::fromLatin1(name);
    const QString text = palette.contains(key) ? palette.value(key) : QString::fromLatin1(fallback);
    const QColor c = colorFromText(text);
    return c.isValid() ? c : colorFromText(QString::fromLatin1(fallback));
}

// The reference stays valid across theme changes, but its contents change with the next apply();
// before the first one the colours are invalid.
const ThemeColors& colors()
{
    return state().colors;
}

QString colorName(const char* name)
{
    const QColor c = colorFromText(state().palette.value(QString::fromLatin1(name)));
    return c.isValid() ? c.name() : QStringLiteral("#888888");
}

void apply(QApplication& app, const QString& theme, const QString& userQssPath)
{
    qvrlInitResources();
    const QString name = theme == QLatin1String("light") ? QStringLiteral("light") : QStringLiteral("dark");
    ThemeState& s = state();
    // Must come before the resolveColor() calls, which look names up in this palette.
    s.palette = parsePalette(readText(QStringLiteral(":/qvrl/style/palette-%1.qss").arg(name)));

    ThemeColors& c = s.colors;
    c.bg = resolveColor("bg", "#0f1116");
    c.surface = resolveColor("surface", "#171a20");
    c.surfaceAlt = resolveColor("surfaceAlt", "#1d2129");
    c.border = resolveColor("border", "#282d36");
    c.text = resolveColor("text", "#edf0f4");
    c.muted = resolveColor("muted", "#929baa");
    c.accent = resolveColor("accent", "#ff8b24");
    c.accentAlt = resolveColor("accentAlt", "#ffb36b");
    c.onAccent = resolveColor("onAccent", "#1a0e02");
    c.success = resolveColor("success", "#52e37b");
    c.warning = resolveColor("warning", "#f5c04e");
    c.danger = resolveColor("danger", "#ff4f5e");
    c.info = resolveColor("info", "#00a9f4");
    c.primary = resolveColor("primary", "#00a9f4");

    QString sheet = readText(QStringLiteral(":/qvrl/style/launcher.qss"));
    if (!userQssPath.isEmpty()) {
        const QString user = readText(userQssPath);
        if (!user.isEmpty()) {
            // Appended before substitution, so the user's rules can use the same $variables, and
            // coming last they win over equally specific ones.
            sheet += QStringLiteral("\n/* user.qss */\n") + user;
            Logger::instance().log(int(LogLevel::Info), QStringLiteral("theme"),
                                   QStringLiteral("feuille personnelle ajoutée : %1").arg(userQssPath));
        }
    }

    // Starts from the current palette, so roles not set below keep their colours.
    QPalette pal = QGuiApplication::palette();
    const auto set = [&pal](QPalette::ColorRole role, const QColor& color) {
        pal.setBrush(QPalette::All, role, QBrush(color, Qt::SolidPattern));
    };
    set(QPalette::Window, c.bg);
    set(QPalette::WindowText, c.text);
    set(QPalette::Base, c.surfaceAlt);
    set(QPalette::Text, c.text);
    set(QPalette::Button, c.surfaceAlt);
    set(QPalette::ButtonText, c.text);
    set(QPalette::Highlight, c.primary);
    set(QPalette::HighlightedText, c.bg);
    set(QPalette::PlaceholderText, c.muted);
    QApplication::setPalette(pal);

    app.setStyleSheet(substitute(sheet, s.palette));
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace Theme
} // namespace qvrl
