#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

// Plausible, made-up registrations for trying Kelvo out and for measuring it on a large register.
namespace DemoRegister {

constexpr quint64 DefaultSeed = 20260101;
constexpr qint64 MaxCount = 1000000;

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

// Adds `count` records to Kelvo.mdb in batches; progress goes to stderr when it is a terminal.
void Add(qint64 count, quint64 seed);

} // namespace DemoRegister
