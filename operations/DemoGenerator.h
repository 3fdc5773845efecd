#pragma once

#include "operations/Operation.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QtGlobal>
#include <array>
#include <unordered_set>

class Connection;

// Plausible, made-up registrations for trying Kelvo out and for measuring it on a large register.
namespace DemoGenerator {

constexpr quint64 DefaultSeed = 20260101;
constexpr qint64 MaxCount = 1000000;
// Records written in one transaction; progress is reported, and a stop honoured, after each.
constexpr qint64 Batch = 1000;

// The eleven text fields in the table's order (the photo, 11th of the record set, is apart), cut to their sizes.
struct Record
{
    std::array<QString, 11> text;
    QByteArray photo; // a complete 24-bit Windows bitmap file
};

// The same seed gives the same sequence of records; `permit` numbers the parking permit. No two records have one
// plate under Permits::PlateKey, nor one of those made Taken: a plate drawn twice is drawn again from a stream of
// its own, so that the other fields stay the seed's.
class Generator
{
public:
    explicit Generator(quint64 seed);
    Record Next(qint64 permit);
    // A plate the register has already.
    void Taken(const QString& plate);

private:
    quint64 next();
    quint64 spare();
    bool take(const QString& plate);
    int below(int n);
    QString digits(int count);
    QByteArray photo();

    quint64 state_;
    quint64 spare_;
    std::unordered_set<size_t> plates_; // hashes of the keys: a false match only draws once more
};

enum class Kind {
    PartlyAdded, // engine text, records added before it: the batches before the failing one stay
};
using Error = Operation::Error<Kind>;

struct Result
{
    qint64 added = 0;
    bool stopped = false; // the progress callback asked to stop; the batches before stay
};

// The last day of the school year that holds `day`: 31 July.
QDate SchoolYearEnd(const QDate& day);

// Adds `count` generated records to the open register in batches, with their plates' keys and their permits: valid
// until the end of the school year of `today`, a few expired at the end of the last one, and a few revoked, for
// each reason a clerk gives (遺失補發 as a reissue, the record holding the new number), with now and then the
// permit of a student who graduated and left. An engine failure before the first batch is committed throws
// DatabaseError; after it, Error PartlyAdded.
Result Add(Connection& connection, qint64 count, quint64 seed, const Operation::Progress& progress = {},
           const QDate& today = QDate::currentDate());

} // namespace DemoGenerator
