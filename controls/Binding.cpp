#include "controls/Binding.h"

#include "dataset/DataSource.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "desktop/Boundary.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QValidator>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace Binding {

Field& BoundField(QWidget& control, DataSource& source)
{
    return source.DataSet().FieldByName(control.property("dataField").toString());
}

bool AskEdit(const DataLink& control, Dialogs& dialogs)
{
    bool editing = false;
    if (DataSource* source = control.Source())
        Boundary::Run(dialogs, [&] { editing = source->Edit(); });
    return editing;
}

bool ChangesText(const QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine))
        return true;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return true;
    // By its first character, not its first UTF-16 unit: 𠮷 begins with a surrogate, which is not printable.
    const QString text = event->text();
    return !text.isEmpty() && QChar::isPrint(text.toUcs4().constFirst()) && !(event->modifiers() & Qt::ControlModifier);
}

namespace {
// Refuses more characters than the limit; what a paste brings beyond it is cut, as maxLength cuts it.
class CharacterLimit final : public QValidator
{
public:
    explicit CharacterLimit(QObject* parent) : QValidator(parent) {}
    void SetLimit(int limit) { limit_ = limit; }

    State validate(QString& input, int& pos) const override
    {
        int excess = Field::Characters(input) - limit_;
        if (excess <= 0)
            return Acceptable;
        // The characters just before the cursor are the ones typed or pasted.
        int from = pos;
        while (excess > 0 && from > 0) {
            from -= from >= 2 && input.at(from - 1).isLowSurrogate() && input.at(from - 2).isHighSurrogate() ? 2 : 1;
            --excess;
        }
        if (excess > 0)
            return Invalid;
        input.remove(from, pos - from);
        pos = from;
        return Acceptable;
    }

private:
    int limit_ = 0;
};
} // namespace

void LimitLength(QLineEdit& line, const Field& field, const QString& shown)
{
    auto* limit = line.findChild<CharacterLimit*>(QString(), Qt::FindDirectChildrenOnly);
    if (!limit) {
        limit = new CharacterLimit(&line);
        line.setValidator(limit);
    }
    limit->SetLimit(field.Size() > 0 ? std::max(field.Size(), Field::Characters(shown)) : 32767);
}

} // namespace Binding
