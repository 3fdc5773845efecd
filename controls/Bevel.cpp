/*
 * Sets the frame up as a sunken panel that never takes focus.
 */
#include "controls/Bevel.h"

Bevel::Bevel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    // Neither Tab nor a click can give it focus.
    setFocusPolicy(Qt::NoFocus);
}
