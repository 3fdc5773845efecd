#include "signin/FolderCheck.h"

#include "desktop/Dialogs.h"
#include "schema/DataFolder.h"

#include <pwd.h>
#include <unistd.h>

namespace FolderCheck {

namespace {

QString userName(unsigned uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString text(const DataFolder::Unsafe& unsafe)
{
    using Why = DataFolder::Unsafe::Why;
    const QString mode = QStringLiteral("%1").arg(unsafe.mode, 4, 8, QLatin1Char('0'));
    const QString own = unsafe.folder ? QStringLiteral("700") : QStringLiteral("600");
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
    return unsafe.path;
}

} // namespace

bool Refuse(Dialogs& dialogs)
{
    const std::optional<DataFolder::Unsafe> unsafe = DataFolder::FindUnsafe();
    if (!unsafe)
        return false;
    dialogs.ShowError(text(*unsafe) + QStringLiteral("；Kelvo 沒有開啟資料夾"));
    return true;
}

} // namespace FolderCheck
