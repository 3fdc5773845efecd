#include "operations/OutputFile.h"

#include "schema/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFile {

namespace {

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool isLink(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

void Check(const QString& path, bool link)
{
    if (DataFolder::Contains(path))
        throw Error(Fault::InDataFolder, {path, DataFolder::Path()});
    // A trailing slash would make lstat look through the link.
    QString name = path;
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    if (!link && isLink(name))
        throw Error(Fault::Link, {path});
}

File::File(const QString& path) : path_(path)
{
    Check(path);
    const QFileInfo info(path);
    if (info.isDir())
        throw Error(Fault::System, {path, QString::fromLocal8Bit(std::strerror(EISDIR))});
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a name that exists, a link among them, is never opened.
    QByteArray name = QFile::encodeName(info.absoluteDir().filePath(QStringLiteral(".kelvo-XXXXXX")));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw Error(Fault::System, {path, systemText()});
    temporary_ = QFile::decodeName(name);
    if (::fchmod(fd, 0600) != 0 || !file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const QString text = systemText();
        ::close(fd);
        ::unlink(name.constData());
        throw Error(Fault::System, {path, text});
    }
}

File::~File()
{
    if (!committed_) {
        file_.close();
        ::unlink(QFile::encodeName(temporary_).constData());
    }
}

void File::Commit()
{
    if (!file_.flush() || ::fsync(file_.handle()) != 0)
        throw Error(Fault::System, {path_, file_.error() != QFileDevice::NoError ? file_.errorString() : systemText()});
    file_.close();
    // Checked again: a link put in its place since is refused rather than replaced without a word.
    Check(path_);
    if (std::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(path_).constData()) != 0)
        throw Error(Fault::System, {path_, systemText()});
    committed_ = true;
}

} // namespace OutputFile
