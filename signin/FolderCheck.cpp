/*
 * Decides at start-up whether Kelvo must stop, and words the reason in Chinese for the person at
 * the desk. Refuse asks DataFolder::FindUnsafe first and returns at its first finding; only when
 * the folder passes does it judge Kelvo.server through Store::JudgeServerFile. Each finding goes
 * to the matching text overload, which names the path, owner or mode and, for the folder, the
 * command that mends it.
 */
#include "signin/FolderCheck.h"

#include "dataset/DatabaseError.h"
#include "desktop/Dialogs.h"
#include "schema/DataFolder.h"
#include "schema/Store.h"

#include <pwd.h>
#include <unistd.h>

namespace FolderCheck {

namespace {

QString userName(unsigned uid)
{
    // getpwuid gives null for an id with no account entry; the number itself is shown then.
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString text(const DataFolder::Unsafe& unsafe)
{
    using Why = DataFolder::Unsafe::Why;
    // Four octal digits, zero-padded: a mode of 0755 reads "0755", and 022 reads "0022".
    const QString mode = QStringLiteral("%1").arg(unsafe.mode, 4, 8, QLatin1Char('0'));
    // The chmod suggested for a writable entry: 700 for a folder, 600 for a file.
    const QString own = unsafe.folder ? QStringLiteral("700") : QStringLiteral("600");
    // A folder above the data folder: any refusal other than NotOwned is worded as writable by
    // others.
    if (unsafe.above && unsafe.why == Why::NotOwned)
        return QStringLiteral("%1 屬於使用者 %2，不是您的也不是 root 的：他可以把其中的資料夾 password 換掉。"
                              "若確是您的，請以 root 執行 chown %3 %1")
            .arg(unsafe.path, userName(unsafe.owner), userName(unsigned(::geteuid())));
    if (unsafe.above)
        return QStringLiteral(
                   "%1 別的使用者也能寫入（權限 %2），可以把其中的資料夾 password 換掉。請執行 chmod go-w %1")
            .arg(unsafe.path, mode);
    switch (unsafe.why) {
    case Why::NotOwned:
        return QStringLiteral(
                   "%1 屬於使用者 %2，不是您的：Kelvo 只使用您自己的資料夾與檔案。請把它移開（可能是別的使用者放的）；"
                   "若確是您的，請以 root 執行 chown %3 %1")
            .arg(unsafe.path, userName(unsafe.owner), userName(unsigned(::geteuid())));
    case Why::Writable:
        return QStringLiteral("%1 別的使用者也能寫入（權限 %2），可能被換掉。請執行 chmod %3 %1，只讓您自己使用")
            .arg(unsafe.path, mode, own);
    case Why::Readable:
        return QStringLiteral("%1 別的使用者也能讀取（權限 %2）。請執行 chmod 600 %1").arg(unsafe.path, mode);
    }
    // Reached only for a value outside the enumerators: the path alone.
    return unsafe.path;
}

QString text(const Store::Distrust& distrust)
{
    using Why = Store::Distrust::Why;
    const QString file = DataFolder::ServerFile();
    switch (distrust.why) {
    case Why::Secret:
        return QStringLiteral(
                   "%1 含有 %2，這個檔案不可存放密碼：請把密碼放在 ~/.pgpass，再執行 kelvo-admin server connect")
            .arg(file, distrust.what);
    case Why::NotOwned:
        return QStringLiteral("%1 指定的 Unix socket 資料夾 %2 屬於使用者 %3，別的使用者可能在那裡冒充伺服器，取得密碼")
            .arg(file, distrust.what, userName(distrust.owner));
    case Why::Writable:
        return QStringLiteral(
                   "%1 指定的 Unix socket 資料夾 %2 別的使用者也能寫入（權限 %3），可能有人在那裡冒充伺服器，取得密碼")
            .arg(file, distrust.what, QStringLiteral("%1").arg(distrust.mode, 4, 8, QLatin1Char('0')));
    case Why::AbstractSocket:
        return QStringLiteral("%1 指定的 %2 是任何使用者都能佔用的抽象 socket，可能有人冒充伺服器，取得密碼")
            .arg(file, distrust.what);
    }
    // As above, for a Distrust::Why outside its enumerators: the file's path alone.
    return file;
}

} // namespace

bool Refuse(Dialogs& dialogs)
{
    if (const std::optional<DataFolder::Unsafe> unsafe = DataFolder::FindUnsafe()) {
        dialogs.ShowError(text(*unsafe) + QStringLiteral("；Kelvo 沒有開啟資料夾"));
        return true;
    }
    std::optional<Store::Distrust> distrust;
    try {
        // Empty when the data folder holds no Kelvo.server, which lets Kelvo start.
        distrust = Store::JudgeServerFile();
    } catch (const DatabaseError&) {
        return false; // a file that cannot be read is reported when the windows connect, as before
    }
    if (!distrust)
        return false;
    dialogs.ShowError(text(*distrust) + QStringLiteral("；Kelvo 沒有連線到伺服器"));
    return true;
}

} // namespace FolderCheck
