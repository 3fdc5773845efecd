// The record window's 工具 against kelvo-admin in the same run: a 100,000-row CSV import through the wizard
// against `kelvo-admin import` of the same file (ratio), and the longest stall of the window's event loop (the
// lateness of a 10 ms timer) during that import, during the reading of a workbook of the same rows, and during a
// 10,000-photo import. Exits 1 when a figure misses its target, naming it.
//   bench_clerk KELVO_ADMIN [ROWS [PHOTOS]]
// Works in a fresh HOME of its own under the system's temporary folder, removed at the end.
#include "E2eSupport.h"

#include "operations/Backup.h"
#include "records/ImportWizard.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "ui_Form2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The longest gap between two ticks of a 10 ms timer, beyond its 10 ms.
class StallMeter
{
public:
    StallMeter()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (clock_.isValid())
                worst_ = std::max(worst_, clock_.nsecsElapsed() / 1000000.0 - 10.0);
            clock_.restart();
        });
    }
    void Start()
    {
        worst_ = 0;
        clock_.invalidate();
        timer_.start(10);
    }
    bool Ticked() const { return clock_.isValid(); }
    double Stop()
    {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double worst_ = 0;
};

QWidget* windowTitled(const QString& title)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title)
            return window;
    }
    return nullptr;
}

template <class T = QLineEdit> T* labelled(QWidget* window, const QString& text)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == text)
            return qobject_cast<T*>(label->buddy());
    }
    return nullptr;
}

QAbstractButton* buttonNamed(QWidget* window, const QString& text)
{
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "%s\n", process.readAllStandardError().constData());
    return process.exitCode() == 0;
}

void copyOver(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile::copy(from, to);
}

