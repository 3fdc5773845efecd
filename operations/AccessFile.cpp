#include "operations/AccessFile.h"

#include "dataset/AccessSignature.h"

#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <mdbtools.h>
#include <vector>

namespace {

// Above the longest value a column can hold (a memo of 65,535 characters as UTF-8): libmdb cuts a bound value at
// its bind size without a word.
constexpr size_t kBindSize = 256 * 1024;

// Offset of the version byte in the file's first page: 0 for Jet 3 (pages of 2 KB), more for Jet 4 and ACE (4 KB).
constexpr int kVersionOffset = 0x14;

AccessFile::Error failure(AccessFile::Failure kind, const QString& path, const QString& table = {})
{
    return AccessFile::Error(kind, table.isEmpty() ? QStringList{path} : QStringList{path, table});
}

class AccessTable final : public TableReader
{
public:
    AccessTable(MdbHandle* mdb, MdbTableDef* table, QString path) : mdb_(mdb), table_(table), path_(std::move(path))
    {
        mdb_read_columns(table_);
        mdb_rewind_table(table_);
        const int count = static_cast<int>(table_->num_cols);
        buffers_.resize(static_cast<size_t>(count));
        lengths_.assign(static_cast<size_t>(count), 0);
        blobs_.resize(static_cast<size_t>(count));
        read_.assign(static_cast<size_t>(count), false);
        const bool jet3 = mdb_->f->jet_version == MDB_VER_JET3;
        for (int i = 0; i < count; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
            buffers_[static_cast<size_t>(i)].resize(kBindSize);
            mdb_bind_column(table_, i + 1, buffers_[static_cast<size_t>(i)].data(), &lengths_[static_cast<size_t>(i)]);
            Kind kind = Kind::Other;
            int size = col->col_size;
            if (col->col_type == MDB_TEXT || col->col_type == MDB_MEMO) {
                kind = Kind::Text;
                if (!jet3 && col->col_type == MDB_TEXT)
                    size /= 2; // Jet 4 counts a text column's size in bytes of UTF-16
            } else if (col->col_type == MDB_OLE || col->col_type == MDB_BINARY) {
                kind = Kind::Binary;
            }
            columns_.append({QString::fromUtf8(col->name), kind, size});
        }
    }
    ~AccessTable() override { mdb_free_tabledef(table_); }

    const QList<Column>& Columns() const override { return columns_; }
    qint64 RowCount() const override { return table_->num_rows; }

    bool Next() override
    {
        std::fill(read_.begin(), read_.end(), false);
        if (mdb_fetch_row(table_)) {
            ++fetched_;
            return true;
        }
        // A page beyond the end of a cut file reads as no more rows.
        if (fetched_ < static_cast<qint64>(table_->num_rows))
            throw failure(AccessFile::Failure::Damaged, path_);
        return false;
    }

    QString Text(int column) override
    {
        const size_t i = static_cast<size_t>(column);
        return lengths_[i] > 0 ? QString::fromUtf8(buffers_[i].data(), lengths_[i]) : QString();
    }

    QByteArray Bytes(int column) override
    {
        const size_t i = static_cast<size_t>(column);
        if (lengths_[i] <= 0)
            return {};
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, column));
        if (col->col_type != MDB_OLE)
            return QByteArray(buffers_[i].data(), lengths_[i]);
        // An OLE value is read whole, and only once after each fetch: libmdb's reader keeps its place in the column.
        if (!read_[i]) {
            size_t size = 0;
            void* data = mdb_ole_read_full(mdb_, col, &size);
            if (!data)
                throw failure(AccessFile::Failure::Damaged, path_);
            blobs_[i] = QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size));
            std::free(data);
            read_[i] = true;
        }
        return blobs_[i];
    }

private:
    MdbHandle* mdb_;
    MdbTableDef* table_;
    QString path_;
    QList<Column> columns_;
    std::vector<std::vector<char>> buffers_;
    std::vector<int> lengths_;
    std::vector<QByteArray> blobs_;
    std::vector<bool> read_;
    qint64 fetched_ = 0;
};

} // namespace

struct AccessFile::Handle
{
    MdbHandle* mdb = nullptr;
    ~Handle()
    {
        if (mdb)
            mdb_close(mdb);
    }
};

AccessFile::AccessFile(const QString& path) : path_(path), handle_(std::make_unique<Handle>())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(Failure::NotAccess, path);
    const QByteArray head = file.read(kVersionOffset + 1);
    if (!AccessSignature::Matches(head))
        throw failure(Failure::NotAccess, path);
    // A file cut short, or with bytes after its last page, is not what the earlier program left.
    const qint64 page = head.size() > kVersionOffset && head.at(kVersionOffset) == 0 ? 2048 : 4096;
    if (file.size() < 2 * page || file.size() % page != 0)
        throw failure(Failure::Damaged, path);
    file.close();
    handle_->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!handle_->mdb)
        throw failure(Failure::Damaged, path);
    mdb_set_bind_size(handle_->mdb, kBindSize);
}

AccessFile::~AccessFile() = default;

std::unique_ptr<TableReader> AccessFile::Table(const QString& name)
{
    QByteArray utf8 = name.toUtf8();
    MdbTableDef* table = mdb_read_table_by_name(handle_->mdb, utf8.data(), MDB_TABLE);
    if (!table)
        throw failure(Failure::MissingTable, path_, name);
    return std::make_unique<AccessTable>(handle_->mdb, table, path_);
}
