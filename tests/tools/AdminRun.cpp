/*
 * Runs kelvo-admin's commands inside the test process: it takes the admin program's name and
 * version for the run, captures the console, then gives the test program its own name and version
 * back.
 */
#include "AdminRun.h"

#include "tools/Admin.h"
#include "tools/Console.h"

#include <QCoreApplication>

TestData::ProgramRun RunAdmin(const QStringList& args, const QByteArray& input)
{
    // As the program names itself, for --version and the messages that name it.
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
    TestData::ProgramRun run;
    {
        // The capture lives only inside these braces, and its output is read into run before it is
        // destroyed.
        const Console::Capture capture(input);
        run.code = Admin::Run(args);
        run.out = QString::fromUtf8(capture.Out());
        run.err = QString::fromUtf8(capture.Err());
    }
    // Restored after the capture has ended, so later tests see their own application name and
    // version again.
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
    return run;
}
