#pragma once

#include "operations/Operation.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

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

// The same seed gives the same sequence of records; `permit` numbers the parking permit.
class Generator
{
public:
    explicit Generator(quint64 seed);
    Record Next(qint64 permit);

private:
    quint64 next();
    int below(int n);
    QString digits(int count);
    QByteArray photo();

    quint64 state_;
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

// Adds `count` generated records to the open register in batches. An engine failure before the first batch
// is committed throws DatabaseError; after it, Error PartlyAdded.
Result Add(Connection& connection, qint64 count, quint64 seed, const Operation::Progress& progress = {});

} // namespace DemoGenerator
