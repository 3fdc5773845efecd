// The record window's commands as a user feels them: the real TForm2 on the offscreen platform, each handler
// followed by processing the pending events, so that the repaint it causes (grid, photo box, edit boxes) is
// timed with it. A paint counter on the grid and the photo box shows that the paints did happen.
// Both registers (1,000 and 100,000 records) are open side by side; the figures are 100,000 against 1,000.

#include "bench/E2eSupport.h"
#include "controls/DBGrid.h"
#include "controls/DBImage.h"
#include "desktop/Application.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "ui_Form2.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWindow>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace {

constexpr int Sizes[] = {1000, 100000};
const QString PlateField = QStringLiteral("車牌號碼");

class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    long long paints = 0;
};

struct Window
{
    E2e::SilentDialogs dialogs;
    std::unique_ptr<TForm2> form;
    PaintCounter gridPaints, photoPaints;
    std::vector<QString> plates; // existing plates, from rows spread over the table by a fixed seed
};

std::map<int, std::unique_ptr<Window>> windows;

void settle()
{
    QCoreApplication::processEvents();
}

std::vector<QString> samplePlates(const QString& path, int count)
{
    std::vector<QString> plates;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plates"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return plates;
        std::vector<qint64> ids;
        QSqlQuery all(db);
        all.exec(QStringLiteral("SELECT Id FROM Kelvo"));
        while (all.next())
            ids.push_back(all.value(0).toLongLong());
        std::mt19937 random(20261216);
        QSqlQuery plate(db);
        plate.prepare(QStringLiteral("SELECT \"%1\" FROM Kelvo WHERE Id = ?").arg(PlateField));
        for (int i = 0; i < count && !ids.empty(); ++i) {
            plate.addBindValue(ids[random() % ids.size()]);
            if (plate.exec() && plate.next())
                plates.push_back(plate.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plates"));
    return plates;
}

Window& open(int count)
{
    std::unique_ptr<Window>& slot = windows[count];
    if (slot)
        return *slot;
    E2e::UseRegister(count);
    slot = std::make_unique<Window>();
    Window& w = *slot;
    w.form = std::make_unique<TForm2>(w.dialogs);
    w.form->ui->DBGrid1->viewport()->installEventFilter(&w.gridPaints);
    w.form->ui->DBImage1->installEventFilter(&w.photoPaints);
    w.form->show();
    for (int i = 0; i < 1000 && !(w.form->windowHandle() && w.form->windowHandle()->isExposed()); ++i)
        settle();
    settle();
    w.plates = samplePlates(DataFolder::RecordDatabase(), 256);
    if (w.form->ADOTable1.RecordCount() != count || w.plates.empty() || !w.dialogs.errors.isEmpty()) {
        std::fprintf(stderr, "register of %d records not usable (found %d rows, %zu plates, %lld errors)\n", count,
                     w.form->ADOTable1.RecordCount(), w.plates.size(), static_cast<long long>(w.dialogs.errors.size()));
        std::exit(2);
    }
    return w;
}

struct Tally
{
    explicit Tally(Window& w)
        : w_(w), grid_(w.gridPaints.paints), photo_(w.photoPaints.paints), reads_(w.form->ADOTable1.BlobReads())
    {
    }
    void Report(benchmark::State& state) const
    {
        using benchmark::Counter;
        state.counters["grid_paints"] = Counter(double(w_.gridPaints.paints - grid_), Counter::kAvgIterations);
        state.counters["photo_paints"] = Counter(double(w_.photoPaints.paints - photo_), Counter::kAvgIterations);
        state.counters["blob_reads"] =
            Counter(double(w_.form->ADOTable1.BlobReads() - reads_), Counter::kAvgIterations);
        state.counters["messages"] = double(w_.dialogs.messages.size());
        state.counters["errors"] = double(w_.dialogs.errors.size());
    }
    Window& w_;
    long long grid_, photo_;
    int reads_;
};

// "最後一筆" from the first record: the last row's text, its photo read and decoded, the grid scrolled there.
void BM_Last(benchmark::State& state)
{
    Window& w = open(int(state.range(0)));
    w.dialogs.Clear();
    Tally tally(w);
    for (auto _ : state) {
        state.PauseTiming();
        w.form->BitBtn1Click(nullptr);
        settle();
        state.ResumeTiming();
        w.form->BitBtn4Click(nullptr);
        settle();
    }
    tally.Report(state);
}

// "搜尋" on 車牌號碼 with a plate that exists: Locate, the grid centred on the row, its photo, the beep.
void BM_SearchPlate(benchmark::State& state)
{
    Window& w = open(int(state.range(0)));
    w.dialogs.Clear();
    QComboBox* item = w.form->ui->ComboBox1;
    item->setCurrentIndex(item->findText(PlateField));
    QLineEdit* value = w.form->ui->Edit1;
    size_t next = 0;
    Tally tally(w);
    for (auto _ : state) {
        state.PauseTiming();
        value->setText(w.plates[next++ % w.plates.size()]);
        state.ResumeTiming();
        w.form->BitBtn10Click(nullptr);
        settle();
    }
    tally.Report(state);
    state.counters["found"] = benchmark::Counter(double(w.dialogs.beeps), benchmark::Counter::kAvgIterations);
}

// The grid from top to bottom, one page a step on its scroll bar, each step painted. The current record stays:
// no photo may be read.
void BM_ScrollPages(benchmark::State& state)
{
    Window& w = open(int(state.range(0)));
    w.dialogs.Clear();
    QScrollBar* bar = w.form->ui->DBGrid1->verticalScrollBar();
    long long steps = 0;
    Tally tally(w);
    for (auto _ : state) {
        state.PauseTiming();
        bar->setValue(0);
        settle();
        state.ResumeTiming();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            settle();
            ++steps;
        }
    }
    tally.Report(state);
    state.counters["steps"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
    state.counters["page_rows"] = bar->pageStep();
}

// Page Down pressed in the grid: it moves the current record a page on, so each step also reads and decodes that
// record's photo. Not a target; it tells what a user paging with the keyboard gets.
void BM_PageDownKey(benchmark::State& state)
{
    Window& w = open(int(state.range(0)));
    w.dialogs.Clear();
    DBGrid* grid = w.form->ui->DBGrid1;
    w.form->BitBtn1Click(nullptr);
    settle();
    Tally tally(w);
    for (auto _ : state) {
        if (w.form->ADOTable1.DisplayCurrentRow() >= w.form->ADOTable1.RecordCount() - 1) {
            state.PauseTiming();
            w.form->BitBtn1Click(nullptr);
            settle();
            state.ResumeTiming();
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &press);
        settle();
    }
    tally.Report(state);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Application::InstallFontSubstitutes();
    Application::InstallStyle();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    for (int n : Sizes)
        open(n);
    for (int n : Sizes) {
        benchmark::RegisterBenchmark("last", BM_Last)->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
        benchmark::RegisterBenchmark("search_plate", BM_SearchPlate)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5);
        // A whole pass at 100,000 records is over 8,000 steps (about 25 s): three repetitions, and as many steps
        // at 1,000 records as it takes to be timed as surely (20 passes of about 80).
        benchmark::RegisterBenchmark("scroll_pages", BM_ScrollPages)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(n >= 100000 ? 1 : 20)
            ->Repetitions(3);
        benchmark::RegisterBenchmark("page_down_key", BM_PageDownKey)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(300)
            ->Repetitions(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    windows.clear();
    return 0;
}
