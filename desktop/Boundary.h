#pragma once

#include <QString>
#include <utility>

class Dialogs;

namespace Boundary {

// The text of the error box: "." is appended when the last character sorts after ".".
QString FormatErrorText(const QString& text);

// Runs one entry from Qt into our code. An exception never crosses back into Qt: it ends the entry and is
// shown in the error box, and the window carries on as it was. Returns false when an error was shown.
template <class F> bool Run(Dialogs& dialogs, F&& entry);

void ShowCurrentException(Dialogs& dialogs);

// Wraps a callable so that every call of it runs through Run(); for connect().
template <class F> auto Guard(Dialogs& dialogs, F entry)
{
    return [&dialogs, entry = std::move(entry)](auto&&...) { Run(dialogs, entry); };
}

template <class F> bool Run(Dialogs& dialogs, F&& entry)
{
    try {
        std::forward<F>(entry)();
        return true;
    } catch (...) {
        ShowCurrentException(dialogs);
        return false;
    }
}

} // namespace Boundary
