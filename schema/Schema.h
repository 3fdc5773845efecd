#pragma once

#include "dataset/Engine.h"
#include "dataset/Field.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QSqlQuery;
class Table;

// The register's definition: its tables on both engines, the accounts' and the settings' tables, every field's
// name, size and order, the role names and password hashing. Every other folder takes them from here.
namespace Schema {

inline const QString AccountTable = QStringLiteral("Userinfo");
inline const QString RecordTable = QStringLiteral("Kelvo");
inline const QString PhotoTable = QStringLiteral("KelvoPhoto");
inline const QString SettingsTable = QStringLiteral("Settings");
inline const QString PhotoField = QStringLiteral("相片");

// The three search fields, and the ones the import checks for conflicts.
inline const QString PlateField = QStringLiteral("車牌號碼");
inline const QString PermitField = QStringLiteral("停車證號");
inline const QString IdentityField = QStringLiteral("身分證字號");
inline const QString StudentField = QStringLiteral("學號");
// The telephone fields: like 學號, their leading zeros count.
inline const QString MobileField = QStringLiteral("聯絡電話 (手機)");
inline const QString HomePhoneField = QStringLiteral("聯絡電話 (宅)");
inline const QString NameField = QStringLiteral("姓名");
inline const QString AddressField = QStringLiteral("住址");
// The group levels, outermost first.
inline const QString DivisionField = QStringLiteral("部別");
inline const QString DepartmentField = QStringLiteral("科系");
inline const QString ClassField = QStringLiteral("班級");

// The role whose accounts open the record window, and the one for looking records up.
inline const QString AdministratorRole = QStringLiteral("管理者");
inline const QString ViewerRole = QStringLiteral("瀏覽者");

// The account table's columns, in their order.
const QStringList& AccountColumns();

// The register's twelve fields, in the order the record set exposes them and the grid shows them (the photo 11th).
const std::vector<FieldDef>& Fields();
// Declares the twelve field components on the record set.
void DeclareFields(Table& table);
// The eleven text fields in the table's order (the photo left out).
const std::vector<FieldDef>& TextFields();
// The text field of that name, or null.
const FieldDef* TextField(const QString& name);
// The register's table's columns, Id first, then the text fields; and the photo table's.
QStringList RecordColumns();
QStringList PhotoColumns();

// "\"車牌號碼\"": a field's name as SQL quotes it on both engines; names come from the field list, never from input.
QString Quoted(const QString& name);
// "k.\"車牌號碼\"": the field of the table under `alias`; the bare quoted name when the alias is empty.
QString Column(const QString& alias, const QString& field);
// "Kelvo k": the register's table under an alias, for a FROM or a JOIN.
QString RecordTableAs(const QString& alias);
// " LEFT JOIN KelvoPhoto p ON p.Id = k.Id": a record's photo, null without one.
QString PhotoJoin(const QString& photoAlias, const QString& recordAlias);

// The group levels' fields (部別, 科系, 班級), and the documents' order: those, then 學號 and 車牌號碼.
const QStringList& GroupFields();
const QStringList& OrderFields();
// The documents' sort keys, one expression per OrderFields() entry: a null and an empty value are one blank, on
// both engines (which sort a null at opposite ends). The index KelvoGroup is made of these very expressions (no
// alias), and an engine uses it only for a statement that writes them the same way.
QStringList GroupKeys(const QString& alias);

// What both the documents and the gate desk read of a record, by one SELECT list.
struct RecordText
{
    QString plate, permit, name, student, division, department, klass;
};
// The columns RecordText holds, of the table under `alias`, in the order ReadRecordText reads them.
QString RecordTextColumns(const QString& alias);
constexpr int RecordTextColumnCount = 7;
// Fills `text` from the row's columns `first` to `first` + RecordTextColumnCount - 1.
void ReadRecordText(const QSqlQuery& query, int first, RecordText& text);

// The statements that create the tables on an engine: the same tables, with that engine's types.
QStringList AccountStatements(Engine::Kind kind);
QStringList RecordStatements(Engine::Kind kind);
// The settings' table, created in the register when a setting is first set.
QString SettingsStatement(bool ifMissing = false);

// Both throw DatabaseError with the engine's text; neither touches an existing file.
void CreateAccountDatabase(const QString& path);
void CreateRecordDatabase(const QString& path);

// What the account store compares: the text without the characters of codes 0 to 32 at either end.
QString Trim(const QString& text);

// The first invisible character of `text`, or 0 when it holds none: a format or separator character (Unicode
// categories Cf, Zl, Zp: U+200B, U+FEFF, U+202E, U+2028, ...), a default-ignorable code point (U+034F, U+FE0F,
// U+E0100, U+3164, ...) or U+2800. Such a character shows as nothing, or turns the text around it, so that two
// values look the same that are not; no value or account name Kelvo stores may hold one.
char32_t InvisibleCharacter(QStringView text);
bool IsInvisible(char32_t character);
// A control character: codes 0 to 31 and 127 to 159.
bool IsControl(char32_t character);
// The first character no value read from outside may bring into the register: a control character, or one that
// InvisibleCharacter finds; none when there is none (a NUL is such a character, so 0 cannot say "none"). The
// import, the migration, the restore and 儲存 judge values by it.
std::optional<char32_t> ForbiddenCharacter(QStringView text);
// "U+202E": how a message names a character.
QString CharacterCode(char32_t character);

// Argon2id hash string of a password (libsodium). `interactive` false uses the lowest cost, for tests.
QString HashPassword(const QString& password, bool interactive = true);
bool VerifyPassword(const QString& hash, const QString& password);
// Whether a stored value is a hash that HashPassword could have made: Argon2id, its costs between the lowest and
// the interactive ones. A hash of higher cost makes every sign-in that tries it as slow and as large as it says.
enum class HashCheck { Kelvos, NotArgon2id, TooCostly };
HashCheck CheckHash(const QString& stored);

} // namespace Schema
