#include "schema/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace DataFolder {

QString Path()
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        desktop = QDir::homePath() + QStringLiteral("/Desktop");
    return QDir(desktop).filePath(QStringLiteral("password"));
}

QString AccountDatabase()
{
    return QDir(Path()).filePath(QStringLiteral("Password.mdb"));
}

QString RecordDatabase()
{
    return QDir(Path()).filePath(QStringLiteral("Kelvo.mdb"));
}

QString ServerFile()
{
    return QDir(Path()).filePath(QStringLiteral("Kelvo.server"));
}

QString HelpFile()
{
    return QDir(Path()).filePath(QStringLiteral("Kelvo.html"));
}

namespace {

// The path with its links resolved: its longest part that exists made canonical, the rest added as it is.
QString resolved(const QString& path)
{
    // Not cleaned: ".." after a link is the link target's parent, as the system takes it.
    const QString absolute = QDir::current().absoluteFilePath(path);
    QString head = absolute;
    QString rest;
    for (;;) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir(canonical).filePath(rest);
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash < 0)
            return absolute;
        rest = rest.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + u'/' + rest;
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
    }
}

} // namespace

bool Contains(const QString& path)
{
    const QString folder = resolved(Path());
    const QString target = resolved(path);
    return target == folder || target.startsWith(folder + u'/');
}

namespace {
// Kept open until Unlock or the end of the process: closing it drops the lock.
int lockFd = -1;
} // namespace

bool Lock(LockMode mode)
{
    int& fd = lockFd;
    if (fd < 0)
        fd = ::open(QFile::encodeName(Path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX | LOCK_NB;
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void Unlock()
{
    if (lockFd >= 0) {
        ::close(lockFd);
        lockFd = -1;
    }
}

} // namespace DataFolder
