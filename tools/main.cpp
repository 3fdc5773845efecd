// kelvo-admin: creates Kelvo's data folder, maintains its accounts and its register.
#include "tools/Admin.h"
#include "tools/PrintCommand.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    const auto app = MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
    return Admin::Run(QCoreApplication::arguments().mid(1));
}
