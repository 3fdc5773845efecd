#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <utility>

class QFont;
class QWidget;

// A chart of named counts, a bar each. It is drawn with Qt Charts in a module of its own (charts/), loaded when
// the first chart is made: linked into the program, Qt Charts and the OpenGL libraries it needs would be loaded
// and bound at every start-up, before the login window, for a tab that most sessions never open.
class BarChart
{
public:
    using Bars = QList<std::pair<QString, int>>;

    virtual ~BarChart() = default;

    virtual QWidget* Widget() = 0;
    // The bars from top to bottom; their names and counts in the font.
    virtual void Show(const Bars& bars, const QFont& font) = 0;
    virtual Bars Shown() const = 0;

    // Throws std::runtime_error with the loader's text when the module cannot be loaded.
    static std::unique_ptr<BarChart> Make(QWidget* parent);
};

// The module's entry point, KelvoMakeBarChart.
using MakeBarChart = BarChart* (*)(QWidget* parent);
