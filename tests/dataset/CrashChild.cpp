// Posts records one after another until it is killed, printing the number of each record whose Post returned.
#include "dataset/Connection.h"
#include "dataset/Table.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    Connection connection(QStringLiteral("ADOConnection1"));
    connection.SetDatabaseFile(QString::fromLocal8Bit(argv[1]));
    Table table(QStringLiteral("ADOTable1"), connection, Schema::RecordTable);
    Schema::DeclareFields(table);
    table.Open();
    const QByteArray photo(20000, 'p');
    for (long i = std::atol(argv[2]);; ++i) {
        table.Append();
        table.FieldAt(0).SetAsString(QStringLiteral("K-%1").arg(i));
        table.FieldAt(3).SetAsString(QStringLiteral("N-%1").arg(i));
        table.FieldAt(10).SetValue(photo); // a photo makes each transaction span many pages
        table.Post();
        if (i % 3 == 0) { // and some changes of rows already there
            table.Edit();
            table.FieldAt(7).SetAsString(QStringLiteral("A-%1").arg(i));
            table.Post();
        }
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
}
