#pragma once

#include "operations/Csv.h"

#include <QCommandLineOption>
#include <optional>

class CommandLine;

// The --encoding option that export and import share.
QCommandLineOption EncodingOption(const QString& byDefault);
// The encoding named, or none when the option is not given; another name is a usage error.
std::optional<Csv::Encoding> ParseEncoding(const CommandLine& line);
// Throws Failure when this system's Qt cannot convert Big5.
void CheckBig5Available();
