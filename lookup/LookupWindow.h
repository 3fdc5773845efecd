#pragma once

#include "dataset/Connection.h"
#include "schema/RecordLookup.h"

#include <QDialog>
#include <QImage>
#include <vector>

class Dialogs;
class QLabel;
class QLineEdit;
class QListWidget;

// A photo drawn whole in its box: scaled to fit, never stretched.
class PhotoView : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoView(Dialogs& dialogs, QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Dialogs& dialogs_;
    QImage image_;
};

// The gate desk's window, 查詢: one input line, and the record it finds in large type. It only ever reads.
class LookupWindow : public QDialog
{
    Q_OBJECT

public:
    explicit LookupWindow(Dialogs& dialogs, QWidget* parent = nullptr);
    ~LookupWindow() override;

    // Looks up the input line's text, then selects it so that the next scan replaces it.
    void LookUp();

    QLineEdit* const Input;
    QLabel* const Status;
    QListWidget* const Matches; // shown only when several records match
    QWidget* const Details;     // the record's fields and photo, hidden while none is shown
    QLabel* const Plate;
    QLabel* const Permit;
    QLabel* const Name;
    QLabel* const Group;
    QLabel* const Student;
    QLabel* const Validity;
    PhotoView* const Photo;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openRegister();
    void clearResult();
    void showRecord(int index);

    Dialogs& dialogs_;
    // The register, opened at the first lookup.
    Connection register_{QStringLiteral("LookupConnection")};
    QString validity_;
    std::vector<GateRecord> found_;
};
