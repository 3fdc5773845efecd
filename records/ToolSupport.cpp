#include "records/ToolSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace ToolSupport {

PathRow AddPathRow(QGridLayout* grid, int row, const QString& label)
{
    PathRow path{new QLabel(label), new QLineEdit, new QPushButton(QStringLiteral("瀏覽…"))};
    path.label->setBuddy(path.edit);
    path.edit->setMinimumWidth(320);
    grid->addWidget(path.label, row, 0);
    grid->addWidget(path.edit, row, 1);
    grid->addWidget(path.browse, row, 2);
    return path;
}

QString Dated(const QString& stem, const QString& suffix)
{
    return stem + QLatin1Char('-') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + suffix;
}

} // namespace ToolSupport

Operation::Progress ProgressPump::Callback()
{
    since_.start();
    return [this](qint64 done, qint64 total) {
        if (since_.elapsed() >= 20) {
            if (bar_) {
                // A whole of 0 is not known beforehand: the bar runs without an end.
                bar_->setMaximum(total > 0 ? int(qMin<qint64>(total, INT_MAX)) : 0);
                bar_->setValue(total > 0 ? int(qMin(done, total)) : 0);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            since_.restart();
        }
        return !cancelled_;
    };
}
