// 匯入相片 and 匯出相片: the photos windows, over the same operations as kelvo-admin photos.
#include "records/ToolWindows.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "desktop/Dialogs.h"
#include "operations/PhotoExport.h"
#include "operations/PhotoImport.h"
#include "records/Wording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace {

// Both photo windows name their files by one of the same key fields, PhotoImport::KeyFields(), in
// a box spanning columns 1 and 2 of `row` beside its label; the box is returned so the caller can
// read the chosen field.
QComboBox* addFieldRow(QGridLayout* grid, int row)
{
    auto* label = new QLabel(QStringLiteral("檔名欄位"));
    auto* box = new QComboBox;
    box->addItems(PhotoImport::KeyFields());
    label->setBuddy(box);
    grid->addWidget(label, row, 0);
    grid->addWidget(box, row, 1, 1, 2);
    return box;
}

// Import is two presses of one button: the first checks and lists what would happen, and a second
// press with nothing changed imports that very plan. planned_ says which step is next, and the
// button's text follows it.
class PhotoImportWindow : public ToolDialog
{
public:
    PhotoImportWindow(const ToolContext& context, std::function<void()> imported, QWidget* parent)
        : ToolDialog(QStringLiteral("匯入相片"), context, parent), imported_(std::move(imported))
    {
        folder_ = AddFolderRow(0).edit;
        field_ = addFieldRow(Grid(), 1);
        replace_ = new QCheckBox(QStringLiteral("取代已有的相片"));
        Grid()->addWidget(replace_, 2, 1, 1, 2);
        auto* label = new QLabel(QStringLiteral("檢查結果"));
        findings_ = new QPlainTextEdit;
        findings_->setReadOnly(true);
        label->setBuddy(findings_);
        Grid()->addWidget(label, 3, 0, Qt::AlignTop);
        Grid()->addWidget(findings_, 3, 1, 1, 2);
        ok_->setText(QStringLiteral("檢查"));
        // Any change of what to import asks for a new check before anything is written.
        const auto again = [this] {
            // The old plan_ is left in place but can never be imported, since Accept imports only
            // while planned_ is true.
            planned_ = false;
            ok_->setText(QStringLiteral("檢查"));
        };
        connect(folder_, &QLineEdit::textChanged, this, again);
        connect(field_, &QComboBox::currentIndexChanged, this, again);
        connect(replace_, &QCheckBox::toggled, this, again);
    }

private:
    void Accept() override
    {
        if (planned_)
            import();
        else
            plan();
    }

    // Builds plan_ from the folder's files and the register, then lists the outcome in the
    // findings box. On a stop or an error it returns with planned_ still false, so the next press
    // checks again; a stop says nothing to the clerk.
    void plan()
    {
        const QString folder = folder_->text().trimmed();
        if (folder.isEmpty()) {
            context_.dialogs.ShowMessage(QStringLiteral("請輸入資料夾"));
            return;
        }
        {
            // The busy state ends with this block, before the findings are written or a message is
            // shown, and as a scope it also ends if an uncaught exception leaves the block.
            const BusyScope busy(this);
            // The settings are read here, on the window's thread; the worker lambda reaches them
            // only through its reference capture of these locals.
            const QString field = field_->currentText();
            const bool replace = replace_->isChecked();
            try {
                // On a thread of its own: reading a large register and folder gives no progress to pump on. Only
                // each picture's header is read here; the import reads them whole.
                ToolSupport::RunOnWorker(
                    [&](Connection& connection, const Operation::Progress& progress) {
                        // If reading the headers fails or is stopped, plan_ already holds the new
                        // plan but planned_ stays false, so it is rebuilt before it can be
                        // imported.
                        plan_ = PhotoImport::MakePlan(connection, folder, PhotoImport::Files(folder), field, replace);
                        PhotoImport::ReadHeaders(plan_, progress);
                    },
                    Progress());
            } catch (const Operation::Stopped&) {
                return;
            } catch (const PhotoImport::Error& e) {
                context_.dialogs.ShowError(Wording::PhotoImportFailure(e));
                return;
            } catch (const DatabaseError& e) {
                context_.dialogs.ShowError(QStringLiteral("無法讀取名冊：%1").arg(e.Text()));
                return;
            }
        }
        // Every file of the folder, each by name when it will not give a photo.
        QStringList lines{QStringLiteral("共 %1 個檔案：%2 個會匯入，%3 個不會匯入：")
                              .arg(plan_.files.size())
                              .arg(qsizetype(plan_.matches.size()))
                              .arg(qsizetype(plan_.findings.size()))};
        // For example, 10 files with 7 matches and 3 findings give the count line followed by
        // those 3 findings, one per line.
        for (const PhotoImport::Finding& finding : plan_.findings)
            lines.append(Wording::PhotoImportFinding(finding));
        findings_->setPlainText(lines.join(u'\n'));
        // Only a complete check arms the import.
        planned_ = true;
        ok_->setText(QStringLiteral("匯入"));
    }

