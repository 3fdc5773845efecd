#pragma once

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <memory>

class Dialogs;

namespace Ui {
class AboutBox;
}

// The About box, created hidden at start-up and shown without being modal.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    // Where the address in the box leads.
    static const QString SupportAddress;
    static const QString Staff;

    explicit TAboutBox(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TAboutBox() override;

    const std::unique_ptr<Ui::AboutBox> ui;

    void OKButtonClick(QObject* sender);
    void Label3Click(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Dialogs& dialogs_;
    bool pressedOnAddress_ = false;
};

extern TAboutBox* AboutBox;

// The program's icon, for every window and the desktop entry.
QIcon ProgramIcon();
QPixmap ProgramPixmap();
