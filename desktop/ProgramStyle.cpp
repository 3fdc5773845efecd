/*
 * Makes the two tool-bar extension icons lazy. ProgramStyle hands out an icon whose
 * StandardIconEngine holds only the base style, the pixmap kind and the layout direction. The
 * engine asks the base style for the real icon the first time any painting, sizing or query
 * reaches it. Every engine call then forwards to that one cached icon. All other icons go straight
 * to QProxyStyle.
 */
#include "desktop/ProgramStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

namespace {

// Stands for one of the style's own icons and asks the style for it when it is first used.
class StandardIconEngine : public QIconEngine
{
public:
    StandardIconEngine(QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction)
        : style_(style), which_(which), direction_(direction)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QIconEngine* clone() const override { return new StandardIconEngine(*this); }

private:
    const QIcon& icon()
    {
        // read_ is set before the lookup, so a null result is never asked for again; the icon
        // stays as the style returned it.
        if (!read_) {
            read_ = true;
            QStyleOption option;
            option.direction = direction_;
            if (style_)
                icon_ = style_->standardIcon(which_, &option);
        }
        return icon_;
    }

    // A QPointer turns null if the style is destroyed before the first use, leaving the icon null.
    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    Qt::LayoutDirection direction_;
    bool read_ = false;
    QIcon icon_;
};

} // namespace

QIcon ProgramStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    if (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton) {
        const Qt::LayoutDirection direction = option ? option->direction : Qt::LeftToRight;
        // baseStyle(), not this proxy, answers later, so the engine never comes back into this
        // override.
        return QIcon(new StandardIconEngine(baseStyle(), standardIcon, direction));
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
