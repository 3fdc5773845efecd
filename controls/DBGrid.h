#pragma once

#include "controls/DataSetModel.h"
#include "dataset/DataSource.h"

#include <functional>

#include <QImage>
#include <QPointer>
#include <QTableView>

class Dialogs;
class QLineEdit;
class Table;

// A grid bound to a data source: an indicator column, a title row with the field names, one column per field.
class DBGrid : public QTableView, public DataLink
{
    Q_OBJECT

public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    void Bind(DataSource& source, Dialogs& dialogs);
    DataSetModel* Model() const { return model_; }

    void RecordChanged(const Field* field) override;
    void UpdateData() override;

    // Decodes the photos that hovering a photo cell shows in a tooltip; throws when the content is no picture.
    using PhotoDecoder = std::function<QImage(const QByteArray&)>;
    void SetPhotoDecoder(PhotoDecoder decode) { decodePhoto_ = std::move(decode); }

    // Shows the current row in the middle of the visible lines, as far as the rows around it allow.
    void CenterCurrentRow();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyboardSearch(const QString&) override {}
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class GridDelegate;
    Table& table() const;
    void attachModel();
    void applyColumnWidths();
    void syncCurrent();
    void writeCell();
    void resetEditor();
    void leaveGrid(QWidget* old, QWidget* now);
    void run(const std::function<void()>& entry);
    QString photoTip(const QModelIndex& index);

    Dialogs* dialogs_ = nullptr;
    DataSetModel* model_ = nullptr;
    bool syncing_ = false;
    QPointer<QLineEdit> editor_;
    int editorColumn_ = -1;
    QString editorOriginal_;
    bool readErrorPending_ = false;
    PhotoDecoder decodePhoto_;
};
