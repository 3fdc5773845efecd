/*
 * Maps each Backup::Failure kind to its message, filling the placeholders from e.Value(i) in the
 * order the error carries them. `restoring` changes only the wording of the server case: restore
 * points at pg_restore or a disconnect, while backup points at pg_dump. Several kinds share one
 * pattern, such as System and Engine, both a path followed by a text. A kind that no case handles
 * falls through to the raw values joined together.
 */
#include "tools/BackupFailure.h"

QString BackupFailureText(const Backup::Error& e, bool restoring)
{
    using Backup::Failure;
    switch (e.What()) {
    case Failure::OnServer:
        return restoring ? QStringLiteral("Kelvo uses the PostgreSQL server that %1 names: restore it there with "
                                          "pg_restore, or run 'kelvo-admin server disconnect' first to restore the "
                                          "files")
                               .arg(e.Value(0))
                         : QStringLiteral("The register and the accounts are on the PostgreSQL server that %1 names: "
                                          "back them up with pg_dump there; kelvo-admin backup copies the files only")
                               .arg(e.Value(0));
    case Failure::NoDatabase:
        return QStringLiteral("No %1 at %2; nothing to back up").arg(e.Value(0), e.Value(1));
    case Failure::NoFolder:
        return QStringLiteral("%1: no such folder (is the drive mounted?); nothing backed up").arg(e.Value(0));
    case Failure::NotAFolder:
        return QStringLiteral("%1: not a folder; nothing backed up").arg(e.Value(0));
    case Failure::CannotMakeFolder:
        return QStringLiteral("%1: cannot make the folder").arg(e.Value(0));
    case Failure::System:
    case Failure::Engine:
        return QStringLiteral("%1: %2").arg(e.Value(0), e.Value(1));
    case Failure::Integrity:
        return QStringLiteral("%1: the integrity check failed: %2").arg(e.Value(0), e.Value(1));
    case Failure::NoTable:
        return QStringLiteral("%1: no table %2").arg(e.Value(0), e.Value(1));
    case Failure::NoColumn:
        return QStringLiteral("%1: table %2 lacks the column %3").arg(e.Value(0), e.Value(1), e.Value(2));
    case Failure::NoCopy:
        return QStringLiteral("No %1 in %2").arg(e.Value(0), e.Value(1));
    case Failure::CannotCopy:
        return QStringLiteral("Cannot copy %1 to %2").arg(e.Value(0), e.Value(1));
    case Failure::Foreign:
        return QStringLiteral("%1 holds a %2 %3, which Kelvo never makes; nothing restored: restore only what "
                              "'kelvo-admin backup' made")
            .arg(e.Value(0), e.Value(1), e.Value(2));
    case Failure::ColumnType:
        // arg() fills the lowest-numbered placeholder first, so Value(1) goes to %2 (the table)
        // and Value(2) to %3 (the column) even though %3 appears first. An empty type Value(3) is
        // shown as "(none)".
        return QStringLiteral("%1: the column %3 of table %2 is of type %4, not %5; nothing restored")
            .arg(e.Value(0), e.Value(1), e.Value(2), e.Value(3).isEmpty() ? QStringLiteral("(none)") : e.Value(3),
                 e.Value(4));
    case Failure::ExtraColumn:
        return QStringLiteral("%1: table %2 has a column %3, which Kelvo never makes; nothing restored")
            .arg(e.Value(0), e.Value(1), e.Value(2));
    case Failure::NotAHash:
        return QStringLiteral("%1: the password of %2 %3 is not stored as an Argon2id hash; nothing restored")
            .arg(e.Value(0), e.Value(1), e.Value(2));
    case Failure::CostlyHash:
        return QStringLiteral("%1: the password hash of %2 %3 costs more than Kelvo's (every sign-in would take "
                              "that long); nothing restored")
            .arg(e.Value(0), e.Value(1), e.Value(2));
    case Failure::Forbidden:
        // Likewise, Value(4) fills %5 (the column) and Value(5) fills %6 (the character), even
        // though %6 appears first. The row text Value(3) passes through Operation::Shown.
        return QStringLiteral("%1: row %3 of table %2 ('%4') holds %6 in %5, a control character or one that shows as "
                              "nothing; nothing restored")
            .arg(e.Value(0), e.Value(1), e.Value(2), Operation::Shown(e.Value(3)), e.Value(4), e.Value(5));
    case Failure::LargePhoto:
        return QStringLiteral("%1: the photo of record %2 ('%3') has %4 bytes, more than the %5 a photo may have; "
                              "nothing restored")
            .arg(e.Value(0), e.Value(1), Operation::Shown(e.Value(2)), e.Value(3), e.Value(4));
    case Failure::Locked:
        return QStringLiteral(
                   "Kelvo is running on %1, or another kelvo-admin command is using it; close it, then restore")
            .arg(e.Value(0));
    }
    // Reached only for a kind no case returns, for example {"a", "b"} gives "a: b".
    return e.Values().join(QLatin1String(": "));
}
