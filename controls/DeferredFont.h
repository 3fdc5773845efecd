#pragma once

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>

// A control that takes a new font into its own layout only when it is shown. A window's controls get their
// fonts while the window is built, long before anyone sees them, and some of Qt's controls lay themselves out
// again for every new font, loading and shaping the face: a line edit its text, a combo box its list, a group
// box its title for its frame. Its font() is the new one all along.
template <class Control> class DeferredFont : public Control
{
public:
    using Control::Control;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange && !this->isVisible()) {
            fontPending_ = true;
            return true;
        }
        if (event->type() == QEvent::Show && fontPending_) {
            fontPending_ = false;
            QEvent fontChange(QEvent::FontChange);
            Control::event(&fontChange);
        }
        return Control::event(event);
    }

private:
    bool fontPending_ = false;
};

// Without a class of their own, so they are still Qt's controls by name.
using DeferredFontLineEdit = DeferredFont<QLineEdit>;
using DeferredFontComboBox = DeferredFont<QComboBox>;
using DeferredFontGroupBox = DeferredFont<QGroupBox>;
