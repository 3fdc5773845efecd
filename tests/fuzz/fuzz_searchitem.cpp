// Any search item and value: a found row, nothing, or "Field ... not found"; the register never changes.
#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir* folder = nullptr;
Connection* connection = nullptr;
Table* table = nullptr;

int rowCount()
{
    QSqlQuery q = connection->Exec(QStringLiteral("SELECT count(*) FROM Kelvo"));
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    const QString path = QDir(folder->path()).filePath(QStringLiteral("Kelvo.mdb"));
    Schema::CreateRecordDatabase(path);
    connection = new Connection(QStringLiteral("ADOConnection1"));
    connection->SetDatabaseFile(path);
    connection->Open();
    connection->Exec(
        QStringLiteral("INSERT INTO Kelvo (\"車牌號碼\", \"姓名\") VALUES ('A-1', '甲'), ('B-2', ''), (NULL, 'x')"));
    table = new Table(QStringLiteral("ADOTable1"), *connection, Schema::RecordTable);
    Schema::DeclareFields(*table);
    table->Open();
    return 0;
}

// The input is "item\nvalue"; without a line feed it is all item.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int split = input.indexOf(QLatin1Char('\n'));
    const QString item = split < 0 ? input : input.left(split);
    const QString value = split < 0 ? QString() : input.mid(split + 1);
    const Field* field = table->FindField(item);
    try {
        const bool found = table->Locate(item, value);
        if (!field || (found && table->FieldByName(item).AsString() != value &&
                       !(value.isEmpty() && table->FieldByName(item).IsNull())))
            std::abort(); // only a declared field is searched, and only an equal value is found
    } catch (const DatabaseError& e) {
        if (field || e.Text() != QStringLiteral("ADOTable1: Field '%1' not found").arg(item))
            std::abort();
    }
    if (rowCount() != 3 || table->RecordCount() != 3)
        std::abort();
    return 0;
}
