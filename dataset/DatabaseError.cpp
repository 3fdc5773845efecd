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

DatabaseError DatabaseError::Unreachable(const QString& engineText)
{
    DatabaseError error(QStringLiteral("目前連不上伺服器，輸入的資料都沒有遺失：伺服器恢復後再試一次即可。\n") +
                        engineText);
    error.lost_ = true;
    return error;
}
