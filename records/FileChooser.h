#pragma once

#include <QString>

class QWidget;

// Every file and folder dialog of the clerk's windows goes through one of these, so that tests can script the
// choices. An empty result: the user cancelled.
class FileChooser
{
public:
    virtual ~FileChooser() = default;

    virtual QString OpenFile(QWidget* owner, const QString& caption, const QString& filter) = 0;
    virtual QString SaveFile(QWidget* owner, const QString& caption, const QString& proposed,
                             const QString& filter) = 0;
    virtual QString Folder(QWidget* owner, const QString& caption, const QString& start) = 0;
};

// Qt's own dialogs.
class QtFileChooser : public FileChooser
{
public:
    QString OpenFile(QWidget* owner, const QString& caption, const QString& filter) override;
    QString SaveFile(QWidget* owner, const QString& caption, const QString& proposed, const QString& filter) override;
    QString Folder(QWidget* owner, const QString& caption, const QString& start) override;
};
