#include "operations/AccessFile.h"

#include "dataset/AccessSignature.h"
#include "operations/AccessReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Offset of the version byte in the file's first page: 0 for Jet 3 (pages of 2 KB), more for Jet 4 and ACE (4 KB).
constexpr int kVersionOffset = 0x14;
// The helper sends a row as soon as libmdb has it; this long without a byte, it is caught in a loop of pages.
constexpr int kStallMilliseconds = 30 * 1000;

AccessFile::Error failure(AccessFile::Failure kind, const QString& path, const QString& table = {})
{
    return AccessFile::Error(kind, table.isEmpty() ? QStringList{path} : QStringList{path, table});
}

// Where the frames come from: exactly `size` bytes, or Error Damaged.
class Source
{
public:
    virtual ~Source() = default;
    virtual void Read(char* data, size_t size) = 0;
    // After the last frame: Error Damaged unless the sender ended cleanly with nothing more to say.
    virtual void Finish() = 0;
};

class BufferSource final : public Source
{
public:
    BufferSource(QByteArray bytes, QString path) : bytes_(std::move(bytes)), path_(std::move(path)) {}
    void Read(char* data, size_t size) override
    {
        if (size > size_t(bytes_.size() - at_))
            throw failure(AccessFile::Failure::Damaged, path_);
        std::memcpy(data, bytes_.constData() + at_, size);
        at_ += qsizetype(size);
    }
    void Finish() override
    {
        if (at_ != bytes_.size())
            throw failure(AccessFile::Failure::Damaged, path_);
    }

private:
    QByteArray bytes_;
    QString path_;
    qsizetype at_ = 0;
};

// The helper's process: its frames on one pipe, its warnings on the other. One byte of warning is damage.
class ChildSource final : public Source
{
public:
    ChildSource(const QString& program, const QStringList& arguments, QString path) : path_(std::move(path))
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw failure(AccessFile::Failure::NoReader, program, QString::fromLocal8Bit(std::strerror(errno)));
        if (::pipe2(err, O_CLOEXEC) != 0) {
            const int error = errno;
            closeBoth(out);
            throw failure(AccessFile::Failure::NoReader, program, QString::fromLocal8Bit(std::strerror(error)));
        }
        out_ = out[0];
        err_ = err[0];
        std::vector<QByteArray> strings{QFile::encodeName(program)};
        for (const QString& argument : arguments)
            strings.push_back(QFile::encodeName(argument));
        std::vector<char*> argv;
        for (QByteArray& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // No environment: nothing of the caller's (libmdb's debug options among it) changes what the helper does.
        char* envp[] = {nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) {
            pid_ = -1;
            throw failure(AccessFile::Failure::NoReader, program, QString::fromLocal8Bit(std::strerror(spawned)));
        }
    }
    ~ChildSource() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        closeFd(out_);
        closeFd(err_);
    }

    void Read(char* data, size_t size) override
    {
        while (size > 0) {
            if (at_ == buffer_.size()) {
                fill();
                continue;
            }
            const size_t n = std::min(size, buffer_.size() - at_);
            std::memcpy(data, buffer_.data() + at_, n);
            at_ += n;
            data += n;
            size -= n;
        }
    }

    void Finish() override
    {
        // Nothing after the last frame, then the helper's own end: exit status 0 and not a word on its stderr.
        if (at_ != buffer_.size())
            damaged();
        while (out_ >= 0 || err_ >= 0) {
            if (receive() > 0)
                damaged();
        }
        const int status = reap();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            damaged();
    }

private:
    [[noreturn]] void damaged() { throw failure(AccessFile::Failure::Damaged, path_); }

    static void closeFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    static void closeBoth(int fds[2])
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    int reap()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    void fill()
    {
        buffer_.clear();
        at_ = 0;
        while (buffer_.empty()) {
            if (out_ < 0)
                damaged(); // the frames ended in the middle
            receive();
        }
    }

    // Waits for either pipe; returns the frame bytes received. A warning or a stall is damage.
    size_t receive()
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kStallMilliseconds);
        if (ready < 0 && errno == EINTR)
            return 0;
        if (ready <= 0)
            damaged();
        char chunk[64 * 1024];
        if (err_ >= 0 && fds[1].revents) {
            const ssize_t n = ::read(err_, chunk, sizeof chunk);
            if (n > 0)
                damaged();
            if (n == 0 || errno != EINTR)
                closeFd(err_);
        }
        if (out_ >= 0 && fds[0].revents) {
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.insert(buffer_.end(), chunk, chunk + n);
                return size_t(n);
            }
            if (n == 0 || errno != EINTR)
                closeFd(out_);
        }
        return 0;
    }

    QString path_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::vector<char> buffer_;
    size_t at_ = 0;
};

