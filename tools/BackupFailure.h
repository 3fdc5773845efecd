#pragma once

#include "operations/Backup.h"

#include <QString>

// What backup and restore say of a failure; `restoring` words the server's case for restore.
QString BackupFailureText(const Backup::Error& error, bool restoring);
