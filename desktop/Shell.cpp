#include "desktop/Shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Shell {

namespace {
std::function<void(const QString&)>& opener()
{
    static std::function<void(const QString&)> current;
    return current;
}
} // namespace

void Open(const QString& target)
{
    if (opener()) {
        opener()(target);
        return;
    }
    const QUrl url = QFileInfo(target).isAbsolute() ? QUrl::fromLocalFile(target) : QUrl(target);
    QDesktopServices::openUrl(url); // the result is not examined: the desktop reports its own failures
}

void SetOpener(std::function<void(const QString&)> opener_)
{
    opener() = std::move(opener_);
}

} // namespace Shell
