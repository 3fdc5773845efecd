#pragma once

#include <QString>

// What private fields look like outside the record window: the last four characters of an identity number and the
// last four digits of a telephone hidden, so that a report, a card or an export left on a desk names nobody's
// number. The record window, the administrator's own work, shows them whole; so does an export asked for in full.
namespace Privacy {

// What stands for each hidden character.
inline constexpr char16_t Hidden = u'*';

// The identity number with its last four characters (code points, not UTF-16 units) hidden, surrounding spaces
// dropped: "A123456789" gives "A12345****". A value of four characters or fewer is hidden whole, as "****", so that
// its length says nothing either and every masked value ends in four marks. An empty value stays empty.
QString MaskedId(const QString& id);

// The telephone with its last four digits hidden, everything else (dashes, spaces, brackets, an extension's #) kept:
// "0912-345-678" gives "0912-34*-***". A value with fewer than four digits has all of them hidden; a value with no
// digit at all is masked as an identity number is. An empty value stays empty.
QString MaskedPhone(const QString& phone);

// Whether the value is what MaskedId made, and so carries no identity number: it ends in four marks. An import
// takes such a value as not given.
bool IsMasked(const QString& value);

} // namespace Privacy
