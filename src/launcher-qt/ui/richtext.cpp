#include "ui/richtext.h"

#include "ui/theme.h"

namespace qvrl::ui {

QString escapedLines(const QString& text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

QString colourSpanStart(const char* paletteVariable)
{
    return QStringLiteral("<span style='color:") + Theme::colorName(paletteVariable) + QStringLiteral("'>");
}

} // namespace qvrl::ui
