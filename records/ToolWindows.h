#pragma once

#include "records/ToolSupport.h"

#include <QDialog>
#include <functional>

class Connection;
class Dialogs;
class FileChooser;
class QDialogButtonBox;
class QGridLayout;
class QProgressBar;
class QPushButton;

// What the clerk's windows work with: the record window's connection, its message boxes and its file dialogs.
struct ToolContext
{
    Connection& connection;
    Dialogs& dialogs;
    FileChooser& files;
};

// A clerk's window: its fields in a grid, a progress bar, then 確定 and 取消. 確定 runs Accept() through the error
// boundary; 取消 closes the window, or stops the operation under way.
class ToolDialog : public QDialog
{
    Q_OBJECT

public:
    ToolDialog(const QString& title, const ToolContext& context, QWidget* parent);
    void reject() override;

Q_SIGNALS:
    // Each time a running operation lets the window repaint.
    void Pumped(qint64 done, qint64 total);

protected:
    virtual void Accept() = 0;
    // The field rows, with ToolSupport::AddPathRow or widgets of their own.
    QGridLayout* Grid() const { return grid_; }
    ToolSupport::PathRow AddFolderRow(int row);
    // The operation's progress on the bar; the window's fields are disabled meanwhile.
    Operation::Progress Progress();
    void Busy(bool busy);
    bool Stopping() const { return pump_.Cancelled(); }

    ToolContext context_;
    QPushButton* ok_;
    QProgressBar* bar_;
    ProgressPump pump_;

private:
    QGridLayout* grid_;
    QWidget* fields_;
    std::unique_ptr<ProgressPump::Run> running_;
};

namespace ToolWindows {

QDialog* Export(const ToolContext& context, QWidget* parent);
QDialog* PrintSettings(const ToolContext& context, QWidget* parent);
QDialog* Backup(const ToolContext& context, QWidget* parent);
// `restore` lets go of the register, restores the folder and reopens it; it throws as Backup::Restore does.
QDialog* Restore(const ToolContext& context, std::function<void(const QString&)> restore, QWidget* parent);
// `imported` shows the register as stored.
QDialog* PhotoImport(const ToolContext& context, std::function<void()> imported, QWidget* parent);
QDialog* PhotoExport(const ToolContext& context, QWidget* parent);

} // namespace ToolWindows
