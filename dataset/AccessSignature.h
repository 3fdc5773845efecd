#pragma once

#include <QByteArray>
#include <QString>

// The first bytes of a Microsoft Access file (Jet or ACE), as the earlier Windows program kept its databases.
namespace AccessSignature {

// True when `head` begins as an Access file does: 00 01 00 00 and "Standard Jet DB" or "Standard ACE DB".
bool Matches(const QByteArray& head);
// True when the file at `path` begins so; false for a missing or unreadable file.
bool IsAccessFile(const QString& path);

} // namespace AccessSignature
