#include "schema/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

bool MakeFolder(const QString& path, unsigned mode, unsigned above)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        done += QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(done);
        const mode_t wanted = i + 1 == parts.size() ? mode_t(mode) : mode_t(above);
        if (::mkdir(native.constData(), wanted) != 0) {
            if (errno != EEXIST)
                return false;
            struct stat info = {};
            if (::stat(native.constData(), &info) != 0)
                return false;
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue; // there already: its mode is its owner's choice
        }
        // mkdir's mode is narrowed by the umask, never widened: make it exactly that.
        if (::chmod(native.constData(), wanted) != 0)
            return false;
    }
    return true;
}

namespace {

// Checks the entry itself and, for a link, what it leads to: a link another user planted is as bad as a file.
std::optional<Unsafe> check(const QString& path, bool folder, bool secret, unsigned user)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0)
        return std::nullopt;
    const auto unsafe = [&](Unsafe::Why why) {
        return Unsafe{why, path, folder, false, unsigned(info.st_uid), unsigned(info.st_mode & 07777)};
    };
    if (info.st_uid != user)
        return unsafe(Unsafe::Why::NotOwned);
    if (S_ISLNK(info.st_mode) && ::stat(native.constData(), &info) != 0)
        return std::nullopt;
    if (info.st_uid != user)
        return unsafe(Unsafe::Why::NotOwned);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return unsafe(Unsafe::Why::Writable);
    if (secret && (info.st_mode & (S_IRGRP | S_IROTH)))
        return unsafe(Unsafe::Why::Readable);
    return std::nullopt;
}

QString resolved(const QString& path);

// The folders above the data folder that exist, their links resolved, from the home folder (or /) down.
QStringList foldersAbove()
{
    const QString home = resolved(QDir::homePath());
    QStringList above;
    QString folder = resolved(QFileInfo(Path()).absolutePath());
    for (;;) {
        if (QFileInfo(folder).isDir())
            above.prepend(folder);
        if (folder == home || folder == QLatin1String("/"))
            return above;
        const qsizetype slash = folder.lastIndexOf(u'/');
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    }
}

} // namespace

std::optional<Unsafe::Why> JudgeAbove(unsigned owner, unsigned mode, unsigned user)
{
    if (owner != user && owner != 0)
        return Unsafe::Why::NotOwned;
    if (mode & (S_IWGRP | S_IWOTH))
        return Unsafe::Why::Writable;
    return std::nullopt;
}

std::optional<Unsafe> FindUnsafe(unsigned user)
{
    for (const QString& folder : foldersAbove()) {
        struct stat info = {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
            continue;
        const unsigned mode = unsigned(info.st_mode & 07777);
        if (const std::optional<Unsafe::Why> why = JudgeAbove(unsigned(info.st_uid), mode, user))
            return Unsafe{*why, folder, true, true, unsigned(info.st_uid), mode};
    }
    if (auto found = check(Path(), true, false, user))
        return found;
    for (const QString& file : {AccountDatabase(), RecordDatabase(), HelpFile()}) {
        if (auto found = check(file, false, false, user))
            return found;
    }
    return check(ServerFile(), false, true, user);
}

std::optional<Unsafe> FindUnsafe()
{
    return FindUnsafe(unsigned(::geteuid()));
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
