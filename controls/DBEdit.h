#pragma once

#include "controls/DeferredFont.h"
#include "dataset/DataSource.h"

class Dialogs;
class Field;

// An edit box bound to one text field of a data source (its field name is the dynamic property "dataField").
// It shows the current row's value, takes input only while the record set is in edit or insert state (asking
// the data source for an automatic edit when the user starts a change), and writes its text into the field
// when it loses the focus and when the record set ends the change, if the user changed it.
class DBEdit : public DeferredFontLineEdit, public DataLink
{
    Q_OBJECT

public:
    explicit DBEdit(QWidget* parent = nullptr);
    ~DBEdit() override;

    void Bind(DataSource& source, Dialogs& dialogs);
    Field* BoundField() const { return field_; }
    bool Modified() const { return modified_; }

    void RecordChanged(const Field* field) override;
    void UpdateData() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool canModify();
    void reset();

    Dialogs* dialogs_ = nullptr;
    Field* field_ = nullptr;
    bool modified_ = false;
};
