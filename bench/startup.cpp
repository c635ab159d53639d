// Start-up until the main window is first painted, then straight out again:
// built once around the program's own main window and once around a bare
// QMainWindow, the same way, so that the two differ only in the window.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>

#if defined(TOVREL_STARTUP_FORM1)
#include "form1.h"
using Window = Form1;
#else
using Window = QMainWindow;
#endif

namespace {

class QuitWhenPainted : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Window window;
    QuitWhenPainted quit;
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
