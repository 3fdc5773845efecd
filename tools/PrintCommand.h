#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <memory>

// kelvo-admin print register|permits: the report and the permit cards as a PDF file, without a display.
namespace PrintCommand {

QString Usage();
// The application object kelvo-admin runs in: printing needs fonts, so the print commands get a
// QGuiApplication on the offscreen platform; every other command a QCoreApplication.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv);
// `args` begins with the word "print". Throws UsageError or Failure.
int Run(const QStringList& args);

} // namespace PrintCommand
