#pragma once

#include <QStringList>

// kelvo-admin settings set KEY TEXT | unset KEY | list: the settings for printing, kept in the register.
namespace SettingsCommand {

QString Usage();
// `args` begins with the word "settings". Throws UsageError or Failure.
int Run(const QStringList& args);

} // namespace SettingsCommand
