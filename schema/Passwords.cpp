// Password hashing and the account store's comparison of names.
#include "schema/Schema.h"

#include "dataset/DatabaseError.h"

#include <QRegularExpression>
#include <sodium.h>

namespace Schema {

// Strips only code units at or below 32 (space and the C0 controls) from both ends, so "\t ab \n"
// gives "ab" and an all-blank text gives an empty one; U+00A0 and other Unicode spaces stay.
QString Trim(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// `interactive` picks libsodium's interactive limits, otherwise its minimum ones. Either failure
// throws DatabaseError rather than returning an empty hash.
QString HashPassword(const QString& password, bool interactive)
{
    if (sodium_init() < 0)
        throw DatabaseError(QStringLiteral("libsodium could not be initialised"));
    const QByteArray utf8 = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    const auto ops = interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN;
    const auto mem = interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN;
    if (crypto_pwhash_str(hash, utf8.constData(), static_cast<unsigned long long>(utf8.size()), ops, mem) != 0)
        throw DatabaseError(QStringLiteral("Out of memory while hashing the password"));
    return QString::fromLatin1(hash);
}

// Never throws: a failed init, a hash without the argon2id prefix, or one with no room left for
// libsodium's terminating NUL all count as a wrong password.
bool VerifyPassword(const QString& hash, const QString& password)
{
    if (sodium_init() < 0)
        return false;
    const QByteArray stored = hash.toLatin1();
    if (!hash.startsWith(QLatin1String("$argon2id$")) || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

// The digit caps keep m times 1024 within qint64. With libsodium's interactive limits,
// m=65536,t=2,p=1 is 67108864 bytes and two passes, so Kelvos; t=3 or p=2 gives TooCostly.
HashCheck CheckHash(const QString& stored)
{
    static const QRegularExpression shape(QStringLiteral("^\\$argon2id\\$v=19\\$m=([0-9]{1,10}),t=([0-9]{1,10}),p=([0-"
                                                         "9]{1,3})\\$[A-Za-z0-9+/]{11,}\\$[A-Za-z0-9+/]{22,}\\z"));
    const QRegularExpressionMatch match = shape.match(stored);
    if (!match.hasMatch() || stored.size() >= crypto_pwhash_STRBYTES)
        return HashCheck::NotArgon2id;
    // libsodium's limits are bytes; the hash counts memory in KiB.
    const qint64 memory = match.captured(1).toLongLong() * 1024;
    const qint64 passes = match.captured(2).toLongLong();
    // Below libsodium's least no hash of it was ever made.
    if (memory < qint64(crypto_pwhash_MEMLIMIT_MIN) || passes < qint64(crypto_pwhash_OPSLIMIT_MIN) ||
        match.captured(3).toInt() < 1)
        return HashCheck::NotArgon2id;
    const bool within = memory <= qint64(crypto_pwhash_MEMLIMIT_INTERACTIVE) &&
                        passes <= qint64(crypto_pwhash_OPSLIMIT_INTERACTIVE) && match.captured(3) == QLatin1String("1");
    return within ? HashCheck::Kelvos : HashCheck::TooCostly;
}

} // namespace Schema
