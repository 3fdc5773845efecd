/*
 * Masks private values code point by code point, so a surrogate pair counts as one character.
 * MaskedPhone hides only digits and falls back to MaskedId when there are none; IsMasked looks for
 * the four-mark ending that MaskedId always leaves.
 */
#include "schema/Privacy.h"

#include <QList>

namespace Privacy {

namespace {

constexpr int kHiddenCount = 4;

QString fromCodePoints(const QList<uint>& points)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

} // namespace

QString MaskedId(const QString& id)
{
    const QList<uint> points = id.trimmed().toUcs4();
    if (points.isEmpty())
        return {};
    // "A123456789" has ten points, keeps six, giving "A12345****"; three points keep none.
    const qsizetype kept = std::max<qsizetype>(0, points.size() - kHiddenCount);
    return fromCodePoints(points.first(kept)) + QString(kHiddenCount, QChar(Hidden));
}

QString MaskedPhone(const QString& phone)
{
    QList<uint> points = phone.trimmed().toUcs4();
    if (points.isEmpty())
        return {};
    // Digits in any script count: a full-width ０９１２ is as much a number as 0912.
    const auto digit = [](uint point) { return QChar::isDigit(char32_t(point)); };
    if (std::none_of(points.cbegin(), points.cend(), digit))
        return MaskedId(phone);
    int hidden = 0;
    // Walks back from the end, so separators stay and fewer than four digits are all hidden.
    for (qsizetype i = points.size() - 1; i >= 0 && hidden < kHiddenCount; --i) {
        if (digit(points[i])) {
            points[i] = Hidden;
            ++hidden;
        }
    }
    return fromCodePoints(points);
}

bool IsMasked(const QString& value)
{
    return value.endsWith(QString(kHiddenCount, QChar(Hidden)));
}

} // namespace Privacy
