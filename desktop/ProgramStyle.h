#pragma once

#include <QProxyStyle>

// The platform's style, except that the tool-bar extension arrows are read only when first drawn. Qt asks for
// them as every menu bar is made, and reading their pictures first loads every image-format plugin to ask it,
// a cost at start-up for an arrow that a window as wide as its menu never shows.
class ProgramStyle : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
