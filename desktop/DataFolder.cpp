/*
 * Builds every file path from one folder, "password" on the user's desktop; each accessor joins
 * its fixed file name to Path().
 */
#include "desktop/DataFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace DataFolder {

QString Path()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // If Qt knows no desktop location, the home folder's Desktop is assumed.
    if (desktop.isEmpty())
        desktop = QDir::homePath() + QStringLiteral("/Desktop");
    return QDir(desktop).filePath(QStringLiteral("password"));
}

QString AccountDatabase() { return QDir(Path()).filePath(QStringLiteral("Password.mdb")); }

QString RecordDatabase() { return QDir(Path()).filePath(QStringLiteral("Kelvo.mdb")); }

QString ServerFile() { return QDir(Path()).filePath(QStringLiteral("Kelvo.server")); }

QString HelpFile() { return QDir(Path()).filePath(QStringLiteral("Kelvo.html")); }

} // namespace DataFolder
