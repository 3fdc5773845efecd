// A user's session in one process, built as app/main.cpp builds it but with boxes that show nothing:
//   bench_session signin N   start-up, then "Ok" on the login window until the record window is exposed and
//                            painted with its first record; prints the times
//   bench_session walk N     the same sign-in, then "下一筆" through every record, painting each with its
//                            photo; prints the peak resident size after start-up, sign-in and the walk
// N chooses the register ($KELVO_BENCH_DATA/home-N); one JSON line on standard output.

#include "about/Unit3.h"
#include "bench/E2eSupport.h"
#include "desktop/Application.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "signin/Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

// The resident size now: the peak is set by the sign-in's password hash (Argon2id, 64 MiB), so the walk's own
// growth shows only here.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const QString mode = argc == 3 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool ok = false;
    const int count = argc == 3 ? QString::fromLocal8Bit(argv[2]).toInt(&ok) : -1;
    if (!ok || count < 0 || (mode != QStringLiteral("signin") && mode != QStringLiteral("walk"))) {
        std::fprintf(stderr, "usage: bench_session signin|walk N\n");
        return 2;
    }
    E2e::UseRegister(count);

    QElapsedTimer clock;
    clock.start();
    QApplication application(argc, argv);
    Application::InstallFontSubstitutes();
    Application::InstallStyle();
    QApplication::setWindowIcon(ProgramIcon());
    Application::SetHelpFile(DataFolder::HelpFile());

    E2e::SilentDialogs dialogs;
    TForm1 form1(dialogs);
    Form1 = &form1;
    TForm2 form2(dialogs);
    Form2 = &form2;
    TAboutBox aboutBox(dialogs);
    AboutBox = &aboutBox;

    double shownMs = 0, okMs = 0, verifiedMs = 0, exposedMs = 0, walkedMs = 0;
    long rssStarted = 0, rssSignedIn = 0;
    int records = 0, notified = 0;
    const int blobReadsBefore = form2.ADOTable1.BlobReads();
    dialogs.onMessage = [&](const QString&) {
        if (verifiedMs == 0)
            verifiedMs = clock.nsecsElapsed() / 1e6;
    };

    long rssBeforeWalk = 0, rssAfterWalk = 0;
    const auto walk = [&] {
        rssBeforeWalk = residentKilobytes();
        const qint64 start = clock.nsecsElapsed();
        if (!form2.ADOTable1.IsEmpty()) {
            records = 1;
            while (true) {
                form2.BitBtn3Click(nullptr);
                QCoreApplication::processEvents(); // paints the new record, its photo included
                if (form2.ADOTable1.Eof())
                    break;
                ++records;
            }
        }
        walkedMs = (clock.nsecsElapsed() - start) / 1e6;
        rssAfterWalk = residentKilobytes();
    };
    E2e::AfterFirstExpose form2Shown(form2, [&] {
        exposedMs = clock.nsecsElapsed() / 1e6;
        rssSignedIn = E2e::PeakKilobytes();
        if (mode == QStringLiteral("walk"))
            walk();
        form2.close();
    });
    E2e::AfterFirstExpose form1Shown(form1, [&] {
        shownMs = clock.nsecsElapsed() / 1e6;
        rssStarted = E2e::PeakKilobytes();
        form1.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("admin"));
        form1.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("secret123"));
        okMs = clock.nsecsElapsed() / 1e6;
        form1.findChild<QPushButton*>(QStringLiteral("Button1"))->click(); // returns when Form2 is closed
        notified = dialogs.messages.size();
        QCoreApplication::exit(0);
    });
    form1.show();
    const int status = application.exec();

    const bool signedIn = exposedMs > 0 && !dialogs.messages.isEmpty() &&
                          dialogs.messages.first().startsWith(QStringLiteral("使用者帳號和密碼正確"));
    std::printf(
        "{\"mode\": \"%s\", \"records\": %d, \"signed_in\": %s, \"form1_shown_ms\": %.3f, "
        "\"verify_ms\": %.3f, \"signin_ms\": %.3f, \"walked\": %d, \"walk_ms\": %.3f, "
        "\"blob_reads\": %d, \"messages\": %d, \"errors\": %d, \"maxrss_kb_started\": %ld, "
        "\"maxrss_kb_signed_in\": %ld, \"maxrss_kb\": %ld, \"rss_kb_before_walk\": %ld, \"rss_kb_after_walk\": %ld}\n",
        qPrintable(mode), form2.ADOTable1.RecordCount(), signedIn ? "true" : "false", shownMs, verifiedMs - okMs,
        exposedMs - okMs, records, walkedMs, form2.ADOTable1.BlobReads() - blobReadsBefore, notified,
        static_cast<int>(dialogs.errors.size()), rssStarted, rssSignedIn, E2e::PeakKilobytes(), rssBeforeWalk,
        rssAfterWalk);
    return status == 0 && signedIn && dialogs.errors.isEmpty() ? 0 : 1;
}
