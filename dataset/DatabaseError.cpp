#include "dataset/DatabaseError.h"

namespace {
// what() is a C string: a NUL inside the text would end it there.
std::string printable(QString text)
{
    return text.replace(QChar(0), QChar(0xFFFD)).toStdString();
}
} // namespace

DatabaseError::DatabaseError(const QString& text) : std::runtime_error(printable(text)), text_(text) {}

DatabaseError DatabaseError::Of(const QString& component, const QString& message)
{
    return DatabaseError(component + QStringLiteral(": ") + message);
}

DatabaseError DatabaseError::Lost(const QString& engineText)
{
    DatabaseError error(QStringLiteral("與伺服器的連線中斷了。\n") + engineText);
    error.lost_ = true;
    return error;
}

DatabaseError DatabaseError::NotReached(const QString& engineText)
{
    DatabaseError error(engineText);
    error.lost_ = true;
    return error;
}

namespace {
// The engine's reason alone: libpq's first line names the socket or address tried before "failed: ", and the lines
// after it are hints for whoever runs the server.
QString shortReason(const QString& engineText)
{
    QString line = engineText.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    const qsizetype failed = line.lastIndexOf(QLatin1String("failed: "));
    if (failed >= 0)
        line = line.mid(failed + 8).trimmed();
    return line.isEmpty() ? QStringLiteral("no reason given") : line;
}

// Ends in ")", which the error box leaves as it is: it adds "." only after a character that sorts after ".".
DatabaseError unreachable(const QString& reason, bool changeKept)
{
    DatabaseError error(QStringLiteral("目前連不上伺服器%1：伺服器恢復後再試一次即可。\n(%2)")
                            .arg(changeKept ? QStringLiteral("，輸入的資料都沒有遺失") : QString(), reason));
    return error;
}
// The same ending: the seconds waited, in parentheses.
DatabaseError busy(int seconds, bool changeKept)
{
    return DatabaseError(QStringLiteral("另一台電腦正在匯入或寫入名冊%1：等它完成後再%2一次即可。\n(已等候 %3 秒)")
                             .arg(changeKept ? QStringLiteral("，輸入的資料都沒有遺失") : QString(),
                                  changeKept ? QStringLiteral("儲存") : QStringLiteral("試"))
                             .arg(seconds));
}
} // namespace

DatabaseError DatabaseError::Busy(int seconds)
{
    DatabaseError error = busy(seconds, false);
    error.busySeconds_ = seconds;
    return error;
}

DatabaseError DatabaseError::Unreachable(const QString& engineText)
{
    DatabaseError error = unreachable(shortReason(engineText), false);
    error.lost_ = true;
    error.unreachedReason_ = shortReason(engineText);
    return error;
}

DatabaseError DatabaseError::WithChangeKept() const
{
    if (busySeconds_ > 0) {
        DatabaseError error = busy(busySeconds_, true);
        error.busySeconds_ = busySeconds_;
        return error;
    }
    if (unreachedReason_.isEmpty())
        return *this;
    DatabaseError error = unreachable(unreachedReason_, true);
    error.lost_ = true;
    error.unreachedReason_ = unreachedReason_;
    return error;
}
