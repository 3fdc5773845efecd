/*
 * Two kinds of help for operations: Report calls the caller's progress callback and throws Stopped
 * when it returns false, and Escaped and Shown make values fit to quote in a message. Escaped
 * rewrites control and invisible characters as visible escapes. Shown first cuts a value to
 * ShownLength code units and then escapes it.
 */
#include "operations/Operation.h"

#include "schema/Schema.h"

namespace Operation {

void Report(const Progress& progress, qint64 done, qint64 total)
{
    if (progress && !progress(done, total))
        throw Stopped();
}

QString Escaped(QStringView text, bool lines)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A whole surrogate pair is joined so that a character outside the BMP is judged as one
        // value. A lone surrogate is judged by itself.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (lines && (c == u'\n' || c == u'\t'))
            shown += QChar(c);
        else if (c < 0x20 || c == 0x7F)
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        else if ((c >= 0x80 && c < 0xA0) || Schema::IsInvisible(c))
            shown += QStringLiteral("\\u{%1}").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QString Shown(QStringView value)
{
    // Cut before escaping: a long run of control characters is cut too. Never inside a surrogate pair.
    qsizetype cut = value.size();
    if (cut > ShownLength) {
        cut = ShownLength;
        // With ShownLength 40, a high surrogate at index 39 would split its pair, so the cut drops
        // to 39 and the pair is left out whole.
        if (value[cut - 1].isHighSurrogate())
            --cut;
    }
    QString shown = Escaped(value.first(cut));
    if (cut < value.size())
        shown += QStringLiteral("...");
    return shown;
}

} // namespace Operation