    // Imports plan_ in one transaction on a worker. imported_ is called after every attempt,
    // stopped, failed or done. A failure keeps the window open with planned_ still true, so
    // pressing again retries the same plan; a stop or a success closes the window with accept().
    void import()
    {
        PhotoImport::Result result;
        QString failure;
        bool stopped = false;
        {
            const BusyScope busy(this);
            try {
                result = importOnWorker();
            } catch (const Operation::Stopped&) {
                stopped = true;
            } catch (const PhotoImport::Error& e) {
                failure = Wording::PhotoImportFailure(e);
            } catch (const DatabaseError& e) {
                failure = QStringLiteral("無法寫入名冊：%1").arg(e.Text());
            }
        }
        imported_();
        if (stopped) {
            // One transaction: a stop keeps none of the photos read before it.
            context_.dialogs.ShowMessage(QStringLiteral("已取消匯入相片，沒有存入任何相片"));
        } else if (!failure.isEmpty()) {
            context_.dialogs.ShowError(failure);
            return;
        } else {
            context_.dialogs.ShowMessage(notImported(result));
        }
        accept();
    }

    // The result, naming the files that gave no photo: the first ones, with how many more there are.
    static QString notImported(const PhotoImport::Result& result)
    {
        constexpr qsizetype shown = 20;
        const qsizetype left = qsizetype(result.findings.size());
        QString text = QStringLiteral("已匯入 %1 張相片，%2 個檔案沒有匯入").arg(result.imported).arg(left);
        // With no finding the count sentence stands alone, without the colon.
        if (!left)
            return text;
        QStringList lines{text + QStringLiteral("：")};
        for (qsizetype i = 0; i < std::min(left, shown); ++i)
            lines.append(Wording::PhotoImportFinding(result.findings[size_t(i)]));
        // For example, 25 findings show 20 lines and then ……另有 5 個.
        if (left > shown)
            lines.append(QStringLiteral("……另有 %1 個").arg(left - shown));
        return lines.join(u'\n');
    }

    // On a thread of its own: the batches' commits wait on the disk, which would stall the window.
    PhotoImport::Result importOnWorker()
    {
        PhotoImport::Result result;
        ToolSupport::RunOnWorker(
            [&](Connection& connection, const Operation::Progress& progress) {
                // result is written by the worker through the reference capture and returned only
                // after RunOnWorker has returned.
                result = PhotoImport::Import(connection, plan_, progress);
            },
            Progress());
        return result;
    }

    // Pairs Busy(true) with Busy(false) over a scope, so the window leaves its busy state on every
    // way out of the block.
    class BusyScope
    {
    public:
        explicit BusyScope(PhotoImportWindow* window) : window_(window) { window_->Busy(true); }
        ~BusyScope() { window_->Busy(false); }

    private:
        PhotoImportWindow* window_;
    };

