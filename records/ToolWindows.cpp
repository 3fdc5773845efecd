/*
 * Defines ToolDialog, the base of the tool windows: a grid of fields, a progress bar that stays
 * hidden until first used, and 確定/取消. Subclasses override Accept and wrap each operation in Busy,
 * passing Progress() to it. While a ProgressPump::Run exists, 確定 is ignored and reject only
 * requests a cancel. The export, print-settings, backup and restore windows build on it, and the
 * ToolWindows factories return them as new dialogs.
 */
#include "records/ToolWindows.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "operations/Backup.h"
#include "operations/BackupContents.h"
#include "operations/CsvExport.h"
#include "operations/OutputFile.h"
#include "operations/XlsxExport.h"
#include "records/FileChooser.h"
#include "records/Wording.h"
#include "schema/PrintSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ToolDialog::ToolDialog(const QString& title, const ToolContext& context, QWidget* parent)
    : QDialog(parent), context_(context), bar_(new QProgressBar), pump_(bar_), fields_(new QWidget)
{
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed; callers of the factories keep no ownership.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    grid_ = new QGridLayout(fields_);
    grid_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fields_);
    bar_->setValue(0);
    bar_->setVisible(false);
    layout->addWidget(bar_);
    auto* buttons = new QDialogButtonBox;
    ok_ = buttons->addButton(QStringLiteral("確定"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    layout->addWidget(buttons);
    // Ignored while an operation runs, so a second click cannot start a second one.
    connect(ok_, &QPushButton::clicked, this, Boundary::Guard(context_.dialogs, [this] {
                if (!pump_.Running())
                    Accept();
            }));
    connect(cancel, &QPushButton::clicked, this, Boundary::Guard(context_.dialogs, [this] { reject(); }));
}

// While an operation runs, 取消 or closing the dialog only sets the cancel flag; the dialog closes
// when a later click comes after the operation has ended.
void ToolDialog::reject()
{
    if (pump_.Running()) {
        pump_.Cancel();
        return;
    }
    QDialog::reject();
}

ToolSupport::PathRow ToolDialog::AddFolderRow(int row)
{
    const ToolSupport::PathRow path = ToolSupport::AddPathRow(grid_, row, QStringLiteral("資料夾"));
    // path is captured by value; its pointers stay valid while the grid owns the widgets.
    connect(path.browse, &QPushButton::clicked, this, Boundary::Guard(context_.dialogs, [this, path] {
                const QString chosen =
                    context_.files.Folder(this, QStringLiteral("選擇資料夾"), path.edit->text().trimmed());
                if (!chosen.isEmpty())
                    path.edit->setText(chosen);
            }));
    return path;
}

// Wraps the pump's callback: Pumped is emitted on every call, and the work is told to stop once
// the pump says so or a cancel has been recorded.
Operation::Progress ToolDialog::Progress()
{
    const Operation::Progress pumping = pump_.Callback();
    return [this, pumping](qint64 done, qint64 total) {
        const bool go = pumping(done, total);
        Q_EMIT Pumped(done, total);
        // Cancelled() is read again after Pumped, so a cancel from a slot connected to Pumped also
        // stops the work.
        return go && !pump_.Cancelled();
    };
}

// Creating the Run marks the pump running and clears any earlier cancel; resetting it marks the
// pump idle again.
void ToolDialog::Busy(bool busy)
{
    if (busy) {
        running_ = std::make_unique<ProgressPump::Run>(pump_);
        bar_->setValue(0);
    } else {
        running_.reset();
    }
    // The bar appears with the first operation and then stays visible.
    bar_->setVisible(busy || bar_->isVisible());
    fields_->setEnabled(!busy);
    ok_->setEnabled(!busy);
}

namespace {

// Busy for the life of one operation, whichever way it ends.
class BusyScope
{
public:
    explicit BusyScope(std::function<void(bool)> busy) : busy_(std::move(busy)) { busy_(true); }
    ~BusyScope() { busy_(false); }

private:
    std::function<void(bool)> busy_;
};

// Writes the register to an .xlsx or a CSV file. The format box and the file's extension follow
// each other, and full data is exported only when its box is ticked.
class ExportWindow : public ToolDialog
{
public:
    static inline const QString FullNote = QStringLiteral("匯出檔將包含完整身分證字號、住址與電話，請妥善保管。");

    ExportWindow(const ToolContext& context, QWidget* parent) : ToolDialog(QStringLiteral("匯出名冊"), context, parent)
    {
        const ToolSupport::PathRow row = ToolSupport::AddPathRow(Grid(), 0, QStringLiteral("檔案"));
        path_ = row.edit;
        // A workbook first: a spreadsheet opening a CSV file takes the leading zeros of 學號 and telephones away.
        path_->setText(QDir::home().filePath(ToolSupport::Dated(QStringLiteral("名冊"), QStringLiteral(".xlsx"))));
        connect(row.browse, &QPushButton::clicked, this, Boundary::Guard(context_.dialogs, [this] {
                    const QString chosen =
                        context_.files.SaveFile(this, QStringLiteral("匯出名冊"), path_->text(),
                                                workbook() ? QStringLiteral("Excel 活頁簿 (*.xlsx);;所有檔案 (*)")
                                                           : QStringLiteral("CSV 檔 (*.csv);;所有檔案 (*)"));
                    if (!chosen.isEmpty())
                        path_->setText(chosen);
                }));
        // Index 0 is the workbook and 1 is CSV; workbook() and both extension handlers depend on
        // that order.
        format_ = addChoice(1, QStringLiteral("格式"),
                            {QStringLiteral("Excel 活頁簿 (.xlsx)，每一格都是文字"), QStringLiteral("CSV")});
        // The index is cast to Csv::Encoding, which ties this list's order to that enum's values.
        encoding_ = addChoice(
            2, QStringLiteral("編碼"),
            {QStringLiteral("UTF-8（含位元組順序記號）"), QStringLiteral("Big5"), QStringLiteral("Big5-HKSCS")});
        // Disabled at first because the workbook is the initial format; only CSV uses an encoding.
        encoding_->setEnabled(false);
        zeros_ = new QLabel(QStringLiteral("注意：CSV 檔用 Calc 或 Excel 開啟時，學號和電話開頭的 0 會不見；"
                                           "Excel 活頁簿 (.xlsx) 會保留"));
        zeros_->setWordWrap(true);
        zeros_->setVisible(false);
        Grid()->addWidget(zeros_, 3, 1, 1, 2);
        // Masked by default: a whole identity number leaves the register only when asked for, and the clerk is told
        // what the file then holds.
        full_ = new QCheckBox(QStringLiteral("完整資料"));
        full_->setObjectName(QStringLiteral("FullExport"));
        Grid()->addWidget(full_, 4, 1, 1, 2);
        fullNote_ = new QLabel(FullNote);
        fullNote_->setWordWrap(true);
        fullNote_->setVisible(false);
        Grid()->addWidget(fullNote_, 5, 1, 1, 2);
        connect(full_, &QCheckBox::toggled, this, [this](bool on) {
            fullNote_->setVisible(on);
            adjustSize();
        });
        // The format follows a name typed or chosen with the other's extension: a workbook never gets a .csv name.
        connect(path_, &QLineEdit::textChanged, this, [this](const QString& path) {
            // Changing the index triggers the rename below; since the name already has the
            // matching extension, the rename does nothing, and the two handlers do not keep
            // calling each other.
            if (workbook() && path.trimmed().endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
                format_->setCurrentIndex(1);
            else if (!workbook() && path.trimmed().endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
                format_->setCurrentIndex(0);
        });
        connect(format_, &QComboBox::currentIndexChanged, this, Boundary::Guard(context_.dialogs, [this] {
                    encoding_->setEnabled(!workbook());
                    zeros_->setVisible(!workbook());
                    adjustSize(); // room for the note, or none
                    // The file's name follows the format it is written in.
                    const QString path = path_->text();
                    const QString from = workbook() ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
                    // Only the other format's extension is replaced, and a name with neither is
                    // left alone: "名冊.csv" becomes "名冊.xlsx" when the workbook is chosen.
                    if (path.endsWith(from, Qt::CaseInsensitive))
                        path_->setText(path.chopped(from.size()) +
                                       (workbook() ? QStringLiteral(".xlsx") : QStringLiteral(".csv")));
                }));
    }

private:
    QComboBox* addChoice(int row, const QString& caption, const QStringList& items)
    {
        auto* label = new QLabel(caption);
        auto* box = new QComboBox;
        box->addItems(items);
        label->setBuddy(box);
        Grid()->addWidget(label, row, 0);
        Grid()->addWidget(box, row, 1, 1, 2);
        return box;
    }

    bool workbook() const { return format_->currentIndex() == 0; }

    // A stop and a success both close the dialog after their message; a failure keeps it open so
    // the path or format can be changed.
    void Accept() override
    {
        const QString path = path_->text().trimmed();
        if (path.isEmpty()) {
            context_.dialogs.ShowMessage(QStringLiteral("請輸入檔案名稱"));
            return;
        }
        qint64 records = 0;
        QString failure;
        bool stopped = false;
        {
            const BusyScope busy([this](bool on) { Busy(on); });
            try {
                // Both writers read through the window's own connection and get the same Progress
                // callback and full-data flag.
                if (workbook())
                    records = XlsxExport::Write(context_.connection, path, Progress(), full_->isChecked());
                else
                    records = writeCsv(path);
            } catch (const OutputFile::Error& e) {
                failure = Wording::OutputFailure(e);
            } catch (const Operation::Stopped&) {
                stopped = true;
            } catch (const CsvExport::Error& e) {
                failure = Wording::ExportFault(e, static_cast<Csv::Encoding>(encoding_->currentIndex()));
            } catch (const XlsxExport::Error& e) {
                failure = Wording::WorkbookFault(e);
            } catch (const DatabaseError& e) {
                failure = QStringLiteral("無法讀取名冊：%1").arg(e.Text());
            }
        }
        if (stopped) {
            context_.dialogs.ShowMessage(QStringLiteral("已取消匯出，沒有寫入檔案"));
        } else if (!failure.isEmpty()) {
            context_.dialogs.ShowError(failure);
            return;
        } else {
            context_.dialogs.ShowMessage(QStringLiteral("已匯出 %1 筆到 %2").arg(records).arg(path));
        }
        accept();
    }

    // Written beside the file and renamed over it, so that a stop or a failure leaves no part of a file.
    qint64 writeCsv(const QString& path)
    {
        return CsvExport::WriteFile(context_.connection, path, static_cast<Csv::Encoding>(encoding_->currentIndex()),
                                    Progress(), full_->isChecked());
    }

    QLineEdit* path_;
    QComboBox* format_;
    QComboBox* encoding_;
    QLabel* zeros_;
    QCheckBox* full_;
    QLabel* fullNote_;
};

class PrintSettingsWindow : public ToolDialog
{
public:
    // The connection is opened before the boxes are filled, since each box reads its stored value.
    PrintSettingsWindow(const ToolContext& context, QWidget* parent)
        : ToolDialog(QStringLiteral("列印設定"), context, parent)
    {
        context_.connection.Open();
        const auto add = [this](int row, const QString& label, const QString& key) {
            auto* caption = new QLabel(label);
            auto* edit = new QLineEdit(PrintSettings::Value(context_.connection, key));
            edit->setMinimumWidth(320);
            caption->setBuddy(edit);
            Grid()->addWidget(caption, row, 0);
            Grid()->addWidget(edit, row, 1);
            return edit;
        };
        school_ = add(0, QStringLiteral("學校名稱"), PrintSettings::School);
        validity_ = add(1, QStringLiteral("有效期限"), PrintSettings::Validity);
    }

private:
    void Accept() override
    {
        // An empty box unsets its line, which then is left out of the documents.
        const std::pair<QString, QLineEdit*> settings[] = {{PrintSettings::School, school_},
                                                           {PrintSettings::Validity, validity_}};
        try {
            for (const auto& [key, edit] : settings) {
                // Each key is set or unset in array order; an empty box unsets its key instead of
                // storing an empty text.
                const QString value = edit->text().trimmed();
                if (value.isEmpty())
                    PrintSettings::Unset(context_.connection, key);
                else
                    PrintSettings::Set(context_.connection, key, value);
            }
        } catch (const DatabaseError& e) {
            // The dialog stays open after the error, with the boxes as typed.
            context_.dialogs.ShowError(QStringLiteral("無法儲存列印設定：%1").arg(e.Text()));
            return;
        }
        accept();
    }

    QLineEdit* school_;
    QLineEdit* validity_;
};

class BackupWindow : public ToolDialog
{
public:
    BackupWindow(const ToolContext& context, QWidget* parent) : ToolDialog(QStringLiteral("備份"), context, parent)
    {
        folder_ = AddFolderRow(0).edit;
    }

private:
    // Requires a folder, runs Backup::Make under Busy, and closes the dialog after a stop or a
    // success; a failure keeps it open.
    void Accept() override
    {
        const QString parent = folder_->text().trimmed();
        if (parent.isEmpty()) {
            context_.dialogs.ShowMessage(QStringLiteral("請輸入資料夾"));
            return;
        }
        QString made;
        QString failure;
        bool stopped = false;
        {
            const BusyScope busy([this](bool on) { Busy(on); });
            try {
                // Backup::Make returns the folder it made, named in the success message.
                made = Backup::Make(parent, Progress());
            } catch (const Operation::Stopped&) {
                stopped = true;
            } catch (const Backup::Error& e) {
                failure = Wording::BackupFailure(e) + QStringLiteral("，沒有備份");
            } catch (const OutputFile::Error& e) {
                failure = Wording::OutputFailure(e) + QStringLiteral("，沒有備份");
            }
        }
        if (!failure.isEmpty()) {
            context_.dialogs.ShowError(failure);
            return;
        }
        context_.dialogs.ShowMessage(stopped ? QStringLiteral("已取消備份，沒有留下備份資料夾")
                                             : QStringLiteral("已備份到 %1").arg(made));
        accept();
    }

    QLineEdit* folder_;
};

class RestoreWindow : public ToolDialog
{
public:
    RestoreWindow(const ToolContext& context, std::function<void(const QString&)> restore, QWidget* parent)
        : ToolDialog(QStringLiteral("還原"), context, parent), restore_(std::move(restore))
    {
        folder_ = AddFolderRow(0).edit;
        contents_ = new QLabel;
        Grid()->addWidget(contents_, 1, 0, 1, 3);
        connect(folder_, &QLineEdit::textChanged, this, [this] { describe(); });
        describe();
    }

private:
    // Runs on every change of the text. The backup is read only when the folder exists; a negative
    // count is shown as unreadable.
    void describe()
    {
        const QString folder = folder_->text().trimmed();
        if (folder.isEmpty() || !QDir(folder).exists()) {
            contents_->setText(QStringLiteral("請選擇備份資料夾"));
            return;
        }
        const BackupContents::Contents contents = BackupContents::Read(folder);
        const auto number = [](qint64 n) { return n < 0 ? QStringLiteral("（無法讀取）") : QString::number(n); };
        contents_->setText(QStringLiteral("備份時間：%1\n名冊：%2 筆\n帳號：%3 個")
                               .arg(contents.made.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")),
                                    number(contents.records), number(contents.accounts)));
    }

    // Asks for confirmation first, then calls restore_ with the folder. Only Backup::Error is
    // handled here, and it keeps the dialog open; any other exception leaves this method.
    void Accept() override
    {
        const QString folder = folder_->text().trimmed();
        if (folder.isEmpty()) {
            context_.dialogs.ShowMessage(QStringLiteral("請輸入資料夾"));
            return;
        }
        if (!context_.dialogs.Confirm(QStringLiteral("還原會取代目前的名冊與帳號，確定要還原嗎？")))
            return;
        try {
            restore_(folder);
        } catch (const Backup::Error& e) {
            context_.dialogs.ShowError(Wording::BackupFailure(e) + QStringLiteral("；名冊與帳號沒有變動"));
            return;
        }
        accept();
    }

    std::function<void(const QString&)> restore_;
    QLineEdit* folder_;
    QLabel* contents_;
};

} // namespace

namespace ToolWindows {

// Each factory returns a new dialog without showing it.
QDialog* Export(const ToolContext& context, QWidget* parent)
{
    return new ExportWindow(context, parent);
}
QDialog* PrintSettings(const ToolContext& context, QWidget* parent)
{
    return new PrintSettingsWindow(context, parent);
}
QDialog* Backup(const ToolContext& context, QWidget* parent)
{
    return new BackupWindow(context, parent);
}
QDialog* Restore(const ToolContext& context, std::function<void(const QString&)> restore, QWidget* parent)
{
    return new RestoreWindow(context, std::move(restore), parent);
}

} // namespace ToolWindows
