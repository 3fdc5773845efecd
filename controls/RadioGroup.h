#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

// A group box of radio buttons built from a list of item texts, laid out in columns, filled column by column.
// ItemIndex is the checked item, -1 when none is.
class RadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(QStringList items READ Items WRITE SetItems)
    Q_PROPERTY(int columns READ Columns WRITE SetColumns)
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex)

public:
    explicit RadioGroup(QWidget* parent = nullptr);
    ~RadioGroup() override;

    QStringList Items() const { return items_; }
    void SetItems(const QStringList& items);
    void ClearItems();
    void AddItem(const QString& text);
    int Count() const { return static_cast<int>(items_.size()); }
    QString ItemText(int index) const; // empty outside the list

    int Columns() const { return columns_; }
    void SetColumns(int columns);

    int ItemIndex() const;
    // Out-of-range indexes are brought into the list; with no items nothing is checked.
    void SetItemIndex(int index);

private:
    void rebuild();
    void arrange();
    void updateTabStop();

    QStringList items_;
    int columns_ = 1;
    QList<QRadioButton*> buttons_;
    QButtonGroup* group_;
    QGridLayout* layout_;
};
