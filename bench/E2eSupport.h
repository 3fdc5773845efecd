#pragma once

// What the end-to-end benchmarks share: a Dialogs that shows nothing, the register's home, peak memory.

#include "desktop/Dialogs.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <sys/resource.h>

namespace E2e {

// Records every box and answers No: a box must never wait for a click in a benchmark.
class SilentDialogs : public Dialogs
{
public:
    void ShowMessage(const QString& text) override
    {
        messages.append(text);
        if (onMessage)
            onMessage(text);
    }
    bool Confirm(const QString& text) override
    {
        questions.append(text);
        return false;
    }
    void ShowError(const QString& text) override { errors.append(text); }
    bool ConfirmDelete() override { return false; }
    void Beep() override { ++beeps; }

    void Clear()
    {
        messages.clear();
        questions.clear();
        errors.clear();
        beeps = 0;
    }

    QStringList messages, questions, errors;
    long long beeps = 0;
    std::function<void(const QString&)> onMessage;
};

// Points HOME at $KELVO_BENCH_DATA/home-<count>, so the data folder comes from DataFolder as in Kelvo itself.
// Without that variable the caller's HOME is used as it is.
inline void UseRegister(int count)
{
    const QByteArray root = qgetenv("KELVO_BENCH_DATA");
    if (!root.isEmpty()) {
        const QString home = QDir(QString::fromLocal8Bit(root)).filePath(QStringLiteral("home-%1").arg(count));
        qputenv("HOME", QFile::encodeName(home));
    }
    // A desktop named by the caller's XDG settings would point outside the generated home.
    qunsetenv("XDG_CONFIG_HOME");
}

inline long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

// Calls `then` once, after the window's first exposure has been handled: Qt paints a widget window
// synchronously while it handles the expose event, so a zero timer queued there runs after the paint.
class AfterFirstExpose : public QObject
{
public:
    AfterFirstExpose(QWidget& widget, std::function<void()> then) : widget_(widget), then_(std::move(then))
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done_ && event->type() == QEvent::Expose && watched == widget_.windowHandle() &&
            widget_.windowHandle()->isExposed()) {
            done_ = true;
            QTimer::singleShot(0, qApp, then_);
        }
        return false;
    }

private:
    QWidget& widget_;
    std::function<void()> then_;
    bool done_ = false;
};

} // namespace E2e
