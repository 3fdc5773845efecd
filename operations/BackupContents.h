#pragma once

#include <QDateTime>
#include <QString>

// What a backup folder holds, read before a restore so that the user sees what would come back.
namespace BackupContents {

struct Contents
{
    QDateTime made;      // from the folder's name kelvo-YYYYMMDD-HHMMSS, else the folder's time
    qint64 records = -1; // -1: the register's copy is missing, unreadable or not as Kelvo makes it
    qint64 accounts = -1;
};

// Reads both copies read-only; never throws.
Contents Read(const QString& folder);

} // namespace BackupContents
