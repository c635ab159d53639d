#include "dialog1.h"
#include "form1_fixture.h"
#include "form2.h"
#include "form3.h"
#include "form4.h"
#include "gui_test_main.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>

// A screen reader reads a control by its accessible name; for every caption
// the user sees, that name must be the caption itself, in either language.
class AccessibleNamesTest : public QObject, Form1Fixture {
    Q_OBJECT

    static QString accessibleName(QWidget* widget) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    // Every button and label of the window is read out as its caption.
    static void checkCaptions(QWidget& window) {
        int checked = 0;
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            QCOMPARE(accessibleName(button), button->text());
            ++checked;
        }
        for (QLabel* label : window.findChildren<QLabel*>()) {
            QCOMPARE(accessibleName(label), label->text());
            ++checked;
        }
        QVERIFY2(checked > 0, qPrintable(window.objectName()));
    }

private slots:
    void mainWindowInBothLanguages() {
        QVERIFY(showForm1());
        checkCaptions(*form);
        QCOMPARE(accessibleName(button("Command2")), QString("Add Space"));
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        checkCaptions(*form);
        QCOMPARE(accessibleName(button("Command2")), QString("加上空格"));
    }

    void secondaryWindows() {
        Form2 about;
        checkCaptions(about);
        Dialog1 exit;
        checkCaptions(exit);
        QCOMPARE(accessibleName(exit.findChild<QWidget*>("OKButton")), QString("OK"));
        form4 confirm([] { return false; }, [] {});
        checkCaptions(confirm);
        QCOMPARE(accessibleName(confirm.findChild<QWidget*>("Command1")), QString("確定"));
    }

    // The name box has no caption of its own; the label beside it names it.
    void saveFileNameBoxIsNamedByItsLabel() {
        Form3 save([] { return std::u16string(); }, [] {});
        checkCaptions(save);
        QCOMPARE(accessibleName(save.findChild<QLineEdit*>("Text1")),
                 save.findChild<QLabel*>("Label1")->text());
    }
};

TOVREL_GUI_TEST_MAIN(AccessibleNamesTest)
#include "accessible_names_test.moc"
