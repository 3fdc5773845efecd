/*
 * Provides helpers shared by the tool dialogs: a path row for a grid, a refusal while the record
 * window is editing, dated file names, and running work off the window's thread. RunOffThread
 * starts a std::thread and spins a local event loop whose 15 ms timer passes the worker's latest
 * progress to `follow`, then joins the thread and rethrows its exception. ProgressPump turns
 * progress calls into throttled bar updates and event processing.
 */
#include "records/ToolSupport.h"

#include "dataset/Connection.h"
#include "desktop/Dialogs.h"
#include "records/Unit2.h"
#include "schema/Store.h"

#include <QCoreApplication>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

namespace ToolSupport {

PathRow AddPathRow(QGridLayout* grid, int row, const QString& label)
{
    // The widgets are created without a parent; adding them to the grid gives them one.
    PathRow path{new QLabel(label), new QLineEdit, new QPushButton(QStringLiteral("瀏覽…"))};
    path.label->setBuddy(path.edit);
    path.edit->setMinimumWidth(320);
    grid->addWidget(path.label, row, 0);
    grid->addWidget(path.edit, row, 1);
    grid->addWidget(path.browse, row, 2);
    return path;
}

bool RefusedWhileEditing(TForm2& form, Dialogs& dialogs)
{
    if (!form.ADOTable1.Editing())
        return false;
    dialogs.ShowMessage(QStringLiteral("請先儲存或取消目前的資料"));
    return true;
}

QString Dated(const QString& stem, const QString& suffix)
{
    // Dated("名冊", ".csv") gives "名冊-" followed by today as yyyyMMdd and then ".csv".
    return stem + QLatin1Char('-') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + suffix;
}

void RunOnWorker(const std::function<void(Connection&, const Operation::Progress&)>& work,
                 const Operation::Progress& follow)
{
    RunOffThread(
        [&](const Operation::Progress& progress) {
            // The connection is created, opened and destroyed on the worker thread, inside this
            // lambda.
            Connection connection(QStringLiteral("worker"));
            Store::UseRegister(connection);
            connection.Open();
            work(connection, progress);
        },
        follow);
}

void RunOffThread(const std::function<void(const Operation::Progress&)>& work, const Operation::Progress& follow)
{
    // State shared by both threads: the progress values and flags are atomics. failure is written
    // by the worker and read only after join.
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    // follow runs once before the thread starts; if it returns false, the worker's first progress
    // call already returns false.
    std::atomic<bool> stop{!follow(0, 0)};
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            // The worker's progress callback only stores the values and reports the stop flag; it
            // never touches a widget.
            work([&](qint64 d, qint64 t) {
                done = d;
                total = t;
                return !stop;
            });
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });
    QEventLoop loop;
    QTimer poll;
    // Runs on the window's thread; follow always sees the latest values. The loop quits on the
    // first tick after the worker has finished.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!follow(done, total))
            stop = true;
        if (finished)
            loop.quit();
    });
    poll.start(15);
    loop.exec();
    // The join comes before this frame ends, because the worker refers to its locals by reference.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ToolSupport

Operation::Progress ProgressPump::Callback()
{
    since_.start();
    return [this](qint64 done, qint64 total) {
        // since_ starts in Callback, so the first update comes at least 20 ms after the operation
        // began.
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
