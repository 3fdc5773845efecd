// A user's session over a slow link: Kelvo built as app/main.cpp builds it, its data folder's Kelvo.server naming
// bench/linkproxy.py, which delays each direction and counts round trips. Each action is timed from its command
// to its result painted, and the proxy's count is taken after it (the control port answers and resets it).
//   bench_link CONTROL_PORT PLATES_FILE REPEATS
// PLATES_FILE: plates of the register, one a line, for the search and the gate desk's lookup. One JSON line per
// action on standard output ("round_trips", "connections", "bytes_up", "bytes_down" and "ms", one per run of it),
// then a line with the error boxes shown and any command that did not do its work.

#include "about/Unit3.h"
#include "bench/E2eSupport.h"
#include "controls/DBEdit.h"
#include "desktop/Application.h"
#include "lookup/LookupWindow.h"
#include "records/GroupView.h"
#include "records/PreviewWindow.h"
#include "records/Unit2.h"
#include "schema/DataFolder.h"
#include "schema/PhotoFormat.h"
#include "signin/FolderCheck.h"
#include "signin/Unit1.h"
#include "ui_Form2.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int controlPort = 0;

struct Taken
{
    long long roundTrips = -1, connections = -1, bytesUp = -1, bytesDown = -1;
};

// The proxy's counts since the last take, which it then resets.
Taken take(const std::string& name)
{
    Taken taken;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(controlPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "bench_link: no proxy on control port %d\n", controlPort);
        std::exit(2);
    }
    const std::string line = "take " + name + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::exit(2);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (std::sscanf(answer.c_str(), "%lld %lld %lld %lld", &taken.roundTrips, &taken.connections, &taken.bytesUp,
                    &taken.bytesDown) != 4) {
        std::fprintf(stderr, "bench_link: the proxy answered '%s'\n", answer.c_str());
        std::exit(2);
    }
    return taken;
}

struct Action
{
    std::string name;
    std::vector<Taken> runs;
    std::vector<double> ms;
};
std::vector<Action> actions;
// A command that did not do what it should: its round trips would be no measure of it.
std::vector<QString> problems;

void expect(bool done, const QString& what)
{
    if (!done)
        problems.push_back(what);
}

Action& action(const std::string& name)
{
    for (Action& a : actions) {
        if (a.name == name)
            return a;
    }
    actions.push_back({name, {}, {}});
    return actions.back();
}

void record(const std::string& name, double ms)
{
    Action& a = action(name);
    a.runs.push_back(take(name));
    a.ms.push_back(ms);
}

void settle()
{
    QCoreApplication::processEvents();
}

// `setup` brings the window where the action starts (its round trips are taken apart, never counted to it);
// `run` is the user's command, timed with the paint it causes.
void measure(const std::string& name, int repeats, const std::function<void()>& setup, const std::function<void()>& run)
{
    for (int i = 0; i < repeats; ++i) {
        if (setup) {
            setup();
            settle();
        }
        take(name + " (setup)");
        QElapsedTimer timer;
        timer.start();
        run();
        settle();
        record(name, timer.nsecsElapsed() / 1e6);
    }
}

DBEdit* boxOf(TForm2& form, const QString& field)
{
    for (DBEdit* edit : form.findChildren<DBEdit*>()) {
        if (edit->property("dataField").toString() == field)
            return edit;
    }
    std::fprintf(stderr, "bench_link: no edit box for %s\n", qPrintable(field));
    std::exit(2);
}

void press(QWidget* widget, int key, const QString& text = {})
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &event);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Answers a confirmation Yes where the command measured is to go on (刪除).
class LinkDialogs : public E2e::SilentDialogs
{
public:
    bool Confirm(const QString& text) override
    {
        SilentDialogs::Confirm(text);
        return yes;
    }
    bool yes = false;
};

