/*
 * Defines the register's tables and fields as one fixed list and derives everything else from it.
 * The text fields, the column lists, the sort keys and the CREATE statements for both engines are
 * all built from that list. Small helpers quote field names and attach aliases, so every statement
 * writes a column the same way. createDatabase makes a new owner-only SQLite file and runs a
 * statement list on it in one transaction; if anything fails, the file is removed again.
 */
#include "schema/Schema.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/RecordLookup.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <iterator>

namespace Schema {

namespace {

// Creates a new SQLite file (owner-only) and runs the statements on it in one transaction.
void createDatabase(const QString& path, const QStringList& statements)
{
    // An existing path is refused outright, so no register or account file is ever overwritten;
    // NewOnly below also fails if the file appears between this check and the open.
    if (QFileInfo::exists(path))
        throw DatabaseError(QStringLiteral("%1 already exists").arg(path));
    {
        // The scope closes the file before the connection opens the same path.
        QFile file(path);
        // Owner-only from the start, whatever the umask.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw DatabaseError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
        // Sets the mode explicitly, since the umask can only take bits away from the mode asked
        // for at open, so the result is exactly owner read and write.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Any failure from here, including one in Open or Rollback, removes the half-made file, so a
    // failed call leaves no file behind and a retry does not stop on "already exists".
    try {
        Connection connection(QStringLiteral("Schema"));
        connection.SetDatabaseFile(path);
        connection.Open();
        // One transaction for all statements: the file ends up with every table or with none.
        connection.Transaction();
        try {
            for (const QString& statement : statements)
                connection.Exec(statement);
            connection.Commit();
        } catch (...) {
            // Rolls back, then rethrows to the outer handler, which deletes the file.
            connection.Rollback();
            throw;
        }
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

} // namespace

const QStringList& AccountColumns()
{
    // Order matters: AccountStatements turns this list into column definitions in this order.
    static const QStringList columns{QStringLiteral("Name"), QStringLiteral("IDname"), QStringLiteral("Password")};
    return columns;
}

const std::vector<FieldDef>& Fields()
{
    // The photo is the only Blob and the only entry whose last member names a table (PhotoTable);
    // every text field leaves it empty.
    static const std::vector<FieldDef> fields = {
        {QStringLiteral("ADOTable1DSDesigner"), PlateField, FieldKind::Text, 30, 14, {}},
        {QStringLiteral("ADOTable1DSDesigner2"), PermitField, FieldKind::Text, 30, 13, {}},
        {QStringLiteral("ADOTable1DSDesigner3"), IdentityField, FieldKind::Text, 30, 17, {}},
        {QStringLiteral("ADOTable1DSDesigner4"), NameField, FieldKind::Text, 20, 11, {}},
        {QStringLiteral("ADOTable1DSDesigner5"), DepartmentField, FieldKind::Text, 20, 10, {}},
        {QStringLiteral("ADOTable1DSDesigner6"), ClassField, FieldKind::Text, 20, 11, {}},
        {QStringLiteral("ADOTable1DSDesigner7"), StudentField, FieldKind::Text, 30, 20, {}},
        {QStringLiteral("ADOTable1DSDesigner8"), AddressField, FieldKind::Text, 60, 42, {}},
        {QStringLiteral("ADOTable1DSDesigner9"), MobileField, FieldKind::Text, 30, 22, {}},
        {QStringLiteral("ADOTable1DSDesigner10"), HomePhoneField, FieldKind::Text, 30, 27, {}},
        {QStringLiteral("ADOTable1DSDesigner11"), PhotoField, FieldKind::Blob, 0, 12, PhotoTable},
        {QStringLiteral("ADOTable1DSDesigner12"), DivisionField, FieldKind::Text, 20, 19, {}},
    };
    return fields;
}

void DeclareFields(Table& table)
{
    for (const FieldDef& def : Fields())
        table.AddField(def);
}

const std::vector<FieldDef>& TextFields()
{
    // Filled once, on the first call; it never changes afterwards, so pointers that TextField
    // returns into it stay valid for the program's life.
    static const std::vector<FieldDef> fields = [] {
        std::vector<FieldDef> text;
        for (const FieldDef& def : Fields()) {
            if (def.kind == FieldKind::Text)
                text.push_back(def);
        }
        return text;
    }();
    return fields;
}

// A linear search over eleven entries; the photo's name gives null because the photo is not a text
// field.
const FieldDef* TextField(const QString& name)
{
    for (const FieldDef& def : TextFields()) {
        if (def.name == name)
            return &def;
    }
    return nullptr;
}

// Twelve names in all: "Id", then the eleven text fields in table order.
QStringList RecordColumns()
{
    QStringList columns{QStringLiteral("Id")};
    for (const FieldDef& def : TextFields())
        columns << def.name;
    return columns;
}

QStringList PhotoColumns()
{
    return {QStringLiteral("Id"), PhotoField};
}

QString Quoted(const QString& name)
{
    // For example, 姓名 becomes "姓名", which both engines read as an identifier.
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString Column(const QString& alias, const QString& field)
{
    // For example, Column("k", PlateField) gives k."車牌號碼", and Column({}, PlateField) gives
    // "車牌號碼".
    return alias.isEmpty() ? Quoted(field) : alias + QLatin1Char('.') + Quoted(field);
}

QString RecordTableAs(const QString& alias)
{
    return RecordTable + QLatin1Char(' ') + alias;
}

QString PhotoJoin(const QString& photoAlias, const QString& recordAlias)
{
    // %2 appears twice, so PhotoJoin("p", "k") gives " LEFT JOIN KelvoPhoto p ON p.Id = k.Id".
    return QStringLiteral(" LEFT JOIN %1 %2 ON %2.Id = %3.Id").arg(PhotoTable, photoAlias, recordAlias);
}

const QStringList& GroupFields()
{
    static const QStringList fields{DivisionField, DepartmentField, ClassField};
    return fields;
}

const QStringList& OrderFields()
{
    // Five fields: 部別, 科系, 班級, 學號, 車牌號碼.
    static const QStringList fields = GroupFields() + QStringList{StudentField, PlateField};
    return fields;
}

QStringList GroupKeys(const QString& alias)
{
    QStringList keys;
    // For example, GroupKeys("k") starts with coalesce(k."部別", ''), so a null and an empty value
    // sort as the same blank.
    for (const QString& field : OrderFields())
        keys << QStringLiteral("coalesce(%1, '')").arg(Column(alias, field));
    return keys;
}

QString RecordTextColumns(const QString& alias)
{
    QStringList columns;
    // This order must match the pointer array in ReadRecordText, column for column.
    for (const QString& field :
         {PlateField, PermitField, NameField, StudentField, DivisionField, DepartmentField, ClassField})
        columns << Column(alias, field);
    return columns.join(QStringLiteral(", "));
}

void ReadRecordText(const QSqlQuery& query, int first, RecordText& text)
{
    // Same order as RecordTextColumns; the static_assert stops the array and RecordTextColumnCount
    // from drifting apart.
    QString* const fields[] = {&text.plate,    &text.permit,     &text.name, &text.student,
                               &text.division, &text.department, &text.klass};
    static_assert(std::size(fields) == RecordTextColumnCount);
    // The offset `first` lets a caller place other columns before these; a null column reads as an
    // empty string.
    for (int i = 0; i < RecordTextColumnCount; ++i)
        *fields[i] = query.value(first + i).toString();
}

QStringList AccountStatements(Engine::Kind)
{
    // Joining with " TEXT, " and appending " TEXT" gives CREATE TABLE Userinfo (Name TEXT, IDname
    // TEXT, Password TEXT), the same on both engines.
    return {QStringLiteral("CREATE TABLE %1 (%2)")
                .arg(AccountTable, AccountColumns().join(QStringLiteral(" TEXT, ")) + QStringLiteral(" TEXT"))};
}

QStringList RecordStatements(Engine::Kind kind)
{
    // Only PostgreSQL gets server types; every other kind gets SQLite's.
    const bool server = kind == Engine::Kind::PostgreSQL;
    // On the server the identity is generated by default only, so that a register pushed there keeps its own.
    const QString id = server ? QStringLiteral("Id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                              : QStringLiteral("Id INTEGER PRIMARY KEY");
    // The photo's Id is not generated: it takes its record's Id, and ON DELETE CASCADE removes the
    // photo along with the record.
    const QString photoId = server ? QStringLiteral("Id BIGINT PRIMARY KEY") : QStringLiteral("Id INTEGER PRIMARY KEY");
    const QString blob = server ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    QStringList text;
    for (const FieldDef& def : TextFields())
        text << Quoted(def.name) + QStringLiteral(" TEXT");
    const auto index = [](const char* name, const QStringList& terms) {
        return QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
            .arg(QLatin1String(name), RecordTable, terms.join(QStringLiteral(", ")));
    };
    QStringList groupKeys, classColumns;
    // Built with no alias and wrapped in parentheses as expression terms, so the index matches
    // documents that write the same unaliased expressions.
    for (const QString& key : GroupKeys({}))
        groupKeys << QLatin1Char('(') + key + QLatin1Char(')');
    for (const QString& field : GroupFields())
        classColumns << Quoted(field);
    // The record table comes first because the photo table's REFERENCES names it.
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (%2, %3)").arg(RecordTable, id, text.join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE %1 (%2 REFERENCES %3(Id) ON DELETE CASCADE, %4 %5 NOT NULL)")
            .arg(PhotoTable, photoId, RecordTable, Quoted(PhotoField), blob),
        index("KelvoPlate", {Quoted(PlateField)}),
        index("KelvoPermit", {Quoted(PermitField)}),
        index("KelvoIdentity", {Quoted(IdentityField)}),
        // The printed documents read in this index's order; the tab 群體's grouped count scans the smaller one.
        // A blank is one key whether null or empty (the documents compare these expressions).
        index("KelvoGroup", groupKeys),
        index("KelvoClass", classColumns),
    };
    // The gate desk's lookup compares these keys.
    return statements + RecordLookup::IndexStatements(false);
}

QString SettingsStatement(bool ifMissing)
{
    // The columns quoted, as the settings name them on both engines.
    return QStringLiteral("CREATE TABLE %1%2 (\"Key\" TEXT PRIMARY KEY, \"Value\" TEXT)")
        .arg(ifMissing ? QStringLiteral("IF NOT EXISTS ") : QString(), SettingsTable);
}

void CreateAccountDatabase(const QString& path)
{
    createDatabase(path, AccountStatements(Engine::Kind::SQLite));
}

void CreateRecordDatabase(const QString& path)
{
    // A new register has the permits' and the trail's tables from the start; one made before them gets them from
    // CreateMissing.
    createDatabase(path, RecordStatements(Engine::Kind::SQLite) + Permits::Statements(Engine::Kind::SQLite) +
                             Audit::Statements(Engine::Kind::SQLite));
}

} // namespace Schema
