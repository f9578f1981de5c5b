#pragma once
// The icons of the message boxes (information, warning, critical, question),
// drawn as shapes and text at whatever size and device-pixel ratio they are
// asked for, in the theme's colours: the toolkit's own come as 32-pixel images,
// which a scaled interface shows blurred. The boxes' buttons show no icon.
//
//     QApplication::setStyle(new qvrl::ui::BoxIconStyle); // as the application is made
//
// Every other part of the look is the base style's.

#include <QIcon>
#include <QProxyStyle>

namespace qvrl::ui {

class BoxIconStyle final : public QProxyStyle {
    Q_OBJECT
public:
    BoxIconStyle();

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// The drawn icon of a box's kind; null for another standard icon.
QIcon boxIcon(QStyle::StandardPixmap kind);

} // namespace qvrl::ui
