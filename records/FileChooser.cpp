/*
 * Forwards each FileChooser call to the matching static QFileDialog function; its empty result on
 * cancel is the interface's own meaning.
 */
#include "records/FileChooser.h"

#include <QFileDialog>

QString QtFileChooser::OpenFile(QWidget* owner, const QString& caption, const QString& filter)
{
    // No starting folder, so the dialog chooses one.
    return QFileDialog::getOpenFileName(owner, caption, QString(), filter);
}

QString QtFileChooser::SaveFile(QWidget* owner, const QString& caption, const QString& proposed, const QString& filter)
{
    return QFileDialog::getSaveFileName(owner, caption, proposed, filter);
}

QString QtFileChooser::Folder(QWidget* owner, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner, caption, start);
}
