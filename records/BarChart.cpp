#include "records/BarChart.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <stdexcept>

std::unique_ptr<BarChart> BarChart::Make(QWidget* parent)
{
    // Where the module is installed, relative to the program; the build folder mirrors that layout.
    static const MakeBarChart make = [] {
        QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELVO_CHART_MODULE)));
        auto entry = reinterpret_cast<MakeBarChart>(module.resolve("KelvoMakeBarChart"));
        if (!entry)
            throw std::runtime_error(module.errorString().toStdString());
        return entry; // the module stays loaded: QLibrary unloads only when asked
    }();
    return std::unique_ptr<BarChart>(make(parent));
}
