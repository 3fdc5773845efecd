#pragma once

#include "schema/Audit.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <deque>
#include <functional>
#include <map>
#include <vector>

class Connection;
class Dialogs;
class FileChooser;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableView;

// The trail's entries of one filter, newest first, read a page at a time around the rows shown: the count and the
// first page are two statements whatever the trail's length. The entries written after the filter was applied
// stay out of it, so that the rows do not move under the reader.
class AuditModel : public QAbstractTableModel
{
public:
    // 時間, 帳號, 權限, 電腦, 種類, 車牌號碼, 內容
    enum Column { Time, Account, Role, Desk, Kind, Plate, Detail, Columns };
    static constexpr int PageSize = 200;
    static constexpr int CachedPages = 8;

    AuditModel(Connection& connection, QObject* parent = nullptr);

    // Counts the filter's entries; a date is a local day. Throws DatabaseError.
    void SetFilter(const Audit::Filter& filter);
    int Count() const { return count_; }
    // The entry on a row, read with its page when needed; null past the end. Throws DatabaseError.
    const Audit::Entry* EntryAt(int row) const;
    // Every entry of the filter in order, page by page, without keeping them. Throws DatabaseError.
    void Each(const std::function<void(const Audit::Entry&)>& take) const;
    // How many pages were read since the filter was set; lets the bench and tests see the reading stay lazy.
    int PagesRead() const { return pagesRead_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString ColumnTitle(int column);
    // The column's text as the table shows it.
    static QString Text(const Audit::Entry& entry, int column);

private:
    const std::vector<Audit::Entry>& page(int number) const;

    Connection& connection_;
    Audit::Filter filter_; // up to the newest entry counted
    int count_ = 0;
    qlonglong head_ = 0;
    bool contiguous_ = false;
    mutable std::map<int, std::vector<Audit::Entry>> pages_;
    mutable std::deque<int> recent_;
    mutable int pagesRead_ = 0;
};

// 工具 → 稽核紀錄: the trail for the administrator, with its filters, 匯出 and 驗證; or one record's history.
class AuditWindow : public QDialog
{
    Q_OBJECT

public:
    // `record` non-zero: that record's entries only, titled by its plate.
    AuditWindow(Connection& connection, Dialogs& dialogs, FileChooser& files, QWidget* parent, std::int64_t record = 0,
                const QString& plate = {});

    AuditModel& Model() { return model_; }

private:
    void apply();
    void exportEntries();
    void verify();
    Audit::Filter filter() const;

    Connection& connection_;
    Dialogs& dialogs_;
    FileChooser& files_;
    std::int64_t record_;
    AuditModel model_;
    QCheckBox* fromOn_;
    QDateEdit* from_;
    QCheckBox* toOn_;
    QDateEdit* to_;
    QLineEdit* account_;
    QComboBox* kind_;
    QLineEdit* plate_;
    QTableView* table_;
    QLabel* count_;
};
