#pragma once

#include "records/FileChooser.h"

#include <QStringList>
#include <QTest>

// A FileChooser that answers from a queue and records each caption; a dialog with no answer queued fails the
// running test and is cancelled.
class ScriptedFileChooser : public FileChooser
{
public:
    void Choose(const QString& path) { answers_.append(path); }
    const QStringList& Captions() const { return captions_; }

    QString OpenFile(QWidget*, const QString& caption, const QString&) override { return next(caption); }
    QString SaveFile(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        return next(caption);
    }
    QString Folder(QWidget*, const QString& caption, const QString&) override { return next(caption); }

private:
    QString next(const QString& caption)
    {
        captions_.append(caption);
        if (answers_.isEmpty()) {
            QTest::qFail(qPrintable(QStringLiteral("unexpected file dialog: ") + caption), __FILE__, __LINE__);
            return {};
        }
        return answers_.takeFirst();
    }

    QStringList answers_;
    QStringList captions_;
};
