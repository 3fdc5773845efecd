#include "about/Unit3.h"

#include "desktop/Boundary.h"
#include "desktop/Shell.h"
#include "ui_AboutBox.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

TAboutBox* AboutBox = nullptr;

const QString TAboutBox::SupportAddress = QStringLiteral("https://kelvo.example.org/support");
const QString TAboutBox::Staff = QStringLiteral("工作人員：Kelvo 開發團隊");

namespace IconData {
#include "forms/ProgramIcon.xpm"
} // namespace IconData

// From the picture compiled in: reading a picture file first loads every image-format plugin to ask it.
QPixmap ProgramPixmap()
{
    return QPixmap(IconData::ProgramIcon);
}

QIcon ProgramIcon()
{
    return QIcon(ProgramPixmap());
}

TAboutBox::TAboutBox(Dialogs& dialogs, QWidget* parent) : QDialog(parent), ui(new Ui::AboutBox), dialogs_(dialogs)
{
    ui->setupUi(this);
    ui->ProgramIcon->setPixmap(ProgramPixmap());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A .ui font has no pixel size: the box's face is 11 pixels high, the address's too.
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    QFont address = ui->Label3->font();
    address.setPixelSize(11);
    ui->Label3->setFont(address);
    ui->Label3->setText(SupportAddress);
    ui->Label2->setText(Staff);
    ui->Label3->installEventFilter(this);
    connect(ui->OKButton, &QPushButton::clicked, this,
            Boundary::Guard(dialogs_, [this] { OKButtonClick(ui->OKButton); }));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::OKButtonClick(QObject*)
{
    hide();
}

void TAboutBox::Label3Click(QObject*)
{
    Shell::Open(SupportAddress);
}

// A click is a press and a release on the address; a double-click's second release is no new click.
bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ui->Label3)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        // Labels size themselves to their text: measured when first seen, not while start-up builds the box.
        ui->Label3->adjustSize();
        return QDialog::eventFilter(watched, event);
    case QEvent::MouseButtonPress:
        pressedOnAddress_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        return true;
    case QEvent::MouseButtonDblClick:
        pressedOnAddress_ = false;
        return true;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressedOnAddress_ && mouse->button() == Qt::LeftButton &&
            ui->Label3->rect().contains(mouse->position().toPoint()))
            Boundary::Run(dialogs_, [this] { Label3Click(ui->Label3); });
        pressedOnAddress_ = false;
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

// Disabled while the record window is shown again: it takes no input, its close box included.
void TAboutBox::closeEvent(QCloseEvent* event)
{
    if (!isEnabled())
        event->ignore();
    else
        QDialog::closeEvent(event);
}
