// Clicks in the real program: preloaded into `tovrel` started with a file
// (LD_PRELOAD=tovrel_clicks.so tovrel FILE, on Qt's offscreen platform), it
// waits until the window shows the file's text, then clicks "Add Space" and
// "Remove Space" in turn and prints the process's resident memory after each
// click, and its peak:
//
//   rss  CLICK  VMRSS_BYTES  VMHWM_BYTES     (tab-separated, on standard output)
//
// TOVREL_BENCH_CLICKS sets how many clicks (20 by default). Everything else in
// the process is the program's own: its main(), its windows' module loaded as
// it loads it, the file opened as File > Open opens it. The driver's own
// memory is a few objects of the toolkit.
#include "process_status.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

[[noreturn]] void give_up(const char* why) {
    std::fprintf(stderr, "tovrel_clicks: %s\n", why);
    std::fflush(stdout);
    std::_Exit(1);
}

void click_away(QWidget* window, int count) {
    auto* text = window->findChild<QPlainTextEdit*>("Text1");
    auto* add = window->findChild<QPushButton*>("Command2");
    auto* remove = window->findChild<QPushButton*>("Command4");
    if (!text || !add || !remove)
        give_up("the main window has no Text1, Command2 or Command4");
    settle();
    for (int i = 0; i < count; ++i) {
        (i % 2 ? remove : add)->click();
        settle();
        std::printf("rss\t%d\t%ld\t%ld\n", i + 1, status_bytes("VmRSS"), status_bytes("VmHWM"));
    }
    // Straight out: closing the window could ask about the changed text.
    std::fflush(stdout);
    std::_Exit(0);
}

// Waits for the main window and the text of the file it opens, which arrive
// once the program's event loop runs.
void start() {
    const char* clicks = std::getenv("TOVREL_BENCH_CLICKS");
    const int count = clicks && *clicks ? std::atoi(clicks) : 20;
    auto* poll = new QTimer(qApp);
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, waited, count] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* text = window->findChild<QPlainTextEdit*>("Text1");
            if (text && !text->document()->isEmpty()) {
                poll->stop();
                click_away(window, count);
            }
        }
        if (waited->elapsed() > 600'000)
            give_up("no text in the main window after ten minutes");
    });
    poll->start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
