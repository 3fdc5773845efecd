#include "dataset/PqDriver.h"

#include "dataset/DatabaseError.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QSqlDatabase>

const QString PqDriver::Name = QStringLiteral("KELVO_PQ");

const PqModule& PqModule::Get()
{
    // Where the module is installed, relative to the program; the build folder and the tests' mirror that layout.
    // A failure is not kept: a module put back is found by the next try.
    static const PqModule& module = []() -> const PqModule& {
        QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELVO_PQ_MODULE)));
        auto entry = reinterpret_cast<PqModuleEntry>(library.resolve("KelvoPqModule"));
        const PqModule* made = entry ? entry() : nullptr;
        if (!made)
            throw DatabaseError(QStringLiteral("Kelvo's driver for a server cannot be loaded: %1")
                                    .arg(entry ? library.fileName() : library.errorString()));
        return *made; // the module stays loaded: QLibrary unloads only when asked
    }();
    return module;
}

void PqDriver::Register()
{
    static const bool registered = [] {
        struct Creator final : QSqlDriverCreatorBase
        {
            explicit Creator(const PqModule& module) : module(module) {}
            QSqlDriver* createObject() const override { return module.MakeDriver(); }
            const PqModule& module;
        };
        QSqlDatabase::registerSqlDriver(Name, new Creator(PqModule::Get()));
        return true;
    }();
    Q_UNUSED(registered);
}
