#include "form1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool has_display() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // An explicit platform (offscreen, vnc, ...) is the user's own choice.
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

} // namespace

// The windows' own entry, loaded by tovrel's main() only when no command was
// given, so that the command line never loads the toolkit. QApplication keeps
// a reference to argc for as long as it lives, hence the pointer.
extern "C" __attribute__((visibility("default"))) int tovrel_windows_main(int* argc, char* argv[]) {
    if (!has_display()) {
        std::fputs("tovrel needs a desktop session: start it from one, or run it under a virtual "
                   "display with 'xvfb-run -a tovrel'.\n",
                   stderr);
        return 1;
    }
    QApplication app(*argc, argv);
    // Wayland matches a window to its desktop entry by this id alone; without
    // it the task bar shows a generic icon instead of Tovrel's.
    QGuiApplication::setDesktopFileName(QStringLiteral(TOVREL_APP_ID));
    Form1 form1;
    form1.show();
    return app.exec();
}
