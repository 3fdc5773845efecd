#pragma once

#include "operations/CsvImport.h"
#include "records/ToolSupport.h"

#include <QWizard>

class Connection;
class Dialogs;
class FileChooser;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTableWidget;
class WizardPage;

// 匯入名冊: a CSV file's rows into the register, in five pages: the file, what was read, the check, the import,
// the result. It calls the same operation as kelvo-admin import, on the record window's connection.
class ImportWizard : public QWizard
{
    Q_OBJECT

public:
    ImportWizard(Connection& connection, Dialogs& dialogs, FileChooser& files, QWidget* parent = nullptr);
    ~ImportWizard() override;

    // True once the rows are stored.
    bool Imported() const { return imported_; }

    enum PageId { FilePage, ReadPage, CheckPage, ImportPage, ResultPage };

Q_SIGNALS:
    // Each time the running import lets the window repaint.
    void Pumped(qint64 done, qint64 total);

public:
    void reject() override;

private:
    void buildFilePage();
    void buildReadPage();
    void buildCheckPage();
    void buildImportPage();
    void buildResultPage();
    bool readFile();
    void showPreview();
    void check();
    void runImport();

    Connection& connection_;
    Dialogs& dialogs_;
    FileChooser& files_;
    CsvImport::Source source_;
    bool workbook_ = false;
    QList<CsvImport::Problem> problems_;
    QList<CsvImport::Problem> warnings_; // values that may not be what was meant: the clerk is asked
    qint64 problemCount_ = 0;            // all of them; the lists hold the first
    qint64 warningCount_ = 0;
    bool checked_ = false;
    bool imported_ = false;
    qint64 rows_ = 0;
    qint64 updates_ = 0;

    QLineEdit* path_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QComboBox* separator_ = nullptr;
    QTableWidget* preview_ = nullptr;
    QCheckBox* update_ = nullptr;
    QLabel* summary_ = nullptr;
    QPlainTextEdit* problemList_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QProgressBar* readBar_ = nullptr;
    QLabel* result_ = nullptr;
    WizardPage* pages_[5] = {};
    ProgressPump pump_{nullptr};
    ProgressPump readPump_{nullptr};
};
