#pragma once

#include "operations/Operation.h"

#include <QString>
#include <utility>
#include <vector>

class Connection;

// The data folder's creation and the accounts of the account store. Role and account are taken as stored:
// trimmed as the login window compares them (Schema::Trim). Engine failures throw DatabaseError.
namespace Accounts {

enum class Kind {
    AlreadyExists, // path: init changes nothing in an existing data folder
    CannotCreate,  // path, text: the folder or a database could not be made
    CannotOpen,    // path, text: the new account database did not open
    Duplicate,     // role, account
    Missing,       // role, account
    Invisible,     // the name, the character's code (Schema::CharacterCode): a format or separator character
};
using Error = Operation::Error<Kind>;

struct Folder
{
    QString path, accounts, records;
};

// The login window's password box takes no more characters (QLineEdit's maxLength): a longer password could never
// sign in.
constexpr qsizetype MaxPasswordLength = 32767;
bool PasswordFits(const QString& password);
// Throws Invisible for a role or account name that holds a character Schema::InvisibleCharacter finds: two accounts
// that look the same would be two accounts. Add and Init check their names so.
void CheckName(const QString& name);

// Throws AlreadyExists when either database is there, so that nothing is asked for in vain.
void RefuseExisting(const Folder& folder);
// Creates the folder (owner-only), both databases and one administrator with the password's hash. All or
// nothing: a failure removes what this call made.
void Init(const Folder& folder, const QString& account, const QString& hash);
// Copies the manual into the new folder unless it is there already or `source` is missing; false when the copy
// failed.
bool CopyHelpFile(const QString& source, const QString& target);

bool Has(const Connection& accounts, const QString& role, const QString& account);
// Whether any account has the role.
bool HasRole(const Connection& accounts, const QString& role);
// Whether the account of that role has a hash that the password verifies, as the login window judges it.
bool Verifies(const Connection& accounts, const QString& role, const QString& account, const QString& password);
// One statement, so that an account added meanwhile is still refused (Duplicate).
void Add(const Connection& accounts, const QString& role, const QString& account, const QString& hash);
void SetPassword(const Connection& accounts, const QString& role, const QString& account, const QString& hash);
void Remove(const Connection& accounts, const QString& role, const QString& account);
// Role and account, in the order they were added.
std::vector<std::pair<QString, QString>> List(const Connection& accounts);

} // namespace Accounts
