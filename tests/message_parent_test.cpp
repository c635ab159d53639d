// The program's message boxes as they really show, not through the test seam:
// each belongs to the window it speaks for, so that the window system keeps it
// over that window and places it there, wherever the window is on the screen.

#include "form1_fixture.h"
#include "form3.h"
#include "gui_test_main.h"
#include "open_file.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// What a message box was like while it showed.
struct Seen {
    bool shown = false;
    QString text;
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    QRect frame;
};

} // namespace

class MessageParentTest : public QObject, Form1Fixture {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;

    // Runs act, catches the message box it shows, notes what it was like
    // and closes it.
    Seen messageFrom(const std::function<void()>& act) {
        Seen seen;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.shown = true;
            seen.text = box->text();
            seen.parent = box->parentWidget();
            seen.transientParent =
                box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
            seen.frame = box->frameGeometry();
            watch.stop();
            box->reject();
        });
        watch.start();
        act();
        // A queued message shows once the events run.
        (void)QTest::qWaitFor([&seen] { return seen.shown; }, 5000);
        watch.stop();
        return seen;
    }

    // A place that is not the screen's top-left, where a box of no window
    // would go.
    void moveAway(QWidget* window) {
        const QRect screen = window->screen()->availableGeometry();
        window->move(screen.left() + screen.width() / 3, screen.top() + screen.height() / 3);
        QCoreApplication::processEvents();
    }

    static void expectOver(const Seen& seen, QWidget* window) {
        QVERIFY2(seen.shown, "no message box showed");
        QCOMPARE(seen.parent, window);
        QVERIFY(window->windowHandle());
        QCOMPARE(seen.transientParent, window->windowHandle());
        QVERIFY2(window->frameGeometry().contains(seen.frame.center()),
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4, window at %5,%6 %7x%8")
                                .arg(seen.frame.x())
                                .arg(seen.frame.y())
                                .arg(seen.frame.width())
                                .arg(seen.frame.height())
                                .arg(window->frameGeometry().x())
                                .arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height())));
    }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

private slots:
    void init() {
        qputenv("LC_ALL", "C.UTF-8");
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        QVERIFY(showForm1());
        moveAway(form.get());
    }

    void cleanup() {
        set_file_dialog_handler({});
        form.reset();
        QDir::setCurrent(previousDir);
        dir.reset();
    }

    // File > Open of bytes that are no text, and of a file that is not there.
    void openRefusedOverTheMainWindow_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::newRow("no text") << QByteArray("\x80\xff\x00\x01 binary", 12);
        QTest::newRow("missing") << QByteArray();
    }
    void openRefusedOverTheMainWindow() {
        QFETCH(QByteArray, bytes);
        const QString path =
            bytes.isEmpty() ? dir->filePath("missing.txt") : write("bad.bin", bytes);
        QVERIFY(!path.isEmpty());
        set_file_dialog_handler([path](QWidget*) { return path; });
        const Seen seen = messageFrom([this] { action("Open")->trigger(); });
        QVERIFY2(seen.text.contains(path), qPrintable(seen.text));
        expectOver(seen, form.get());
    }

    // A file named at start, opened once the window is up: its message too.
    void openAtStartOverTheMainWindow() {
        form = std::make_unique<Form1>();
        moveAway(form.get());
        const QString path = dir->filePath("missing.txt");
        const Seen seen = messageFrom([this, path] {
            form->show();
            QMetaObject::invokeMethod(
                form.get(), [this, path] { form->openFile(path); }, Qt::QueuedConnection);
        });
        QVERIFY2(seen.text.contains(path), qPrintable(seen.text));
        expectOver(seen, form.get());
    }

    // Several files dropped at once are refused after the drop.
    void severalFilesDroppedOverTheMainWindow() {
        QMimeData mime;
        mime.setUrls(
            {QUrl::fromLocalFile(write("a.txt", "a")), QUrl::fromLocalFile(write("b.txt", "b"))});
        const Seen seen = messageFrom([this, &mime] {
            QDragEnterEvent enter({5, 5}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(form.get(), &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(form.get(), &drop);
        });
        QVERIFY2(seen.text.contains("one file at a time"), qPrintable(seen.text));
        expectOver(seen, form.get());
    }

    // Save File's message is Save File's.
    void saveRefusedOverSaveFile() {
        text()->setPlainText("中文");
        QVERIFY(QDir().mkdir("taken"));
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        auto* save = form->findChild<Form3*>();
        QVERIFY(save && save->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(save));
        moveAway(save);
        save->findChild<QLineEdit*>("Text1")->setText("taken");
        const Seen seen = messageFrom([save] {
            QTest::mouseClick(save->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        });
        expectOver(seen, save);
    }
};

TOVREL_GUI_TEST_MAIN(MessageParentTest)
#include "message_parent_test.moc"
