/*
 * Limits a PostgreSQL role to what the gate desk's lookup and sign-in need. Grant first checks the
 * role's name. It then checks that the connection's role owns the register and the accounts, and
 * that the gate role is neither a superuser nor able to use the owner's rights. It makes the
 * permits', trail's and settings tables where missing. Inside one transaction it revokes the
 * role's rights on Kelvo's tables, their sequences and default privileges, grants the lookup's
 * columns, the read tables and the functions, then asks the server what the role can still read or
 * change; anything left rolls it all back.
 */
#include "operations/GateRole.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Audit.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QRegularExpression>
#include <QSqlQuery>

namespace GateRole {

namespace {

// Kelvo's tables on a server; what the role held on them (and on their sequences) is revoked first.
const QStringList& kelvoTables()
{
    // Spelled as the code names them; where these names meet pg_class or the privilege functions
    // they are passed lower-cased, as the server stores names made without quotes.
    static const QStringList tables{Schema::AccountTable, Schema::RecordTable, Schema::PhotoTable,
                                    Permits::PermitTable, Permits::KeyTable,   Schema::SettingsTable,
                                    Audit::Table};
    return tables;
}

// What the lookup reads besides Kelvo's columns.
const QStringList& readTables()
{
    static const QStringList tables{Schema::PhotoTable, Permits::PermitTable, Permits::KeyTable, Schema::SettingsTable};
    return tables;
}

// Placeholders for an IN list: marks(3) gives "?, ?, ?".
QString marks(qsizetype count)
{
    return QStringList(count, QStringLiteral("?")).join(QStringLiteral(", "));
}

// Lower-cased so they compare equal to pg_class.relname for tables made without quotes.
std::vector<QVariant> lowerNames(const QStringList& names)
{
    std::vector<QVariant> values;
    for (const QString& name : names)
        values.emplace_back(name.toLower());
    return values;
}

// A plain identifier means the same quoted or not; anything else would be a different role for the server than
// for whoever typed it. PUBLIC and the pg_ roles are the server's own.
void checkName(const QString& role)
{
    // A letter or underscore and up to 62 more, so at most 63 characters, the server's limit; a
    // longer name would be cut by the server to a different one.
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    if (!plain.match(role).hasMatch() || role == QLatin1String("public") || role.startsWith(QLatin1String("pg_")))
        throw Error(Kind::NotPlain, {role});
}

QString ownerOf(const Connection& server, const QString& table)
{
    // to_regclass gives NULL for a missing table, so no row matches and the owner comes back
    // empty, which checkRole reports as NoRegister.
    QSqlQuery owner = server.Exec(
        QStringLiteral("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = to_regclass(?)"), {table.toLower()});
    return owner.next() ? owner.value(0).toString() : QString();
}

void checkRole(const Connection& server, const QString& role)
{
    // The connection must own both tables: the SECURITY DEFINER functions run with its rights, and
    // the grants and revokes are made on objects it owns.
    for (const QString& table : {Schema::RecordTable, Schema::AccountTable}) {
        const QString owner = ownerOf(server, table);
        if (owner.isEmpty())
            throw Error(Kind::NoRegister, {table});
        QSqlQuery me = server.Exec(QStringLiteral("SELECT current_user"));
        if (!me.next() || me.value(0).toString() != owner)
            throw Error(Kind::NotOwner, {table, owner});
    }
    // pg_has_role(role, current_user, 'USAGE') is true when the gate role is the owner or can use
    // the owner's rights through membership; no revoke would limit such a role.
    QSqlQuery found = server.Exec(QStringLiteral("SELECT rolsuper, pg_has_role(rolname, current_user, 'USAGE') "
                                                 "FROM pg_roles WHERE rolname = ?"),
                                  {role});
    if (!found.next())
        throw Error(Kind::NoRole, {role});
    if (found.value(0).toBool())
        throw Error(Kind::TooStrong, {role, QStringLiteral("a superuser")});
    if (found.value(1).toBool())
        throw Error(Kind::TooStrong, {role, QStringLiteral("the tables' owner or a member of its role")});
}

QString schemaName(const Connection& server)
{
    QSqlQuery schema = server.Exec(QStringLiteral("SELECT current_schema()"));
    // current_schema() is NULL when no schema on the search path exists; the functions' search
    // path and the schema's default privileges need a name.
    if (!schema.next() || schema.value(0).isNull())
        throw DatabaseError(QStringLiteral("no current schema"));
    return schema.value(0).toString();
}

// SECURITY DEFINER: they run with the owner's rights, so their search path is fixed to the tables' schema.
QStringList functionStatements(const QString& quotedSchema)
{
    // pg_temp is listed last so the caller's temporary tables are searched after the tables'
    // schema and cannot stand in for Userinfo.
    const QString header =
        QStringLiteral("LANGUAGE sql STABLE SECURITY DEFINER SET search_path = %1, pg_temp").arg(quotedSchema);
    const QString viewer = QLatin1Char('\'') + Schema::ViewerRole + QLatin1Char('\'');
    // Both bodies compare Name with the viewer role written as a literal, so the hash function
    // returns nothing for an account of any other role, even when that role is passed as p_role.
    return {
        QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS TABLE (Name text) %2 AS $body$ SELECT u.Name FROM "
                       "Userinfo u WHERE u.Name = %3 $body$")
            .arg(RolesFunction, header, viewer),
        QStringLiteral("CREATE OR REPLACE FUNCTION %1(p_role text, p_account text) RETURNS TABLE (Password text) %2 "
                       "AS $body$ SELECT u.Password FROM Userinfo u WHERE u.Name = p_role AND u.IDname = p_account "
                       "AND p_role = %3 $body$")
            .arg(HashFunction, header, viewer),
    };
}

// GRANT and REVOKE name a function with its argument types; these lists must match the functions
// as created, or the statements find no function.
const QString& rolesSignature()
{
    static const QString signature = RolesFunction + QStringLiteral("()");
    return signature;
}
const QString& hashSignature()
{
    static const QString signature = HashFunction + QStringLiteral("(text, text)");
    return signature;
}
const QString& appendSignature()
{
    static const QString signature =
        Audit::AppendFunction + QStringLiteral("(text, text, text, text, bigint, text, text, text)");
    return signature;
}

// pg_depend rows of kind 'a' or 'i' tie a sequence to the table whose serial or identity column
// uses it, so those sequences are found too; relkind r, p and S keep ordinary tables, partitioned
// tables and sequences.
void revokeAll(const Connection& server, const QString& quotedRole, const QString& schema)
{
    // The tables and the sequences of their identities.
    const QString sql =
        QStringLiteral(
            "SELECT c.relname, c.relkind FROM pg_class c WHERE c.relnamespace = current_schema()::regnamespace "
            "AND (c.relname IN (%1) OR c.oid IN (SELECT d.objid FROM pg_depend d JOIN pg_class t ON t.oid = "
            "d.refobjid WHERE d.classid = 'pg_class'::regclass AND d.deptype IN ('a', 'i') AND t.relname "
            "IN (%1) AND t.relnamespace = current_schema()::regnamespace)) AND c.relkind IN ('r', 'p', 'S')")
            .arg(marks(kelvoTables().size()));
    std::vector<QVariant> values = lowerNames(kelvoTables());
    // The IN list appears twice in the query, so the seven lower-cased names are appended to
    // themselves to fill fourteen marks.
    values.insert(values.end(), values.begin(), values.end());
    QSqlQuery relations = server.Exec(sql, values);
    QStringList statements;
    // The relation's kind picks SEQUENCE or TABLE for its statement; the name is quoted as the
    // server returned it.
    while (relations.next())
        statements << QStringLiteral("REVOKE ALL ON %1 %2 FROM %3")
                          .arg(relations.value(1).toString() == QLatin1String("S") ? QStringLiteral("SEQUENCE")
                                                                                   : QStringLiteral("TABLE"),
                               server.GetEngine().Quote(relations.value(0).toString()), quotedRole);
    // What the earlier advice granted on tables to come.
    statements << QStringLiteral("ALTER DEFAULT PRIVILEGES REVOKE ALL ON TABLES FROM %1").arg(quotedRole)
               << QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA %1 REVOKE ALL ON TABLES FROM %2")
                      .arg(server.GetEngine().Quote(schema), quotedRole);
    // These run inside Grant's transaction, so a later failure undoes the revokes as well.
    for (const QString& statement : std::as_const(statements))
        server.Exec(statement);
}

// What the role may still do that it must not, by any way: its own grants, PUBLIC's or another role's.
QStringList stillAllowed(const Connection& server, const QString& role)
{
    // checks, values and names grow in step: column i of the single result row answers for
    // names.at(i). The query holds one check per private column, two for the unreadable tables and
    // seven for changes.
    QStringList checks, names;
    std::vector<QVariant> values;
    for (const QString& column : PrivateColumns()) {
        // The privilege functions count the role's own grants, PUBLIC's and those of roles it
        // belongs to, which is why this check follows the grants instead of trusting them.
        checks << QStringLiteral("has_column_privilege(?, 'kelvo', ?, 'SELECT')");
        values.insert(values.end(), {role, column});
        names << QStringLiteral("%1 of %2").arg(column, Schema::RecordTable);
    }
    for (const QString& table : {Schema::AccountTable, Audit::Table}) {
        checks << QStringLiteral("has_table_privilege(?, ?, 'SELECT')");
        values.insert(values.end(), {role, table.toLower()});
        names << table;
    }
    for (const QString& table : kelvoTables()) {
        // With several privileges listed, the answer is true if the role holds any one of them.
        checks << QStringLiteral("has_table_privilege(?, ?, 'INSERT, UPDATE, DELETE, TRUNCATE')");
        values.insert(values.end(), {role, table.toLower()});
        names << QStringLiteral("a change of %1").arg(table);
    }
    QSqlQuery query = server.Exec(QStringLiteral("SELECT ") + checks.join(QStringLiteral(", ")), values);
    QStringList allowed;
    if (query.next()) {
        for (int i = 0; i < names.size(); ++i) {
            if (query.value(i).toBool())
                allowed << names.at(i);
        }
    }
    return allowed;
}

} // namespace

