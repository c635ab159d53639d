// Start-up until the main window is first painted, then straight out again:
// built once around the program's own main window and once around a bare
// QMainWindow, the same way, so that the two differ only in the window.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>

#if defined(TOVREL_STARTUP_FORM1)
#include "form1.h"
using Window = Form1;
#elif defined(TOVREL_STARTUP_CAPTIONS)
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

// A bare QMainWindow showing what the main window shows: the same captions,
// "中文顯示" among them, a text box and a menu, built by hand.
class Window : public QMainWindow {
public:
    Window() {
        QMenu* file = menuBar()->addMenu("File");
        file->addAction("Open…");
        file->addAction("Export to text file");
        file->addAction("Exit");
        menuBar()->addMenu("About");
        auto* central = new QWidget(this);
        auto* text = new QPlainTextEdit(central);
        text->setGeometry(10, 10, 560, 300);
        int x = 10;
        for (const char* caption : {"Add Space", "Remove Space", "Clear", "Export", "中文顯示"}) {
            auto* button = new QPushButton(QString::fromUtf8(caption), central);
            button->setGeometry(x, 320, 100, 30);
            x += 110;
        }
        setCentralWidget(central);
        resize(600, 400);
        setWindowTitle("Tovrel Version 1.2");
    }
};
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
