#pragma once

#include "dataset/DataSource.h"

#include <QFrame>
#include <QImage>
#include <functional>

class Dialogs;
class Field;

// A picture box bound to a blob field. It shows the picture at its own size, centred and clipped; paste and
// cut change it after an automatic edit; copy needs none; Esc restores the stored picture.
class DBImage : public QFrame, public DataLink
{
    Q_OBJECT

public:
    using Decoder = std::function<QImage(const QByteArray&)>; // throws when the content is no picture
    using Encoder = std::function<QByteArray(const QImage&)>;

    explicit DBImage(QWidget* parent = nullptr);
    ~DBImage() override;

    void Bind(DataSource& source, Dialogs& dialogs, Decoder decode, Encoder encode);
    const QImage& Picture() const { return picture_; }
    bool Modified() const { return modified_; }

    void RecordChanged(const Field* field) override;
    void UpdateData() override;

    void PasteFromClipboard();
    void CutToClipboard();
    void CopyToClipboard() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool canModify();
    void load();

    Dialogs* dialogs_ = nullptr;
    Field* field_ = nullptr;
    Decoder decode_;
    Encoder encode_;
    QImage picture_;
    bool modified_ = false;
};