// Runs `step` from the event loop, as a click would, and goes on processing events until `done`: a step that
// blocks the loop then shows in the stall meter.
void fromLoop(const std::function<void()>& step, const std::function<bool()>& done)
{
    QTimer::singleShot(0, step);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (!done());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_clerk KELVO_ADMIN [ROWS [PHOTOS]]\n");
        return 2;
    }
    const QString admin = QString::fromLocal8Bit(argv[1]);
    const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int photos = argc > 3 ? std::atoi(argv[3]) : 10000;
    if (!run(admin, {QStringLiteral("init")}, "admin\nsecret\nsecret\n"))
        return 1;

    QByteArray csv("車牌號碼,姓名,學號\n");
    for (int i = 0; i < rows; ++i)
        csv += "B-" + QByteArray::number(i) + ",學生" + QByteArray::number(i) + ",S" + QByteArray::number(i) + '\n';
    const QString file = home.filePath(QStringLiteral("students.csv"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(csv);
    out.close();
    const QString pristine = home.filePath(QStringLiteral("pristine.mdb"));
    QFile::copy(DataFolder::RecordDatabase(), pristine);

    // A round unmeasured first (the files, the program and the fonts into memory), then the two in turns, each
    // going first in every other round: on a machine shared with builds one import of a few seconds moves by a
    // third from run to run, and a median of three followed it.
    constexpr int repetitions = 7;
    std::vector<double> command, window, stalls;
    E2e::SilentDialogs dialogs;
    for (int r = -1; r < repetitions; ++r) {
        const bool measured = r >= 0;
        const auto byCommand = [&] {
            copyOver(pristine, DataFolder::RecordDatabase());
            QElapsedTimer clock;
            clock.start();
            if (!run(admin, {QStringLiteral("import"), file}))
                return false;
            if (measured)
                command.push_back(clock.nsecsElapsed() / 1e6);
            return true;
        };
        if (r % 2 == 0 && !byCommand())
            return 1;

        copyOver(pristine, DataFolder::RecordDatabase());
        TForm2 form(dialogs);
        form.show();
        form.ui->O1->trigger();
        auto* wizard = qobject_cast<ImportWizard*>(windowTitled(QStringLiteral("匯入名冊")));
        labelled(wizard, QStringLiteral("檔案"))->setText(file);
        StallMeter meter;
        meter.Start();
        fromLoop([] {}, [&] { return meter.Ticked(); });
        QElapsedTimer clock;
        clock.start();
        // From the file read to the rows stored: what the command does, through the wizard's pages.
        fromLoop([&] { wizard->next(); }, [&] { return wizard->currentId() == ImportWizard::ReadPage; });
        fromLoop([&] { wizard->next(); }, [&] { return wizard->currentId() == ImportWizard::CheckPage; });
        fromLoop([&] { wizard->next(); },
                 [&] { return wizard->currentId() == ImportWizard::ResultPage || !wizard->isVisible(); });
        const double elapsed = clock.nsecsElapsed() / 1e6;
        const double stall = meter.Stop();
        if (measured) {
            window.push_back(elapsed);
            stalls.push_back(stall);
        }
        if (wizard->currentId() != ImportWizard::ResultPage) {
            std::fprintf(stderr, "the wizard did not import: %s\n", qPrintable(dialogs.messages.join(u'\n')));
            return 1;
        }
        wizard->close();
        if (r % 2 != 0 && !byCommand())
            return 1;
    }
    QStringList missed;
    const auto report = [&missed](const QString& figure, double value, double target) {
        std::printf("%s (target <= %g)%s\n", qPrintable(figure), target, value > target ? ": MISSED" : "");
        if (value > target)
            missed.append(figure);
    };
    const double ratio = median(window) / median(command);
    // Each round's own ratio too, to show how far one round strays from the medians'.
    std::vector<double> rounds;
    for (size_t i = 0; i < window.size(); ++i)
        rounds.push_back(window[i] / command[i]);
    std::sort(rounds.begin(), rounds.end());
    report(QStringLiteral("import %1 rows: window %2 ms / command %3 ms = %4 (medians of %5 rounds; a round's own "
                          "ratio %6 to %7)")
               .arg(rows)
               .arg(median(window), 0, 'f', 0)
               .arg(median(command), 0, 'f', 0)
               .arg(ratio, 0, 'f', 2)
               .arg(repetitions)
               .arg(rounds.front(), 0, 'f', 2)
               .arg(rounds.back(), 0, 'f', 2),
           ratio, 1.2);
    const double importStall = *std::max_element(stalls.begin(), stalls.end());
    report(QStringLiteral("import %1 rows: longest event-loop stall %2 ms").arg(rows).arg(importStall, 0, 'f', 0),
           importStall, 100);

    // The same rows as a workbook: the wizard reads it through before its preview, on a thread of its own.
    const QString workbook = home.filePath(QStringLiteral("students.xlsx"));
    if (!run(admin, {QStringLiteral("export"), QStringLiteral("-o"), workbook}))
        return 1;
    {
        TForm2 form(dialogs);
        form.show();
        form.ui->O1->trigger();
        auto* wizard = qobject_cast<ImportWizard*>(windowTitled(QStringLiteral("匯入名冊")));
        labelled(wizard, QStringLiteral("檔案"))->setText(workbook);
        StallMeter meter;
        meter.Start();
        fromLoop([] {}, [&] { return meter.Ticked(); });
        QElapsedTimer clock;
        clock.start();
        dialogs.Clear();
        fromLoop([&] { wizard->next(); },
                 [&] { return wizard->currentId() == ImportWizard::ReadPage || !dialogs.errors.isEmpty(); });
        const double readMs = clock.nsecsElapsed() / 1e6;
        const double readStall = meter.Stop();
        if (wizard->currentId() != ImportWizard::ReadPage) {
            std::fprintf(stderr, "the wizard did not read the workbook: %s\n",
                         qPrintable(dialogs.messages.join(u'\n')));
            return 1;
        }
        report(QStringLiteral("read a workbook of %1 rows (%2 ms): longest event-loop stall %3 ms")
                   .arg(rows)
                   .arg(readMs, 0, 'f', 0)
                   .arg(readStall, 0, 'f', 0),
               readStall, 100);
        wizard->close();
    }

    // Photos named by the student numbers the import gave.
    const QString folder = home.filePath(QStringLiteral("photos"));
    QDir().mkpath(folder);
    QImage picture(240, 320, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (int i = 0; i < photos; ++i)
        picture.save(QDir(folder).filePath(QStringLiteral("S%1.jpg").arg(i)), "JPEG");
    TForm2 form(dialogs);
    form.show();
    form.ui->G1->trigger();
    QWidget* photoWindow = windowTitled(QStringLiteral("匯入相片"));
    labelled(photoWindow, QStringLiteral("資料夾"))->setText(folder);
    StallMeter meter;
    meter.Start();
    fromLoop([] {}, [&] { return meter.Ticked(); });
    QElapsedTimer clock;
    clock.start();
    bool clicked = false;
    fromLoop(
        [&] {
            buttonNamed(photoWindow, QStringLiteral("檢查"))->click();
            clicked = true;
        },
        [&] { return clicked; });
    const double planStall = meter.Stop();
    meter.Start();
    fromLoop([] {}, [&] { return meter.Ticked(); });
    clicked = false;
    fromLoop(
        [&] {
            buttonNamed(photoWindow, QStringLiteral("匯入"))->click();
            clicked = true;
        },
        [&] { return clicked; });
    const double photoStall = meter.Stop();
    const double photoMs = clock.nsecsElapsed() / 1e6;
    report(QStringLiteral("import %1 photos: longest event-loop stall %2 ms (%3 ms in the check, %4 ms in the import; "
                          "%5 ms in all; %6)")
               .arg(photos)
               .arg(std::max(planStall, photoStall), 0, 'f', 0)
               .arg(planStall, 0, 'f', 0)
               .arg(photoStall, 0, 'f', 0)
               .arg(photoMs, 0, 'f', 0)
               .arg(dialogs.messages.value(dialogs.messages.size() - 1)),
           std::max(planStall, photoStall), 100);
    if (!missed.isEmpty()) {
        std::fprintf(stderr, "missed: %s\n", qPrintable(missed.join(QStringLiteral("; "))));
        return 1;
    }
    return 0;
}
