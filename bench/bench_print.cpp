// The printed documents and the tab 群體 over a generated register, each figure in a process of its own so that
// nothing else has raised the peak. Prints one JSON line.
//   bench_print report N FILE    the whole register report written as a PDF: seconds, pages, peak RSS
//   bench_print preview N REPS   the report's preview window opened until its first page is painted
//   bench_print groups N REPS    the group view's read against the bare grouped query it makes

#include "bench/BenchRegister.h"
#include "dataset/Connection.h"
#include "desktop/Dialogs.h"
#include "operations/PrintFile.h"
#include "print/ReportDocument.h"
#include "records/GroupView.h"
#include "records/PreviewWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class SilentDialogs : public Dialogs
{
public:
    void ShowMessage(const QString&) override {}
    bool Confirm(const QString&) override { return false; }
    void ShowError(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    bool ConfirmDelete() override { return false; }
    void Beep() override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_print report|preview|groups N FILE|REPS\n");
        return 2;
    }
    const QString what = args[1];
    const int count = args[2].toInt();
    Connection connection(QStringLiteral("ADOConnection1"));
    connection.SetDatabaseFile(BenchRegister::RecordDatabase(count));
    connection.Open();

    if (what == QLatin1String("report")) {
        QElapsedTimer timer;
        timer.start();
        ReportDocument report(connection, {});
        // When the first and the last tenth of the pages were painted: whether a page costs more as the file grows.
        double firstTenth = 0, lastTenthStart = 0, painted = 0;
        PrintFile::WritePdf(report, args[3], [&](int done, int total) {
            const double now = timer.nsecsElapsed() / 1e9;
            if (done == std::max(1, total / 10))
                firstTenth = now;
            if (done == total - std::max(1, total / 10))
                lastTenthStart = now;
            if (done == total)
                painted = now;
        });
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("{\"records\": %d, \"pages\": %d, \"seconds\": %.4f, \"first_tenth_s\": %.4f, "
                    "\"last_tenth_s\": %.4f, \"painted_s\": %.4f, \"maxrss_kb\": %ld}\n",
                    count, report.PageCount(), seconds, firstTenth, painted - lastTenthStart, painted, peakKilobytes());
        return 0;
    }

    const int repetitions = args[3].toInt();
    SilentDialogs dialogs;
    std::vector<double> measured, baseline;
    if (what == QLatin1String("preview")) {
        for (int i = 0; i <= repetitions; ++i) {
            QElapsedTimer timer;
            timer.start();
            PreviewWindow window(std::make_unique<ReportDocument>(connection, Selection{}), QStringLiteral("報表預覽"),
                                 QStringLiteral("x.pdf"), dialogs);
            window.setAttribute(Qt::WA_DeleteOnClose, false);
            window.show();
            while (window.View()->PagesPainted() < 1)
                QCoreApplication::processEvents();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (i > 0) // the first one loads the fonts
                measured.push_back(ms);
        }
        std::printf("{\"records\": %d, \"first_page_ms\": %.3f}\n", count, median(measured));
        return 0;
    }
    if (what == QLatin1String("groups")) {
        GroupView view(connection);
        view.resize(681, 280);
        for (int i = 0; i <= repetitions; ++i) {
            QElapsedTimer timer;
            timer.start();
            view.Refresh();
            const double ms = timer.nsecsElapsed() / 1e6;
            timer.restart();
            QSqlQuery query = connection.Exec(QStringLiteral("SELECT \"部別\", \"科系\", \"班級\", count(*) FROM Kelvo "
                                                             "GROUP BY \"部別\", \"科系\", \"班級\""));
            int rows = 0;
            while (query.next())
                rows += query.value(3).toInt() > 0;
            const double bare = timer.nsecsElapsed() / 1e6;
            if (i > 0 && rows > 0) {
                measured.push_back(ms);
                baseline.push_back(bare);
            }
        }
        std::printf("{\"records\": %d, \"refresh_ms\": %.3f, \"bare_ms\": %.3f}\n", count, median(measured),
                    median(baseline));
        return 0;
    }
    std::fprintf(stderr, "unknown benchmark '%s'\n", qPrintable(what));
    return 2;
}