    std::function<void()> imported_;
    QLineEdit* folder_;
    QComboBox* field_;
    QCheckBox* replace_;
    QPlainTextEdit* findings_;
    PhotoImport::Plan plan_;
    bool planned_ = false;
};

// Export is one press: the folder is checked and the photos are written at once. A failure keeps
// the window open so the settings can be changed; a stop or a success shows its message and closes
// the window.
class PhotoExportWindow : public ToolDialog
{
public:
    PhotoExportWindow(const ToolContext& context, QWidget* parent)
        : ToolDialog(QStringLiteral("匯出相片"), context, parent)
    {
        folder_ = AddFolderRow(0).edit;
        field_ = addFieldRow(Grid(), 1);
        auto* label = new QLabel(QStringLiteral("格式"));
        format_ = new QComboBox;
        // In the order of the formats offered: PNG, JPEG, BMP.
        format_->addItem(QStringLiteral("PNG"));
        format_->addItem(QStringLiteral("JPEG"));
        format_->addItem(QStringLiteral("BMP"));
        label->setBuddy(format_);
        Grid()->addWidget(label, 2, 0);
        Grid()->addWidget(format_, 2, 1, 1, 2);
        replace_ = new QCheckBox(QStringLiteral("取代已有的檔案"));
        Grid()->addWidget(replace_, 3, 1, 1, 2);
    }

private:
    void Accept() override
    {
        const QString folder = folder_->text().trimmed();
        if (folder.isEmpty()) {
            context_.dialogs.ShowMessage(QStringLiteral("請輸入資料夾"));
            return;
        }
        // Indexed by the format box's position, so this array and the addItem calls must stay in
        // the same order: index 1, JPEG, picks Format::Jpeg.
        static constexpr PhotoExport::Format formats[] = {PhotoExport::Format::Png, PhotoExport::Format::Jpeg,
                                                          PhotoExport::Format::Bitmap};
        PhotoExport::Result result;
        QString failure;
        bool stopped = false;
        // The export runs here on the window's thread, reporting through Progress(); Busy(false)
        // follows the catches, so it is reached after a caught error or stop as well.
        Busy(true);
        try {
            result = PhotoExport::Export(context_.connection, folder, field_->currentText(),
                                         formats[format_->currentIndex()], replace_->isChecked(), Progress());
        } catch (const Operation::Stopped&) {
            stopped = true;
        } catch (const PhotoExport::Error& e) {
            failure = Wording::PhotoExportFailure(e);
        } catch (const OutputFile::Error& e) {
            failure = Wording::OutputFailure(e);
        } catch (const DatabaseError& e) {
            failure = QStringLiteral("無法讀取名冊：%1").arg(e.Text());
        }
        Busy(false);
        if (stopped) {
            context_.dialogs.ShowMessage(QStringLiteral("已取消匯出相片"));
        } else if (!failure.isEmpty()) {
            context_.dialogs.ShowError(failure);
            return;
        } else {
            // The summary names the folder the result reports, then gives one line for each
            // finding.
            QStringList lines{QStringLiteral("已匯出 %1 張相片到 %2").arg(result.exported).arg(result.folder)};
            for (const PhotoExport::Finding& finding : result.findings)
                lines.append(Wording::PhotoExportFinding(finding));
            context_.dialogs.ShowMessage(lines.join(QStringLiteral("\n\r")));
        }
        accept();
    }

    QLineEdit* folder_;
    QComboBox* field_;
    QComboBox* format_;
    QCheckBox* replace_;
};

} // namespace

namespace ToolWindows {

// Each factory returns a new window that is not yet shown; with a parent, Qt's object tree deletes
// it along with that parent.
QDialog* PhotoImport(const ToolContext& context, std::function<void()> imported, QWidget* parent)
{
    return new PhotoImportWindow(context, std::move(imported), parent);
}
QDialog* PhotoExport(const ToolContext& context, QWidget* parent)
{
    return new PhotoExportWindow(context, parent);
}

} // namespace ToolWindows