// The rows of the frames, each bound before it is kept.
class FrameTable final : public TableReader
{
public:
    FrameTable(std::unique_ptr<Source> source, QString path, qint64 largestBinary, const QString& table)
        : source_(std::move(source)), path_(std::move(path)), largestBinary_(largestBinary)
    {
        const char tag = byte();
        if (tag == AccessReader::Missing) {
            source_->Finish(); // a warning on the way makes it damage rather than a missing table
            throw failure(AccessFile::Failure::MissingTable, path_, table);
        }
        if (tag != AccessReader::Header)
            damaged();
        rows_ = number();
        const quint32 count = number();
        if (count == 0 || count > AccessReader::MaxColumns)
            damaged();
        for (quint32 i = 0; i < count; ++i) {
            const quint8 kind = quint8(byte());
            if (kind > AccessReader::Other)
                damaged();
            const quint32 size = number();
            const QByteArray name = bytes(AccessReader::MaxNameBytes);
            columns_.append({QString::fromUtf8(name),
                             kind == AccessReader::Text     ? Kind::Text
                             : kind == AccessReader::Binary ? Kind::Binary
                                                            : Kind::Other,
                             int(std::min<quint32>(size, 0x7FFFFFFF))});
        }
        values_.resize(count);
    }

    const QList<Column>& Columns() const override { return columns_; }
    qint64 RowCount() const override { return rows_; }

    bool Next() override
    {
        if (ended_)
            return false;
        const char tag = byte();
        if (tag == AccessReader::End) {
            source_->Finish();
            if (fetched_ != rows_)
                damaged();
            ended_ = true;
            return false;
        }
        if (tag != AccessReader::Row || ++fetched_ > rows_)
            damaged();
        for (qsizetype i = 0; i < columns_.size(); ++i) {
            const bool binary = columns_[i].kind == Kind::Binary;
            values_[size_t(i)] = bytes(binary ? quint64(largestBinary_) + 1 : AccessReader::MaxTextBytes);
        }
        return true;
    }

    QString Text(int column) override
    {
        const QByteArray& value = values_[size_t(column)];
        return value.isEmpty() ? QString() : QString::fromUtf8(value);
    }
    QByteArray Bytes(int column) override { return values_[size_t(column)]; }

private:
    [[noreturn]] void damaged() { throw failure(AccessFile::Failure::Damaged, path_); }

    char byte()
    {
        char c;
        source_->Read(&c, 1);
        return c;
    }
    quint32 number()
    {
        unsigned char b[4];
        source_->Read(reinterpret_cast<char*>(b), 4);
        return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    }
    // A length and that many bytes, refused above `most` before anything is allocated.
    QByteArray bytes(quint64 most)
    {
        const quint32 size = number();
        if (size > most)
            damaged();
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        source_->Read(value.data(), size);
        return value;
    }

    std::unique_ptr<Source> source_;
    QString path_;
    qint64 largestBinary_;
    QList<Column> columns_;
    qint64 rows_ = 0;
    qint64 fetched_ = 0;
    bool ended_ = false;
    std::vector<QByteArray> values_;
};

} // namespace

AccessFile::AccessFile(const QString& path) : path_(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(Failure::NotAccess, path);
    const QByteArray head = file.read(kVersionOffset + 1);
    if (!AccessSignature::Matches(head))
        throw failure(Failure::NotAccess, path);
    // A file cut short, or with bytes after its last page, is not what the earlier program left.
    const qint64 page = head.size() > kVersionOffset && head.at(kVersionOffset) == 0 ? 2048 : 4096;
    if (file.size() < 2 * page || file.size() % page != 0)
        throw failure(Failure::Damaged, path);
}

AccessFile::~AccessFile() = default;

std::unique_ptr<TableReader> AccessFile::Table(const QString& name, qint64 largestBinary)
{
    largestBinary = std::clamp<qint64>(largestBinary, 0, 0xFFFFFFFE);
    auto source =
        std::make_unique<ChildSource>(ReaderProgram(), QStringList{path_, name, QString::number(largestBinary)}, path_);
    return std::make_unique<FrameTable>(std::move(source), path_, largestBinary, name);
}

QString AccessFile::ReaderProgram()
{
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELVO_ACCESS_READER_RELATIVE)));
}

std::unique_ptr<TableReader> AccessFile::FromFrames(const QByteArray& frames, const QString& path, qint64 largestBinary)
{
    return std::make_unique<FrameTable>(std::make_unique<BufferSource>(frames, path), path, largestBinary, QString());
}
