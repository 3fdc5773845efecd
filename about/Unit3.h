#pragma once

#include <QDialog>

// The About box, created hidden at start-up.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;
};

extern TAboutBox* AboutBox;
