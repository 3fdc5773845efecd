#pragma once

#include "operations/Operation.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>

class Connection;
class Dialogs;
class TForm2;

class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ToolSupport {

// A label, the edit box it is the buddy of, and "瀏覽…", on one row of a grid.
struct PathRow
{
    QLabel* label;
    QLineEdit* edit;
    QPushButton* browse;
};
PathRow AddPathRow(QGridLayout* grid, int row, const QString& label);

// Whether a change is pending in the record window, said to the clerk: nothing typed is lost, or written behind
// the clerk's back, by a command that reads or replaces the register.
bool RefusedWhileEditing(TForm2& form, Dialogs& dialogs);

// "名冊-20261217.csv": a name with today's date.
QString Dated(const QString& stem, const QString& suffix);

// Runs `work` on a thread of its own, so that neither a large file nor the disk stalls the window; the window
// follows the work's progress through `follow`, called at once and then every 15 ms, which stops the work by
// returning false. Rethrows what `work` threw.
void RunOffThread(const std::function<void(const Operation::Progress&)>& work, const Operation::Progress& follow);

// The same over a connection of its own to the register, so that neither the engine
// nor the disk stalls the window.
void RunOnWorker(const std::function<void(Connection&, const Operation::Progress&)>& work,
                 const Operation::Progress& follow);

} // namespace ToolSupport

// An operation's progress on a bar. Its callback lets the window repaint and 取消 answer by processing events, at
// most every 20 ms so that the pumping costs the work next to nothing. The short operations (export, backup, photo
// export) run on the window's own connection with it; the long writes run through RunOnWorker, whose check or
// commit gives no progress to pump on.
class ProgressPump
{
public:
    explicit ProgressPump(QProgressBar* bar) : bar_(bar) {}

    Operation::Progress Callback();
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }
    bool Running() const { return running_; }

    // Marks the pump running for the life of one operation.
    class Run
    {
    public:
        explicit Run(ProgressPump& pump) : pump_(pump)
        {
            pump_.running_ = true;
            pump_.cancelled_ = false;
        }
        ~Run() { pump_.running_ = false; }

    private:
        ProgressPump& pump_;
    };

private:
    QProgressBar* bar_;
    QElapsedTimer since_;
    bool cancelled_ = false;
    bool running_ = false;
};