void recordWindow(TForm2& form, const std::vector<QString>& plates, int repeats, LinkDialogs& dialogs)
{
    Ui::Form2& ui = *form.ui;
    // A walk crosses the row cache's reads: more steps than the other actions.
    measure("next", repeats * 4, nullptr, [&] { form.BitBtn3Click(nullptr); });
    measure(
        "last", repeats, [&] { form.BitBtn1Click(nullptr); }, [&] { form.BitBtn4Click(nullptr); });

    // Page after page from a third of the way down: each shows rows the grid has not read yet.
    QScrollBar* bar = ui.DBGrid1->verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    settle();
    measure("grid page", repeats * 4, nullptr, [&] { bar->setValue(bar->value() + bar->pageStep()); });

    ui.ComboBox1->setCurrentIndex(ui.ComboBox1->findText(QStringLiteral("車牌號碼")));
    size_t next = 0;
    const long long beeps = dialogs.beeps;
    measure(
        "search plate", repeats, [&] { ui.Edit1->setText(plates[next++ % plates.size()]); },
        [&] { form.BitBtn10Click(nullptr); });
    expect(dialogs.beeps - beeps == repeats, QStringLiteral("a search found nothing"));

    DBEdit* name = boxOf(form, QStringLiteral("姓名"));
    bool grow = true;
    for (int i = 0; i < repeats; ++i) {
        measure("modify", 1, nullptr, [&] { form.BitBtn8Click(nullptr); });
        name->setFocus();
        name->end(false);
        if (grow)
            press(name, Qt::Key_unknown, QStringLiteral("甲"));
        else
            press(name, Qt::Key_Backspace);
        grow = !grow;
        const QString before = form.ADOTable1.FieldByName(QStringLiteral("姓名")).AsString();
        measure("save", 1, nullptr, [&] { form.BitBtn7Click(nullptr); });
        expect(!form.ADOTable1.Editing() && form.ADOTable1.FieldByName(QStringLiteral("姓名")).AsString() != before,
               QStringLiteral("儲存 saved no change"));
    }

    // 儲存 with a photo changed: the photo goes up once, the row check compares the stored one by its digest.
    const QByteArray photo = PhotoFormat::Encode(QImage(QSize(8, 8), QImage::Format_RGB32));
    measure(
        "save photo", repeats,
        [&] {
            form.BitBtn8Click(nullptr);
            form.ADOTable1.FieldByName(QStringLiteral("相片")).SetValue(photo);
        },
        [&] { form.BitBtn7Click(nullptr); });
    expect(!form.ADOTable1.Editing(), QStringLiteral("儲存 of a photo left the change pending"));

    // 刪除 of a record added for it (the register keeps its identities without a gap), the next one shown.
    measure(
        "delete", repeats,
        [&] {
            form.BitBtn5Click(nullptr);
            form.ADOTable1.FieldByName(QStringLiteral("車牌號碼")).SetAsString(QStringLiteral("BENCH-DELETE"));
            form.BitBtn7Click(nullptr);
            dialogs.yes = true;
        },
        [&] {
            const int before = form.ADOTable1.RecordCount();
            form.BitBtn6Click(nullptr);
            dialogs.yes = false;
            expect(form.ADOTable1.RecordCount() == before - 1, QStringLiteral("刪除 removed no record"));
        });

    measure("F5", repeats, nullptr, [&] { press(ui.DBGrid1, Qt::Key_F5); });

    measure(
        "tab group", repeats, [&] { ui.PageControl1->setCurrentWidget(ui.TabSheet1); },
        [&] { ui.PageControl1->setCurrentWidget(ui.TabSheet2); });
    expect(form.GroupView1() && form.GroupView1()->isVisible(), QStringLiteral("the tab 群體 showed no view"));
    ui.PageControl1->setCurrentWidget(ui.TabSheet1);
    settle();

    PreviewWindow* preview = nullptr;
    measure(
        "report preview", repeats,
        [&] {
            if (preview)
                preview->close();
            delete preview;
            preview = nullptr;
        },
        [&] {
            form.L1Click(nullptr);
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* p = qobject_cast<PreviewWindow*>(window); p && p->isVisible())
                    preview = p;
            }
            for (int i = 0; preview && preview->View()->PagesPainted() < 1 && i < 100000; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            expect(preview && preview->View()->PagesPainted() >= 1, QStringLiteral("no preview page painted"));
        });
    if (preview)
        preview->close();
    settle();
}

