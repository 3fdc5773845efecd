#include "dataset/DatabaseError.h"

DatabaseError::DatabaseError(const QString& text) : std::runtime_error(text.toStdString()) {}

DatabaseError DatabaseError::Of(const QString& component, const QString& message)
{
    return DatabaseError(component + QStringLiteral(": ") + message);
}
