#pragma once

#include <QString>
#include <functional>

// Asks the desktop to open a file or a web address with the program registered for it.
namespace Shell {

void Open(const QString& target);

// Tests put a recorder in place of the desktop; an empty function restores it.
void SetOpener(std::function<void(const QString&)> opener);

} // namespace Shell
