/*
 * Binds a picture box to a blob field. Bind stores the decoder and encoder, attaches the box as a
 * link and loads the picture; RecordChanged reloads it for the whole record or this field. Paste
 * and cut pass canModify and set modified_; copy needs no edit. UpdateData encodes picture_ back
 * into the field only while the data set is editing, and focus loss calls it inside Boundary::Run.
 */
#include "controls/DBImage.h"

#include "controls/Binding.h"
#include "dataset/Table.h"
#include "desktop/Boundary.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>

DBImage::DBImage(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
}

DBImage::~DBImage() = default;

void DBImage::Bind(DataSource& source, Dialogs& dialogs, Decoder decode, Encoder encode)
{
    dialogs_ = &dialogs;
    decode_ = std::move(decode);
    encode_ = std::move(encode);
    field_ = &Binding::BoundField(*this, source);
    source.Attach(this);
    Boundary::Run(dialogs, [this] { load(); });
}

// Reads the field's picture; content that is no picture leaves the box empty and raises the decoder's error.
void DBImage::load()
{
    // Clearing and repainting come before decoding, so a throwing decoder leaves an empty,
    // unmodified box.
    modified_ = false;
    picture_ = QImage();
    update();
    // The decoder runs only when a field and a source exist.
    if (field_ && Source())
        picture_ = decode_(field_->AsBytes());
}

void DBImage::RecordChanged(const Field* field)
{
    // Null means the whole record changed; other fields' changes keep the shown picture.
    if (!field || field == field_)
        load();
}

void DBImage::UpdateData()
{
    if (!modified_ || !field_ || !Source() || !Source()->DataSet().Editing())
        return;
    modified_ = false;
    // An empty picture is stored as an empty byte array, so the encoder never gets a null image.
    field_->SetValue(picture_.isNull() ? QByteArray() : encode_(picture_));
}

bool DBImage::canModify()
{
    return Binding::AskEdit(*this, *dialogs_);
}

void DBImage::PasteFromClipboard()
{
    const QImage pasted = QApplication::clipboard()->image();
    // The clipboard is checked first, so a clipboard without an image never asks for an edit.
    if (pasted.isNull() || !canModify())
        return;
    picture_ = pasted;
    modified_ = true;
    update();
}

void DBImage::CutToClipboard()
{
    if (!canModify())
        return;
    // Cut on an empty box still marks it changed, so UpdateData writes an empty value.
    if (!picture_.isNull())
        QApplication::clipboard()->setImage(picture_);
    picture_ = QImage();
    modified_ = true;
    update();
}

void DBImage::CopyToClipboard() const
{
    if (!picture_.isNull())
        QApplication::clipboard()->setImage(picture_);
}

void DBImage::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is masked so that keypad Insert and Delete match too.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((mods == Qt::ShiftModifier && key == Qt::Key_Insert) || (mods == Qt::ControlModifier && key == Qt::Key_V))
        PasteFromClipboard();
    else if ((mods == Qt::ShiftModifier && key == Qt::Key_Delete) || (mods == Qt::ControlModifier && key == Qt::Key_X))
        CutToClipboard();
    else if (mods == Qt::ControlModifier && key == Qt::Key_Insert)
        CopyToClipboard();
    else if (key == Qt::Key_Escape && mods == Qt::NoModifier)
        Boundary::Run(*dialogs_, [this] { load(); });
    else
        QFrame::keyPressEvent(event);
}

void DBImage::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

void DBImage::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    if (Binding::LeavesControl(event))
        Boundary::Run(*dialogs_, [this] { UpdateData(); });
}

// At its own size, centred and clipped; the rest of the box in the window-background colour.
void DBImage::paintEvent(QPaintEvent* event)
{
    {
        // The painter lives in its own scope and is gone before QFrame::paintEvent draws the frame
        // with a painter of its own.
        QPainter painter(this);
        const QRect inside = contentsRect();
        painter.fillRect(inside, palette().color(QPalette::Base));
        if (!picture_.isNull()) {
            painter.setClipRect(inside);
            // For a 200-wide content area and a 300-wide picture, x is inside.x() minus 50, so the
            // clip cuts 50 pixels from each side.
            const QPoint origin(inside.x() + (inside.width() - picture_.width()) / 2,
                                inside.y() + (inside.height() - picture_.height()) / 2);
            painter.drawImage(origin, picture_);
        }
    }
    QFrame::paintEvent(event);
}
