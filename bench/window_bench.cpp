// The main window's clicks, measured in the real window on Qt's offscreen
// platform, against the text box's own cost: a bare QPlainTextEdit of the same
// size given the same resulting text. Also the memory that twenty clicks leave.
//
//   window_bench clicks SIZE... [--repetitions N]   one line per button and size
//   window_bench memory SIZE [--clicks N]            resident memory, in bytes
//   window_bench open BYTES [--repetitions N]        File > Open… of a UTF-8 file
//
// Output lines are tab-separated, for bench/run to read.
#include "form1.h"
#include "open_file.h"
#include "process_status.h"
#include "qt_text.h"
#include "side_by_side.h"
#include "texts.h"
#include "tovrel.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Until the window is idle again: the click's own events, the relayout and the
// repaint all go through the event loop.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Button {
    const char* name;   // as reported
    const char* object; // the control
    std::u16string (*input)(std::size_t);
    std::u16string (*result)(const std::u16string&);
};

std::u16string spaced_cjk_text(std::size_t units) {
    return spaced_text(cjk_heavy_text(units), units);
}

const Button buttons[] = {
    {"add_space", "Command2", cjk_heavy_text, [](const std::u16string& t) { return tovrel(t); }},
    {"remove_space", "Command4", spaced_cjk_text,
     [](const std::u16string& t) { return remove_tovrel(t); }},
    {"clear", "Command1", cjk_heavy_text, [](const std::u16string&) { return std::u16string(); }},
};

// CPU time of the whole process, so that other work on a shared machine does
// not count; the offscreen platform does everything on this thread anyway.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int clicks(const std::vector<std::size_t>& sizes, int repetitions) {
    Form1 form;
    form.show();
    auto* text1 = form.findChild<QPlainTextEdit*>("Text1");
    // The floor: a bare box of the same size in a window of its own.
    QPlainTextEdit bare;
    bare.resize(text1->size());
    bare.show();
    settle();
    for (const Button& button : buttons) {
        auto* control = form.findChild<QPushButton*>(button.object);
        for (std::size_t size : sizes) {
            const std::u16string input = button.input(size);
            const QString before = to_qstring(input);
            const QString after = to_qstring(button.result(input));
            SideBySide times;
            for (int r = 0; r <= repetitions; ++r) {
                text1->setPlainText(before);
                bare.setPlainText(before);
                settle();
                const auto time = [](auto action) {
                    const double start = cpu_ms();
                    action();
                    settle();
                    return cpu_ms() - start;
                };
                times.round(
                    time, [control] { control->click(); },
                    [&bare, &after] { bare.setPlainText(after); });
            }
            if (text1->toPlainText() != bare.toPlainText()) {
                std::fprintf(stderr, "window_bench: %s on %zu units left another text\n",
                             button.name, size);
                return 1;
            }
            std::printf("click\t%s\t%zu\t%.3f\t%.3f\n", button.name, size, times.ours(),
                        times.floor());
            std::fflush(stdout);
        }
    }
    return 0;
}

// File > Open… of a UTF-8 file of CJK-heavy text, its dialog answered at
// once, against the bare box given the same text: reading and decoding the
// file are the whole difference.
int open_file(std::size_t bytes, int repetitions) {
    // CJK-heavy text takes about 2.5 bytes a unit in UTF-8: make a little
    // more than enough, then cut it at a line's end.
    QByteArray utf8 = to_qstring(cjk_heavy_text(bytes / 2)).toUtf8();
    utf8.truncate(utf8.lastIndexOf('\n', static_cast<qsizetype>(bytes)) + 1);
    QTemporaryDir dir;
    const QString path = dir.filePath("open.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size() || !file.flush()) {
        std::fprintf(stderr, "window_bench: cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();
    const QString text = QString::fromUtf8(utf8);
    utf8 = QByteArray();

    Form1 form;
    form.show();
    auto* text1 = form.findChild<QPlainTextEdit*>("Text1");
    auto* open = form.findChild<QAction*>("Open");
    set_file_dialog_handler([&path](QWidget*) { return path; });
    QPlainTextEdit bare;
    bare.resize(text1->size());
    bare.show();
    settle();
    SideBySide times;
    for (int r = 0; r <= repetitions; ++r) {
        text1->setPlainText(QString());
        bare.setPlainText(QString());
        settle();
        const auto time = [](auto action) {
            const double start = cpu_ms();
            action();
            settle();
            return cpu_ms() - start;
        };
        times.round(
            time, [open] { open->trigger(); }, [&bare, &text] { bare.setPlainText(text); });
    }
    if (text1->toPlainText() != bare.toPlainText()) {
        std::fprintf(stderr, "window_bench: the opened file is not the text it holds\n");
        return 1;
    }
    std::printf("open\t%lld\t%.3f\t%.3f\n", static_cast<long long>(file.size()), times.ours(),
                times.floor());
    return 0;
}

int memory(std::size_t size, int count) {
    Form1 form;
    form.show();
    auto* text1 = form.findChild<QPlainTextEdit*>("Text1");
    auto* add = form.findChild<QPushButton*>("Command2");
    auto* remove = form.findChild<QPushButton*>("Command4");
    {
        // As if pasted: the text arrives through the box's own insertion.
        text1->insertPlainText(to_qstring(cjk_heavy_text(size)));
    }
    settle();
    add->click();
    settle();
    const long after_first = status_bytes("VmRSS");
    // Forget the peak of building the text, so the peak below is the clicks'.
    std::ofstream("/proc/self/clear_refs") << "5";
    for (int i = 1; i < count; ++i) {
        (i % 2 ? remove : add)->click();
        settle();
    }
    const long peak = std::max(status_bytes("VmHWM"), after_first);
    std::printf("memory\t%zu\t%d\t%ld\t%ld\t%ld\n", size, count, after_first, peak,
                status_bytes("VmRSS"));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    std::vector<std::size_t> sizes;
    int repetitions = 5;
    int count = 20;
    for (qsizetype i = 2; i < args.size(); ++i) {
        if (args[i] == "--repetitions" && i + 1 < args.size())
            repetitions = args[++i].toInt();
        else if (args[i] == "--clicks" && i + 1 < args.size())
            count = args[++i].toInt();
        else
            sizes.push_back(args[i].toULongLong());
    }
    const QString mode = args.size() > 1 ? args[1] : QString();
    if (mode == "clicks" && !sizes.empty())
        return clicks(sizes, repetitions);
    if (mode == "memory" && sizes.size() == 1)
        return memory(sizes[0], count);
    if (mode == "open" && sizes.size() == 1)
        return open_file(sizes[0], repetitions);
    std::fputs("usage: window_bench clicks SIZE... [--repetitions N]\n"
               "       window_bench memory SIZE [--clicks N]\n"
               "       window_bench open BYTES [--repetitions N]\n",
               stderr);
    return 2;
}
