#include "dialog1.h"
#include "form1_fixture.h"
#include "form2.h"
#include "form3.h"
#include "form4.h"
#include "gui_test_main.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// A screen reader reads a control by its accessible name; for every caption
// the user sees, that name must be the caption itself, in either language.
class AccessibleNamesTest : public QObject, Form1Fixture {
    Q_OBJECT

    static QString accessibleName(QWidget* widget) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    static QString accessibleDescription(QWidget* widget) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        return iface ? iface->text(QAccessible::Description) : QString();
    }

    // Every push button says what its caption leaves out.
    static QStringList buttonDescriptions(QWidget& window) {
        QStringList said;
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            const QString description = accessibleDescription(button);
            if (description.isEmpty())
                qWarning("%s has no description", qPrintable(button->objectName()));
            said << description;
        }
        return said;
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

    // The box has no caption: it gets a name and a description of its own,
    // which switch with the captions, as the buttons' descriptions do.
    void mainWindowDescribedInTheCaptionsLanguage() {
        QVERIFY(showForm1());
        QWidget* box = form->findChild<QWidget*>("Text1");
        QCOMPARE(accessibleName(box), QString("Text"));
        QVERIFY(accessibleDescription(box).contains("Add Space"));
        const QStringList english = buttonDescriptions(*form);
        QVERIFY(!english.contains(QString()));
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(accessibleName(box), QString("文字"));
        QVERIFY(accessibleDescription(box).contains("加上空格"));
        const QStringList chinese = buttonDescriptions(*form);
        QVERIFY(!chinese.contains(QString()));
        for (qsizetype i = 0; i < english.size(); ++i)
            QVERIFY2(english[i] != chinese[i], qPrintable(chinese[i]));
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(accessibleName(box), QString("Text"));
        QCOMPARE(buttonDescriptions(*form), english);
    }

    void secondaryWindowsDescribeTheirButtons() {
        Form2 about;
        Dialog1 exit;
        form4 confirm([] { return false; }, [] {});
        Form3 save([] { return std::u16string(); }, [] {});
        for (QWidget* window : std::initializer_list<QWidget*>{&about, &exit, &confirm, &save})
            QVERIFY2(!buttonDescriptions(*window).contains(QString()),
                     qPrintable(window->objectName()));
        QCOMPARE(accessibleDescription(confirm.findChild<QWidget*>("Command1")),
                 QString("以主視窗的文字取代這個檔案"));
        // The name box says where Save writes, as its tooltip does.
        save.show();
        QVERIFY(accessibleDescription(save.findChild<QLineEdit*>("Text1"))
                    .contains(QDir::toNativeSeparators(QDir::currentPath())));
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
