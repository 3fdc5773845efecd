/*
 * Recognises an Access file by its first 19 bytes: four fixed bytes, then one of two 15-character
 * engine names.
 */
#include "dataset/AccessSignature.h"

#include <QFile>

namespace AccessSignature {

bool Matches(const QByteArray& head)
{
    static const QByteArray magic("\x00\x01\x00\x00", 4);
    if (head.size() < 19 || !head.startsWith(magic))
        return false;
    const QByteArray kind = head.mid(4, 15);
    return kind == "Standard Jet DB" || kind == "Standard ACE DB";
}

bool IsAccessFile(const QString& path)
{
    QFile file(path);
    // A file shorter than 19 bytes yields a shorter read, which Matches rejects.
    return file.open(QIODevice::ReadOnly) && Matches(file.read(19));
}

} // namespace AccessSignature
