#include "about/Unit3.h"

#include "desktop/Shell.h"
#include "ui_AboutBox.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

TAboutBox* AboutBox = nullptr;

const QString TAboutBox::SupportAddress = QStringLiteral("https://kelvo.example.org/support");
const QString TAboutBox::Staff = QStringLiteral("工作人員：Kelvo 開發團隊");

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/forms/ProgramIcon.xpm")); }

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(new Ui::AboutBox)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ui->Label3->setText(SupportAddress);
    ui->Label2->setText(Staff);
    ui->Label3->installEventFilter(this);
    connect(ui->OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(ui->OKButton); });
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::OKButtonClick(QObject*) { hide(); }

void TAboutBox::Label3Click(QObject*) { Shell::Open(SupportAddress); }

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Label3 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label3Click(ui->Label3);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
