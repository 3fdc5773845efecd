#pragma once

#include "TestData.h"

#include <QByteArray>
#include <QStringList>

// kelvo-admin's commands run in this process as the program runs them, `input` as standard input: the exit code,
// standard output and standard error.
TestData::ProgramRun RunAdmin(const QStringList& args, const QByteArray& input = {});
