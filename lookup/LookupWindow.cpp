#include "lookup/LookupWindow.h"

#include "desktop/Boundary.h"
#include "schema/PhotoFormat.h"
#include "schema/PrintSettings.h"
#include "schema/Store.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QColor Registered(0, 128, 0);
const QColor Unknown(192, 0, 0);

// Read at arm's length: the sizes are pixels, whatever the screen's resolution.
QFont face(const QFont& base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* label(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString groupText(const GateRecord& r)
{
    QStringList levels{r.division, r.department, r.klass};
    levels.removeAll(QString());
    return levels.join(QStringLiteral(" / "));
}

} // namespace

PhotoView::PhotoView(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs)
{
    setFocusPolicy(Qt::NoFocus);
}

void PhotoView::SetImage(const QImage& image)
{
    image_ = image;
    update();
}

void PhotoView::paintEvent(QPaintEvent*)
{
    Boundary::Run(dialogs_, [this] {
        QPainter painter(this);
        if (image_.isNull()) {
            // Shown only with a record: the guard should know the photo is missing, not still coming.
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.setFont(face(font(), 28));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("無相片"));
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, image_);
    });
}

LookupWindow::LookupWindow(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), Input(new QLineEdit(this)), Status(label(this, face(font(), 56, true))),
      Matches(new QListWidget(this)), Details(new QWidget(this)), Plate(label(Details, face(font(), 48, true))),
      Permit(label(Details, face(font(), 30))), Name(label(Details, face(font(), 40, true))),
      Group(label(Details, face(font(), 30))), Student(label(Details, face(font(), 30))),
      Validity(label(this, face(font(), 26))), Photo(new PhotoView(dialogs, Details)), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("查詢"));
    resize(1120, 720);

    Input->setFont(face(font(), 32));
    Input->setObjectName(QStringLiteral("Input"));
    Input->setPlaceholderText(QStringLiteral("車牌號碼、停車證號或學號，按 Enter"));
    Matches->setFont(face(font(), 26));
    // Typing and scanning always go to the input line; a match is picked with the mouse.
    Matches->setFocusPolicy(Qt::NoFocus);
    Matches->setMaximumHeight(170);
    Photo->setMinimumSize(360, 375); // the photo box of the record window, scaled up

    auto* fields = new QGridLayout;
    const QString captions[] = {QStringLiteral("車牌號碼"), QStringLiteral("停車證號"), QStringLiteral("姓名"),
                                QStringLiteral("部別 / 科系 / 班級"), QStringLiteral("學號")};
    QLabel* const values[] = {Plate, Permit, Name, Group, Student};
    for (int row = 0; row < 5; ++row) {
        QLabel* caption = label(Details, face(font(), 24));
        caption->setText(captions[row]);
        fields->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        fields->addWidget(values[row], row, 1);
        values[row]->setWordWrap(true);
    }
    fields->setColumnStretch(1, 1);
    fields->setHorizontalSpacing(24);
    fields->setRowStretch(5, 1);

    auto* record = new QHBoxLayout(Details);
    record->setContentsMargins(0, 0, 0, 0);
    record->addLayout(fields, 1);
    record->addWidget(Photo, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Input);
    layout->addWidget(Status);
    layout->addWidget(Matches);
    layout->addWidget(Details, 1);
    layout->addWidget(Validity);
    // Takes the height the record leaves when none is shown, so that the answer stays under the input line.
    layout->addStretch(0);
    for (QWidget* line : {static_cast<QWidget*>(Status), static_cast<QWidget*>(Validity)})
        line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(Input, &QLineEdit::returnPressed, this, Boundary::Guard(dialogs_, [this] { LookUp(); }));
    connect(Matches, &QListWidget::currentRowChanged, this,
            [this](int row) { Boundary::Run(dialogs_, [this, row] { showRecord(row); }); });
    // A click beside the items would leave the shown record unmarked in the list.
    connect(Matches, &QListWidget::itemSelectionChanged, this, [this] {
        Boundary::Run(dialogs_, [this] {
            if (Matches->selectedItems().isEmpty() && Matches->currentItem())
                Matches->currentItem()->setSelected(true);
        });
    });
    clearResult();
}

LookupWindow::~LookupWindow() = default;

// Every show starts empty: what the last guard looked up is not for the next one. A server is reached now, so that
// the first lookup waits for its answer only.
void LookupWindow::showEvent(QShowEvent* event)
{
    Boundary::Run(dialogs_, [this] {
        Input->clear();
        clearResult();
        if (register_.Connected())
            validity_ = PrintSettings::Value(register_, PrintSettings::Validity);
        else if (Store::OnServer())
            openRegister();
    });
    QDialog::showEvent(event);
    Input->setFocus();
}

void LookupWindow::openRegister()
{
    if (register_.Connected())
        return;
    Store::UseRegister(register_);
    register_.Open();
    validity_ = PrintSettings::Value(register_, PrintSettings::Validity);
}

void LookupWindow::clearResult()
{
    found_.clear();
    Status->clear();
    {
        const QSignalBlocker blocker(Matches);
        Matches->clear();
    }
    Matches->hide();
    showRecord(-1);
}

void LookupWindow::LookUp()
{
    // Nothing of the previous answer stays, whatever happens to this one.
    clearResult();
    const QString text = Input->text();
    Input->selectAll();
    if (RecordLookup::Key(text).isEmpty())
        return;
    openRegister();
    found_ = RecordLookup::Find(register_, text);
    if (found_.empty()) {
        Status->setText(QStringLiteral("查無此車"));
        setColour(Status, Unknown);
        return;
    }
    setColour(Status, Registered);
    if (found_.size() == 1) {
        Status->setText(QStringLiteral("已登記"));
        showRecord(0);
        return;
    }
    Status->setText(QStringLiteral("找到 %1 筆").arg(found_.size()));
    const QSignalBlocker blocker(Matches);
    for (const GateRecord& r : found_)
        Matches->addItem(QStringList{r.plate, r.name, r.student}.join(QStringLiteral("　")));
    Matches->show();
    Matches->setCurrentRow(0);
    showRecord(0);
}

void LookupWindow::showRecord(int index)
{
    const bool shown = index >= 0 && index < static_cast<int>(found_.size());
    const GateRecord empty;
    const GateRecord& r = shown ? found_[static_cast<size_t>(index)] : empty;
    Plate->setText(r.plate);
    Permit->setText(r.permit);
    Name->setText(r.name);
    Group->setText(shown ? groupText(r) : QString());
    Student->setText(r.student);
    Validity->setText(shown ? validity_ : QString());
    Validity->setVisible(shown && !validity_.isEmpty());
    Details->setVisible(shown);
    QImage image;
    if (shown && !r.photo.isEmpty()) {
        try {
            image = PhotoFormat::Decode(r.photo);
        } catch (const PhotoFormat::Error&) {
            // A damaged photo leaves the box empty; the record itself is what the guard needs.
        }
    }
    Photo->SetImage(image);
}