QStringList LookupColumns()
{
    return {QStringLiteral("Id"),   Schema::PlateField,     Schema::PermitField,    QStringLiteral("姓名"),
            QStringLiteral("部別"), QStringLiteral("科系"), QStringLiteral("班級"), Schema::StudentField};
}

QStringList PrivateColumns()
{
    // Every text field not in LookupColumns, in TextFields order: the columns stillAllowed must
    // find unreadable.
    const QStringList lookup = LookupColumns();
    QStringList columns;
    for (const FieldDef& def : Schema::TextFields()) {
        if (!lookup.contains(def.name))
            columns << def.name;
    }
    return columns;
}

Granted Grant(Connection& server, const QString& role)
{
    // Both checks come before anything is written, so a refused name or role leaves the server
    // untouched.
    checkName(role);
    checkRole(server, role);
    // The gate reads the permits and writes its entries where they are: tables a register made before them lacks.
    Audit::PrepareRegister(server);
    server.Exec(Schema::SettingsStatement(true));
    const QString schema = schemaName(server);
    const QString quotedRole = server.GetEngine().Quote(role);
    Granted granted;
    // Id as the tables were made, unquoted (id, on a server); the fields' names quoted.
    for (const QString& column : LookupColumns())
        granted.columns << (column == QLatin1String("Id") ? column : Schema::Quoted(column));
    granted.tables = readTables();
    granted.functions = QStringList{Audit::AppendFunction, RolesFunction, HashFunction};
    // The revokes, grants, function definitions and final check share one transaction, so
    // StillReads or an engine error leaves the role's rights as they were.
    server.Transaction();
    try {
        revokeAll(server, quotedRole, schema);
        QStringList statements{
            QStringLiteral("GRANT SELECT (%1) ON %2 TO %3")
                .arg(granted.columns.join(QStringLiteral(", ")), Schema::RecordTable, quotedRole),
            QStringLiteral("GRANT SELECT ON %1 TO %2").arg(readTables().join(QStringLiteral(", ")), quotedRole),
            // Seen, never read: REFERENCES reads no row, and lets the role's entries be written where it sees them.
            QStringLiteral("GRANT REFERENCES (Seq) ON %1 TO %2").arg(Audit::Table, quotedRole),
            QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO %2").arg(appendSignature(), quotedRole),
        };
        // Created or replaced each time, so running Grant again gives the same definitions.
        statements << functionStatements(server.GetEngine().Quote(schema));
        // PUBLIC may execute a new function unless that is revoked; after this only the gate role
        // keeps EXECUTE on the two sign-in functions.
        for (const QString& signature : {rolesSignature(), hashSignature()})
            statements << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(signature)
                       << QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO %2").arg(signature, quotedRole);
        for (const QString& statement : std::as_const(statements))
            server.Exec(statement);
        // Run before the commit, so the answer reflects the grants just made and a failure still
        // rolls them back.
        const QStringList allowed = stillAllowed(server, role);
        if (!allowed.isEmpty())
            throw Error(Kind::StillReads, {role, allowed.join(QStringLiteral(", "))});
        server.Commit();
    } catch (...) {
        // Any exception, StillReads included, undoes the transaction and goes on to the caller
        // unchanged.
        server.Rollback();
        throw;
    }
    return granted;
}

} // namespace GateRole
