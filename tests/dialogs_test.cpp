/*
 * Checks the About window (Form2) and the exit confirmation (Dialog1) on their own: their design
 * state, their keyboard handling and their buttons. init builds a fresh pair before every test
 * function and data row, and cleanup destroys them, so a window shown or hidden in one row never
 * carries over to the next. The design checks read a window by name through window(). The keyboard
 * and button checks first go through showWindow, which makes the window active so that key clicks
 * reach its focus widget. clickSpies then proves that a key pressed no button.
 */
#include "dialog1.h"
#include "form2.h"
#include "gui_test_main.h"
#include "publisher.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>
#include <vector>

// The two small windows on their own: design state, keyboard and buttons.
class DialogsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Form2> form2;
    // Both windows are owned here and recreated per row; controls found in them are only valid
    // until cleanup.
    std::unique_ptr<Dialog1> dialog1;

    // Any name other than "Form2" yields Dialog1, so a misspelled row name silently tests Dialog1.
    QWidget* window(const QString& name) {
        if (name == "Form2")
            return form2.get();
        return dialog1.get();
    }

    // Focus and key clicks only land in the active window, so the window is activated and awaited.
    // It returns nullptr when activation times out, and each caller QVERIFYs that.
    QWidget* showWindow(const QString& name) {
        QWidget* w = window(name);
        w->show();
        QApplication::setActiveWindow(w);
        if (!QTest::qWaitForWindowActive(w))
            return nullptr;
        return w;
    }

    // Every button of the window, each with a spy on its clicks.
    static std::vector<std::unique_ptr<QSignalSpy>> clickSpies(QWidget* w) {
        // QSignalSpy cannot be copied, hence the unique_ptrs. The spies are made before the key
        // press, so they count only clicks caused by it.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
        return spies;
    }

