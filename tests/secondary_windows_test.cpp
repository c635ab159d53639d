#include "dialog1.h"
#include "form1_fixture.h"
#include "form2.h"
#include "gui_test_main.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>

namespace {

// The exit code of an event loop that nothing but the test ended.
constexpr int still_running = 7;

} // namespace

// The About window and the exit confirmation as the main window opens them.
class SecondaryWindowsTest : public QObject, Form1Fixture {
    Q_OBJECT

    // Opens a window the way the user does: Close button, menu item or menu
    // bar item.
    void open(const QString& how) {
        if (how == "Close")
            QTest::mouseClick(button("Command3"), Qt::LeftButton);
        else
            action(how.toLatin1().constData())->trigger();
    }

    QWidget* shown(const char* name) {
        QWidget* w = form->findChild<QWidget*>(name);
        return w && w->isVisible() ? w : nullptr;
    }

    // Runs the program's event loop, does `step` from inside it, and then
    // queues one more event that ends the loop with still_running. The result
    // is 0 when `step` ended the program before any further event ran.
    static int runProgramThrough(const std::function<void()>& step) {
        QObject guard; // drops whatever is still queued when the loop is over
        QTimer::singleShot(0, &guard, [&] {
            step();
            QMetaObject::invokeMethod(
                &guard, [] { QCoreApplication::exit(still_running); }, Qt::QueuedConnection);
        });
        return QCoreApplication::exec();
    }

private slots:
    void init() { QVERIFY(showForm1()); }
    void cleanup() { form.reset(); }

    // Fixed frames with a close control only, and no task-bar entry: each is
    // a window of its own that belongs to the main window.
    void frames_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("About") << "About"
                               << "Form2" << QSize(270, 101);
        QTest::newRow("exit confirmation") << "Exit"
                                           << "Dialog1" << QSize(206, 93);
    }
    void frames() {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(QSize, size);
        open(how);
        QWidget* w = shown(name.toLatin1().constData());
        QVERIFY(w);
        QVERIFY(w->isWindow());
        QCOMPARE(w->parentWidget(), form.get());
        QCOMPARE(w->size(), size);
        QCOMPARE(w->minimumSize(), size);
        QCOMPARE(w->maximumSize(), size);
        const Qt::WindowFlags flags = w->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form->isHidden());
    }

    void aboutIsShownOnce() {
        for (int i = 0; i < 3; ++i)
            open("About");
        QCOMPARE(form->findChildren<Form2*>().size(), 1);
        QWidget* about = shown("Form2");
        QVERIFY(about);
        QCOMPARE(about->windowTitle(), QString("About"));

        // Chosen again, it comes back to the front.
        QApplication::setActiveWindow(form.get());
        QTRY_VERIFY(form->isActiveWindow());
        open("About");
        QTRY_VERIFY(about->isActiveWindow());
        QCOMPARE(form->findChildren<Form2*>().size(), 1);
    }

    // Close and Exit, in either language mode, open the one confirmation with
    // the focus on OK, and neither ends the program by itself.
    void confirmationIsShownOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("Close") << "Close"
                               << "Exit" << false;
        QTest::newRow("Exit") << "Exit"
                              << "Close" << false;
        QTest::newRow("Close in Chinese") << "Close"
                                          << "Exit" << true;
        QTest::newRow("Exit in Chinese") << "Exit"
                                         << "Close" << true;
    }
    void confirmationIsShownOnce() {
        QFETCH(QString, how);
        QFETCH(QString, again);
        QFETCH(bool, chinese);
        if (chinese)
            QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(button("Command3")->text(), chinese ? QString("結束") : QString("Close"));
        const int code = runProgramThrough([&] { open(how); });
        QCOMPARE(code, still_running);
        QWidget* confirmation = shown("Dialog1");
        QVERIFY(confirmation);
        QCOMPARE(confirmation->windowTitle(), QString("程式結束"));
        QVERIFY(QTest::qWaitForWindowActive(confirmation));
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("OKButton"));

        QCOMPARE(runProgramThrough([&] { open(again); }), still_running);
        QCOMPARE(form->findChildren<Dialog1*>().size(), 1);
        QVERIFY(confirmation->isVisible());
    }

    // Whatever else is open, OK ends the program's event loop at once and
    // writes nothing; Cancel and the frame's close control leave the program
    // running with its text and its windows.
    void endOrGoOn_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("code");
        QTest::newRow("OK") << "OK" << 0;
        QTest::newRow("Cancel") << "Cancel" << still_running;
        QTest::newRow("frame") << "frame" << still_running;
    }
    void endOrGoOn() {
        QFETCH(QString, step);
        QFETCH(int, code);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });
        QFile existing("out.txt");
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
        existing.close();

        // About, Save File and its confirmation before a replace, all shown.
        text()->insertPlainText("中文 abc");
        open("About");
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        QWidget* saveFile = shown("Form3");
        QVERIFY(saveFile);
        saveFile->findChild<QLineEdit*>("Text1")->setText("out.txt");
        QTest::mouseClick(saveFile->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QVERIFY(shown("form4"));
        open("Close");
        QWidget* confirmation = shown("Dialog1");
        QVERIFY(confirmation);

        QCOMPARE(runProgramThrough([&] {
                     if (step == "frame")
                         confirmation->close();
                     else
                         QTest::mouseClick(confirmation->findChild<QPushButton*>(step + "Button"),
                                           Qt::LeftButton);
                 }),
                 code);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("old"));
        if (code != still_running)
            return;
        QCOMPARE(form->mainText(), std::u16string(u"中文 abc"));
        QVERIFY(form->isVisible());
        for (const char* name : {"Form2", "Form3", "form4"})
            QVERIFY2(shown(name), name);
        QVERIFY(!shown("Dialog1"));
    }

    // A hidden window is shown again as it was left; one closed through its
    // frame is destroyed, and the next opening starts from the design state.
    void hiddenOrDestroyed_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hideWith");
        QTest::newRow("About") << "About"
                               << "Form2"
                               << "Command1";
        QTest::newRow("exit confirmation") << "Close"
                                           << "Dialog1"
                                           << "CancelButton";
    }
    void hiddenOrDestroyed() {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(QString, hideWith);
        const QByteArray objectName = name.toLatin1();

        open(how);
        QPointer<QWidget> first = shown(objectName);
        QVERIFY(first);
        QTest::mouseClick(first->findChild<QPushButton*>(hideWith), Qt::LeftButton);
        QVERIFY(first && !first->isVisible());
        open(how);
        QCOMPARE(shown(objectName), first.data());

        first->close();
        QTRY_VERIFY(first.isNull());
        open(how);
        QWidget* fresh = shown(objectName);
        QVERIFY(fresh);
        QCOMPARE(form->findChildren<QWidget*>(name).size(), 1);
    }
};

TOVREL_GUI_TEST_MAIN(SecondaryWindowsTest)
#include "secondary_windows_test.moc"
