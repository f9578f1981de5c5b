#pragma once
// The launcher's look: one style sheet written with palette variables ($bg,
// $accent, ...) filled from the dark or light palette, plus the user's own sheet.

#include <QColor>
#include <QHash>
#include <QString>

class QApplication;
class QWidget;

namespace qvrl {

// The named colours of the current theme, for what is painted or written into
// rich text rather than styled by the sheet.
struct ThemeColors {
    QColor bg, surface, surfaceAlt, border, text, muted, accent, accentAlt, onAccent, success, warning,
        danger, info, primary;
};

namespace Theme {

void apply(QApplication& app, const QString& theme, const QString& userQssPath);
QHash<QString, QString> parsePalette(const QString& text);
QString substitute(QString sheet, const QHash<QString, QString>& palette);
QString readText(const QString& path);
QColor resolveColor(const char* name, const char* fallback);
const ThemeColors& colors();
QString colorName(const char* name);
// Applies the sheet again to a widget whose object name or styled property
// changed at run time.
void repolish(QWidget* widget);

} // namespace Theme
} // namespace qvrl
