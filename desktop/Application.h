#pragma once

#include <QString>

namespace Application {

// The title every message box carries: the executable's file name without its folder, cut at its first ".",
// every character after the first in lower case.
QString TitleFromExecutable(const QString& executablePath);

// The running program's title, from its own executable.
QString Title();

// The window definitions name the original faces; these map them to the nearest installed ones.
void InstallFontSubstitutes();

// The program's look: the platform's style, with the few icons that every window would read at once read on use,
// and its windows' face as the default face.
void InstallStyle();

// Qt's own texts (the file, print and page set-up dialogs) in the system's language, where Qt has them.
void InstallQtTranslations();

// The application's help file, assigned once at start-up.
void SetHelpFile(const QString& path);
QString HelpFile();

} // namespace Application
