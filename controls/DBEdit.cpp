/*
 * Binds a line edit to one field of a data source. Bind resolves the field, attaches the box as a
 * link and loads the value, and RecordChanged reloads it when the whole record or this field
 * changes. Typing, input-method text, drops and the context menu's changing actions first pass
 * canModify, which may lift read-only, and any real change sets modified_. UpdateData writes the
 * text back only while the data set is editing. Focus loss calls it inside Boundary::Run. Bind
 * must come before any key, focus or menu event, since those use dialogs_ without a check.
 */
#include "controls/DBEdit.h"

#include "controls/Binding.h"
#include "dataset/Table.h"
#include "desktop/Boundary.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

DBEdit::DBEdit(QWidget* parent) : DeferredFontLineEdit(parent)
{
    // setText does not emit textEdited, so loading a value in reset never marks the box as
    // changed.
    connect(this, &QLineEdit::textEdited, this, [this] { modified_ = true; });
}

DBEdit::~DBEdit() = default;

void DBEdit::Bind(DataSource& source, Dialogs& dialogs)
{
    dialogs_ = &dialogs;
    field_ = &Binding::BoundField(*this, source);
    source.Attach(this);
    reset();
}

void DBEdit::reset()
{
    // Without a field or a source the box shows an empty string.
    const QString shown = field_ && Source() ? field_->AsString() : QString();
    if (field_)
        Binding::LimitLength(*this, *field_, shown);
    setText(shown);
    // A reload discards any pending typed change.
    modified_ = false;
    // A safety net under the key handling: in browse state nothing can change the text.
    setReadOnly(!Source() || !Source()->DataSet().Editing());
}

void DBEdit::RecordChanged(const Field* field)
{
    // A null field stands for the whole record changing. A change to another field leaves the
    // typed text alone.
    if (!field || field == field_)
        reset();
}

void DBEdit::UpdateData()
{
    if (!modified_ || !field_ || !Source() || !Source()->DataSet().Editing())
        return;
    // The flag is cleared before writing, so if SetAsString throws, the text stays in the box but
    // is no longer marked as changed.
    modified_ = false;
    field_->SetAsString(text());
}

// Asks for an automatic edit; the box takes the input only if the record set is then editing.
bool DBEdit::canModify()
{
    const bool editing = Binding::AskEdit(*this, *dialogs_);
    // On refusal the box stays read-only.
    if (editing)
        setReadOnly(false);
    return editing;
}

void DBEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Esc reloads the stored text and selects it, dropping what was typed.
        Boundary::Run(*dialogs_, [this] {
            reset();
            selectAll();
        });
        event->accept();
        return;
    }
    // A refused changing key is swallowed, so the base class never sees it.
    if (Binding::ChangesText(event) && !canModify()) {
        event->accept();
        return;
    }
    const QString before = text();
    QLineEdit::keyPressEvent(event);
    // Navigation keys leave the text equal and so do not mark it.
    if (text() != before)
        modified_ = true;
}

void DBEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Only input-method events that carry text ask for the edit; empty ones pass straight through.
    if (!event->commitString().isEmpty() || !event->preeditString().isEmpty()) {
        if (!canModify()) {
            event->accept();
            return;
        }
    }
    QLineEdit::inputMethodEvent(event);
}

void DBEdit::dropEvent(QDropEvent* event)
{
    if (!canModify()) {
        // Ignoring tells the drag source that the drop was not taken.
        event->ignore();
        return;
    }
    QLineEdit::dropEvent(event);
    modified_ = true;
}

void DBEdit::contextMenuEvent(QContextMenuEvent* event)
{
    const bool readOnly = isReadOnly();
    // The read-only state is restored right after the menu is built, so the box stays locked while
    // the menu is open.
    setReadOnly(false); // so that the menu offers paste, cut and undo, which then ask for the edit
    QMenu* menu = createStandardContextMenu();
    setReadOnly(readOnly);
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        void (QLineEdit::*change)() = nullptr;
        if (name == QLatin1String("edit-paste"))
            change = &QLineEdit::paste;
        else if (name == QLatin1String("edit-cut"))
            change = &QLineEdit::cut;
        else if (name == QLatin1String("edit-undo"))
            change = &QLineEdit::undo;
        else if (name == QLatin1String("edit-redo"))
            change = &QLineEdit::redo;
        else if (name == QLatin1String("edit-delete"))
            change = &QLineEdit::del;
        if (!change)
            continue;
        // The standard connections are removed, so each matched action runs only the guarded
        // lambda below.
        action->disconnect();
        connect(action, &QAction::triggered, this, [this, change] {
            if (!canModify())
                return;
            const QString before = text();
            (this->*change)();
            if (text() != before)
                modified_ = true;
        });
    }
    // popup does not block, so the menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void DBEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (Binding::LeavesControl(event))
        Boundary::Run(*dialogs_, [this] { UpdateData(); });
}
