/*
 * Shows the exception being handled in the error box, its kind choosing the text.
 */
#include "desktop/Boundary.h"

#include "desktop/Dialogs.h"

#include <exception>
#include <new>

namespace Boundary {

QString FormatErrorText(const QString& text)
{
    // "Saved" gains a "."; "Saved!" does not, because "!" sorts before ".".
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void ShowCurrentException(Dialogs& dialogs)
{
    QString text;
    try {
        // This rethrows the current exception, so the function must run inside a catch handler.
        throw;
    } catch (const std::bad_alloc&) {
        text = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    dialogs.ShowError(FormatErrorText(text));
}

} // namespace Boundary
