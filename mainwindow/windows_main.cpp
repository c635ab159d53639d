#include "form1.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace {

bool has_display() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // An explicit platform (offscreen, vnc, ...) is the user's own choice.
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Runs an action once, when the window is first exposed, and then goes.
class OnceExposed final : public QObject {
public:
    OnceExposed(QWindow* window, std::function<void()> act)
        : QObject(window), window(window), act(std::move(act)) {
        if (window->isExposed())
            run();
        else
            window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window && event->type() == QEvent::Expose && window->isExposed())
            run();
        return false;
    }

private:
    void run() {
        window->removeEventFilter(this);
        if (act)
            std::exchange(act, nullptr)();
        deleteLater();
    }

    QWindow* window;
    std::function<void()> act;
};

} // namespace

// The windows' own entry, loaded by tovrel's main() only when no command was
// given, so that the command line never loads the toolkit. argv holds the
// toolkit's arguments and files the names main() set apart to open.
// QApplication keeps a reference to argc for as long as it lives, hence the
// pointer.
extern "C" __attribute__((visibility("default"))) int
tovrel_windows_main(int* argc, char* argv[], int file_count, char* files[]) {
    if (!has_display()) {
        std::fputs("tovrel needs a desktop session: start it from one, or run it under a virtual "
                   "display with 'xvfb-run -a tovrel'.\n",
                   stderr);
        return 1;
    }
    QApplication app(*argc, argv);
    // X11 docks match a window to its desktop entry by the class of WM_CLASS,
    // which Qt takes from the application's name, and Wayland by the app id
    // alone; without them the task bar shows a generic icon instead of Tovrel's.
    QCoreApplication::setApplicationName(QStringLiteral(TOVREL_APP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(TOVREL_APP_ID));

    QStringList paths;
    for (int i = 0; i < file_count; ++i)
        paths << QFile::decodeName(files[i]);
    // Words the toolkit did not take as its options' values are files too,
    // as in "tovrel -platform xcb notes.txt".
    const QStringList rest = QCoreApplication::arguments().mid(1);
    for (const QString& word : rest)
        if (!word.startsWith(u'-'))
            paths << word;
    if (paths.size() > 1) {
        std::fputs("tovrel: the window opens one file at a time; 'tovrel add-space FILE...' and "
                   "'tovrel remove-space FILE...' take several.\n",
                   stderr);
        return 2;
    }

    Form1 form1;
    form1.show();
    // Once the window is up, as File > Open does it: a file that cannot be
    // opened is said in a message over it, and the box stays empty. Up means
    // shown where the window manager put it: a message before that is placed
    // by where the window was not, in the screen's corner.
    if (!paths.isEmpty())
        (void)new OnceExposed(form1.windowHandle(), [&form1, path = paths.front()] {
            QMetaObject::invokeMethod(
                &form1, [&form1, path] { form1.openFile(path); }, Qt::QueuedConnection);
        });
    return app.exec();
}
