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
