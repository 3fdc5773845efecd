/*
 * Draws a one-line bar on standard error and redraws it in place, using a carriage return, only
 * when the permille changes. The constructor draws the first state, and the destructor calls
 * Finish, which ends the line once. Nothing is drawn when standard error is not a terminal or the
 * total is zero or less.
 */
#include "tools/Progress.h"

#include "tools/Console.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kWidth = 30;
}

Progress::Progress(const QString& label, qint64 total)
    : label_(label.toUtf8()), total_(total), active_(Console::ErrorIsTerminal() && total > 0)
{
    draw();
}

Progress::~Progress()
{
    Finish();
}

void Progress::Set(qint64 done)
{
    done_ = done;
    draw();
}

void Progress::Finish()
{
    if (!active_)
        return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    active_ = false;
}

void Progress::draw()
{
    if (!active_)
        return;
    // For example, 150 of 600 gives 150*1000/600 = 250 permille: 250*30/1000 = 7 '#' characters
    // and "25%". The clamp keeps a done value above the total at 100%.
    const int permille = static_cast<int>(std::clamp<qint64>(done_ * 1000 / total_, 0, 1000));
    if (permille == shown_)
        return; // redrawing for every row would cost more than the work
    shown_ = permille;
    char bar[kWidth + 1];
    const int filled = permille * kWidth / 1000;
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%% %lld/%lld", label_.constData(), bar, permille / 10,
                 static_cast<long long>(done_), static_cast<long long>(total_));
    std::fflush(stderr);
}
