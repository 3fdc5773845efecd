// The rule every stored value meets, whoever writes it: the import, the record window and the account tools.
#include "schema/Schema.h"

namespace Schema {

bool IsInvisible(char32_t character)
{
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

template <typename Judge> char32_t firstCharacter(QStringView text, Judge judge)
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
    return 0;
}

} // namespace

char32_t InvisibleCharacter(QStringView text)
{
    return firstCharacter(text, IsInvisible);
}

char32_t ForbiddenCharacter(QStringView text)
{
    return firstCharacter(text, [](char32_t c) { return IsControl(c) || IsInvisible(c); });
}

QString CharacterCode(char32_t character)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(character), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace Schema
