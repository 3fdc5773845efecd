// The bar chart behind records/BarChart.h, on Qt Charts: a module of its own, loaded when the first chart is made.

#include "records/BarChart.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QValueAxis>
#include <algorithm>

namespace {

class ChartsBarChart : public BarChart
{
public:
    explicit ChartsBarChart(QWidget* parent) : chart_(new QChart), view_(new QChartView(chart_, parent))
    {
        chart_->legend()->hide();
        chart_->setMargins(QMargins(2, 2, 2, 2));
        chart_->setBackgroundRoundness(0);
        view_->setObjectName(QStringLiteral("GroupChart"));
        view_->setRenderHint(QPainter::Antialiasing);
        view_->setFocusPolicy(Qt::NoFocus);
    }

    QWidget* Widget() override { return view_; }

    void Show(const Bars& bars, const QFont& font) override
    {
        chart_->removeAllSeries();
        for (QAbstractAxis* axis : chart_->axes())
            chart_->removeAxis(axis);
        auto* set = new QBarSet(QStringLiteral("筆數"));
        set->setColor(QColor(0, 0, 128));
        set->setLabelColor(Qt::black);
        set->setLabelFont(font);
        QStringList categories;
        int highest = 0;
        // A horizontal bar chart lists its categories from the bottom up: the first bar goes last.
        for (auto bar = bars.crbegin(); bar != bars.crend(); ++bar) {
            categories << bar->first;
            *set << bar->second;
            highest = std::max(highest, bar->second);
        }
        // Bars across, so that every name stays readable beside its bar.
        auto* series = new QHorizontalBarSeries;
        series->append(set);
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        chart_->addSeries(series);

        auto* names = new QBarCategoryAxis;
        names->append(categories);
        names->setLabelsFont(font);
        names->setTruncateLabels(false);
        auto* counts = new QValueAxis;
        counts->setRange(0, std::max(4.0, highest * 1.15));
        counts->applyNiceNumbers();
        counts->setLabelFormat(QStringLiteral("%d"));
        counts->setLabelsFont(font);
        chart_->addAxis(names, Qt::AlignLeft);
        chart_->addAxis(counts, Qt::AlignBottom);
        series->attachAxis(names);
        series->attachAxis(counts);
    }

    Bars Shown() const override
    {
        Bars bars;
        for (QAbstractSeries* series : chart_->series()) {
            auto* bar = qobject_cast<QAbstractBarSeries*>(series);
            if (!bar || bar->barSets().isEmpty())
                continue;
            const QBarSet* set = bar->barSets().first();
            const auto axes = bar->attachedAxes();
            for (QAbstractAxis* axis : axes) {
                if (auto* categories = qobject_cast<QBarCategoryAxis*>(axis)) {
                    for (int i = set->count() - 1; i >= 0; --i) // top to bottom
                        bars.append({categories->at(i), static_cast<int>(set->at(i))});
                }
            }
        }
        return bars;
    }

private:
    QChart* chart_;    // owned by the view
    QChartView* view_; // owned by its parent widget
};

} // namespace

extern "C" Q_DECL_EXPORT BarChart* KelvoMakeBarChart(QWidget* parent)
{
    return new ChartsBarChart(parent);
}
