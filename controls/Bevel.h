#pragma once

#include <QFrame>

// A sunken frame drawn as a bar or a box; it takes no input.
class Bevel : public QFrame
{
    Q_OBJECT

public:
    explicit Bevel(QWidget* parent = nullptr);
};
