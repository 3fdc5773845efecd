// kelvo-admin: creates Kelvo's data folder, maintains its accounts and its register.
#include "tools/Admin.h"
#include "tools/PrintCommand.h"

#include <QCoreApplication>

namespace {

QtMessageHandler qtHandler = nullptr;

// After a lost connection the server's driver warns of each statement it can no longer free and of the rollback it
// cannot send; kelvo-admin says what happened in one line of its own.
void quietDriver(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg &&
        (message.startsWith(QLatin1String("Unable to free statement")) ||
         message.startsWith(QLatin1String("QPSQLDriver::")) || message.startsWith(QLatin1String("QPSQLResult::"))))
        return;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[])
{
    qtHandler = qInstallMessageHandler(quietDriver);
    const auto app = MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
    return Admin::Run(QCoreApplication::arguments().mid(1));
}
