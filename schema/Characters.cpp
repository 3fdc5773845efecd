// The rule every stored value meets, whoever writes it: the import, the record window and the account tools.
#include "schema/Schema.h"

namespace Schema {

namespace {

// Unicode's Default_Ignorable_Code_Point (DerivedCoreProperties.txt, unchanged from 14.0 to 15.1): code points a
// font shows as nothing, which Qt has no property for. Sorted, inclusive.
constexpr struct
{
    char32_t first, last;
} kDefaultIgnorable[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool isDefaultIgnorable(char32_t character)
{
    for (const auto& range : kDefaultIgnorable) {
        if (character < range.first)
            return false;
        if (character <= range.last)
            return true;
    }
    return false;
}

} // namespace

bool IsInvisible(char32_t character)
{
    // BRAILLE PATTERN BLANK: a symbol, not ignorable, yet it prints as nothing but a space, as HANGUL FILLER
    // (ignorable) does.
    if (character == 0x2800)
        return true;
    if (isDefaultIgnorable(character))
        return true;
    switch (QChar::category(character)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool IsControl(char32_t character)
{
    return character < 0x20 || (character >= 0x7F && character < 0xA0);
}

namespace {

template <typename Judge> std::optional<char32_t> firstCharacter(QStringView text, Judge judge)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (judge(c))
            return c;
    }
    return std::nullopt;
}

} // namespace

char32_t InvisibleCharacter(QStringView text)
{
    return firstCharacter(text, IsInvisible).value_or(0); // no invisible character is 0
}

std::optional<char32_t> ForbiddenCharacter(QStringView text)
{
    return firstCharacter(text, [](char32_t c) { return IsControl(c) || IsInvisible(c); });
}

QString CharacterCode(char32_t character)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(character), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace Schema