private slots:
    void init() {
        form2 = std::make_unique<Form2>();
        dialog1 = std::make_unique<Dialog1>();
    }
    void cleanup() {
        form2.reset();
        dialog1.reset();
    }

    void windows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::newRow("About") << "Form2"
                               << "About" << QSize(270, 101);
        QTest::newRow("exit confirmation") << "Dialog1"
                                           << "程式結束" << QSize(206, 93);
    }
    void windows() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QWidget* w = window(name);
        // The object name must match the row's name, which keeps window()'s lookup and the rows in
        // step.
        QCOMPARE(w->objectName(), name);
        QCOMPARE(w->windowTitle(), title);
        QCOMPARE(w->size(), size);
    }

    void controls_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // Form2's Label3 reads whatever publisher this build was configured with.
        QTest::newRow("Form2 Label1") << "Form2"
                                      << "Label1"
                                      << "QLabel" << QRect(24, 16, 97, 17) << " Tovrel";
        QTest::newRow("Form2 Label2")
            << "Form2"
            << "Label2"
            << "QLabel" << QRect(128, 16, 113, 17) << "Version 1.2, 12-9-2001";
        // The two macros are string literals joined at compile time, so the expected caption reads
        // "publisher, url" for whatever this build was configured with.
        QTest::newRow("Form2 Label3")
            << "Form2"
            << "Label3"
            << "QLabel" << QRect(40, 40, 193, 17)
            << QString::fromUtf8(TOVREL_PUBLISHER ", " TOVREL_PUBLISHER_URL);
        QTest::newRow("Form2 Command1") << "Form2"
                                        << "Command1"
                                        << "QPushButton" << QRect(104, 64, 73, 25) << "OK";
        // The caption ends in U+FE56, the small-form question mark, written as an escape.
        QTest::newRow("Dialog1 Label1")
            << "Dialog1"
            << "Label1"
            << "QLabel" << QRect(48, 24, 113, 17) << QString::fromUtf16(u"是否確定結束程式\uFE56");
        QTest::newRow("Dialog1 OKButton") << "Dialog1"
                                          << "OKButton"
                                          << "QPushButton" << QRect(16, 56, 81, 25) << "OK";
        QTest::newRow("Dialog1 CancelButton")
            << "Dialog1"
            << "CancelButton"
            << "QPushButton" << QRect(104, 56, 81, 25) << "Cancel";
    }
    void controls() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        auto* w = this->window(window)->findChild<QWidget*>(control);
        QVERIFY(w);
        QCOMPARE(w->parentWidget(), this->window(window));
        QCOMPARE(QString(w->metaObject()->className()), kind);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
            // Only a caption wider than the design moves the right edge, and
            // never out of the window.
            const int width = qBound(geometry.width(), label->sizeHint().width(),
                                     this->window(window)->width() - geometry.x());
            QCOMPARE(label->geometry(), QRect(geometry.topLeft(), QSize(width, geometry.height())));
        } else {
            // The row's kind was already matched against the class name, so anything that is not a
            // QLabel here is a QPushButton.
            auto* button = static_cast<QPushButton*>(w);
            QCOMPARE(button->geometry(), geometry);
            QCOMPARE(button->text(), caption);
            // With autoDefault off, Return on a focused button does not press it;
            // enterAndEscapePressNothing relies on that.
            QVERIFY(!button->autoDefault());
            QVERIFY(!button->isDefault());
        }
    }

    // The version line is fixed text; with a font wider than the design's it
    // must still read in full.
    void versionLineIsWhole() {
        auto* label = form2->findChild<QLabel*>("Label2");
        QVERIFY(label->width() >= label->sizeHint().width());
        QVERIFY(label->geometry().right() < form2->width());
    }

    // Each window gets the focus on its first button and keeps it among its
    // buttons; the labels are passed over.
    void tabOrder_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("About") << "Form2" << QStringList{"Command1", "Command1"};
        QTest::newRow("exit confirmation")
            << "Dialog1" << QStringList{"OKButton", "CancelButton", "OKButton"};
    }
    void tabOrder() {
        QFETCH(QString, window);
        QFETCH(QStringList, order);
        QWidget* w = showWindow(window);
        QVERIFY(w);
        // Each list ends where it began, proving that Tab cycles only among the buttons. Form2's
        // single button keeps the focus.
        QCOMPARE(QApplication::focusWidget()->objectName(), order.front());
        for (qsizetype i = 1; i < order.size(); ++i) {
            // Focus moves with each Tab, so the key goes to whatever widget holds it now.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
        }
    }

    // Neither window has a default or a cancel button.
    void enterAndEscapePressNothing_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("key");
        for (const char* name : {"Form2", "Dialog1"}) {
            // Return is the main keyboard key and Enter is the keypad one; the key is stored as
            // int and cast back to Qt::Key when used.
            QTest::addRow("%s Return", name) << name << int(Qt::Key_Return);
            QTest::addRow("%s Enter", name) << name << int(Qt::Key_Enter);
            QTest::addRow("%s Escape", name) << name << int(Qt::Key_Escape);
        }
    }
    void enterAndEscapePressNothing() {
        QFETCH(QString, window);
        QFETCH(int, key);
        QWidget* w = showWindow(window);
        QVERIFY(w);
        const auto spies = clickSpies(w);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        // A dialog that rejected on Escape would be hidden here.
        QVERIFY(w->isVisible());
        for (const auto& spy : spies)
            QCOMPARE(spy->count(), 0);
    }

    // A button does react to the keyboard while it holds the focus.
    void spacePressesTheFocusedButton() {
        // Dialog1 starts with the focus on OKButton, so one Tab reaches CancelButton; Space clicks
        // it, and the window hides.
        QWidget* w = showWindow("Dialog1");
        QVERIFY(w);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("CancelButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!w->isVisible());
    }

    // The windows' own buttons hide them; ending the program is left to the
    // test with the main window.
    void buttonsHide_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("button");
        QTest::newRow("About OK") << "Form2"
                                  << "Command1";
        QTest::newRow("Cancel") << "Dialog1"
                                << "CancelButton";
    }
    void buttonsHide() {
        QFETCH(QString, window);
        QFETCH(QString, button);
        QWidget* w = showWindow(window);
        QVERIFY(w);
        // The click lands at the centre of the button named in the row.
        QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
        QVERIFY(!w->isVisible());
    }
};

// The included moc output supplies the meta-object code for the Q_OBJECT class declared in this
// .cpp file.
TOVREL_GUI_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