void gateDesk(const std::vector<QString>& plates, int repeats, E2e::SilentDialogs& dialogs)
{
    LookupWindow window(dialogs);
    window.show();
    settle();
    take("lookup window (setup)");
    size_t next = 0;
    const auto lookUp = [&] {
        window.Input->setText(plates[next++ % plates.size()].toLower().replace(QLatin1Char('-'), QLatin1Char(' ')));
        press(window.Input, Qt::Key_Return);
        window.repaint();
    };
    // The first lookup after sign-in opens the register and prepares the statement.
    measure("lookup, first", 1, nullptr, lookUp);
    int found = 0;
    measure("lookup", repeats * 2, nullptr, [&] {
        lookUp();
        found += window.Status->text() != QStringLiteral("查無此車");
    });
    expect(found == repeats * 2, QStringLiteral("a lookup found nothing"));
}

std::string join(const std::vector<double>& values)
{
    std::string out;
    for (double v : values)
        out += (out.empty() ? "" : ", ") + std::to_string(v);
    return out;
}

std::string jsonText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return "\"" + escaped.toStdString() + "\"";
}

} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer clock;
    clock.start();
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_link CONTROL_PORT PLATES_FILE REPEATS\n");
        return 2;
    }
    controlPort = std::atoi(argv[1]);
    const int repeats = std::max(1, std::atoi(argv[3]));
    take("before start-up");
    std::vector<QString> plates;
    {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    plates.push_back(QString::fromUtf8(line.trimmed()));
            }
        }
    }
    if (plates.empty()) {
        std::fprintf(stderr, "bench_link: no plates in %s\n", argv[2]);
        return 2;
    }

    QApplication application(argc, argv);
    Application::InstallFontSubstitutes();
    Application::InstallStyle();
    QApplication::setWindowIcon(ProgramIcon());
    Application::SetHelpFile(DataFolder::HelpFile());
    LinkDialogs dialogs;
    if (FolderCheck::Refuse(dialogs)) {
        std::fprintf(stderr, "bench_link: the data folder was refused\n");
        return 2;
    }
    DataFolder::Lock(DataFolder::LockMode::Shared);

    TForm1 form1(dialogs);
    Form1 = &form1;
    TForm2 form2(dialogs);
    Form2 = &form2;
    TAboutBox aboutBox(dialogs);
    AboutBox = &aboutBox;

    QElapsedTimer signin;
    E2e::AfterFirstExpose form2Shown(form2, [&] {
        record("sign-in", signin.nsecsElapsed() / 1e6);
        recordWindow(form2, plates, repeats, dialogs);
        form2.close();
    });
    E2e::AfterFirstExpose form1Shown(form1, [&] {
        record("start-up", clock.nsecsElapsed() / 1e6);
        form1.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("admin"));
        form1.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("secret123"));
        take("sign-in (setup)");
        signin.start();
        form1.findChild<QPushButton*>(QStringLiteral("Button1"))->click(); // returns when Form2 is closed
        take("record window closed");
        gateDesk(plates, repeats, dialogs);
        QCoreApplication::exit(0);
    });
    form1.show();
    const int status = application.exec();

    for (const Action& a : actions) {
        std::vector<double> roundTrips, connections, up, down;
        for (const Taken& t : a.runs) {
            roundTrips.push_back(double(t.roundTrips));
            connections.push_back(double(t.connections));
            up.push_back(double(t.bytesUp));
            down.push_back(double(t.bytesDown));
        }
        std::printf("{\"action\": \"%s\", \"round_trips\": [%s], \"connections\": [%s], \"bytes_up\": [%s], "
                    "\"bytes_down\": [%s], \"ms\": [%s]}\n",
                    a.name.c_str(), join(roundTrips).c_str(), join(connections).c_str(), join(up).c_str(),
                    join(down).c_str(), join(a.ms).c_str());
    }
    const bool signedIn =
        !dialogs.messages.isEmpty() && dialogs.messages.first().startsWith(QStringLiteral("使用者帳號和密碼正確"));
    std::string errors;
    for (const QString& e : dialogs.errors)
        errors += (errors.empty() ? "" : ", ") + jsonText(e);
    for (const QString& p : problems)
        errors += (errors.empty() ? "" : ", ") + jsonText(p);
    std::printf("{\"signed_in\": %s, \"records\": %d, \"messages\": %d, \"errors\": [%s]}\n",
                signedIn ? "true" : "false", form2.ADOTable1.RecordCount(), static_cast<int>(dialogs.messages.size()),
                errors.c_str());
    return status == 0 && signedIn && dialogs.errors.isEmpty() && problems.empty() ? 0 : 1;
}
