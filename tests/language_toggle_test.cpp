/*
 * Checks that clicking Command5 flips the main window's captions between English and Chinese, and
 * what follows the flip and what does not. Each test gets a freshly shown Form1 from init, and
 * cleanup drops it. toggle clicks Command5 a given number of times. mainCaptions reads the five
 * button captions and the title, to compare against the two fixed lists. untouchable takes a
 * snapshot of everything else in the main window, compared before and after the clicks. Program
 * messages, file filters and toolkit translations must follow the mode, while the other windows
 * keep their English captions.
 */
#include "form1_fixture.h"
#include "gui_test_main.h"

#include "message_box.h"
#include "open_file.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>

namespace {

// Command1 to Command5, then the window title.
const QStringList english_captions{"Clear",        "Add Space", "Close",
                                   "Remove Space", "中文顯示",  "Tovrel Version 1.2"};
// Same order as english_captions; entry 4 is "English", which is exactly the caption
// modeIsReadFromTheCaption treats as Chinese mode.
const QStringList chinese_captions{"清除",     "加上空格", "結束",
                                   "清除空格", "English",  "Tovrel V1.2"};

// A window's title and the captions of its labels and buttons, by name.
QStringList captions_of(const QWidget& w) {
    // The title comes first, and every label and button entry is prefixed with its object name, so
    // two widgets swapping captions still shows up as a difference.
    QStringList out{w.windowTitle()};
    for (const QLabel* label : w.findChildren<QLabel*>())
        out << label->objectName() + "=" + label->text();
    for (const QPushButton* button : w.findChildren<QPushButton*>())
        out << button->objectName() + "=" + button->text();
    return out;
}

} // namespace

class LanguageToggleTest : public QObject, Form1Fixture {
    Q_OBJECT

    void toggle(int times) {
        // Each click flips the mode, so an even count ends in English and an odd count in Chinese,
        // as the data rows expect.
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(button("Command5"), Qt::LeftButton);
    }

    QStringList mainCaptions() {
        QStringList out;
        for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"})
            out << button(name)->text();
        // The title goes last, matching the sixth entry of both caption lists.
        return out << form->windowTitle();
    }

    // Everything the toggle must leave alone in the main window.
    QStringList untouchable() {
        // Widget states and flags are turned into strings, so one QStringList comparison covers
        // the enabled states, the text, undo availability and the menu captions.
        QStringList out{button("Command6")->text(),
                        QString::number(button("Command6")->isEnabled()), text()->toPlainText(),
                        QString::number(text()->document()->isUndoAvailable()),
                        form->findChild<QMenu*>("File")->title()};
        for (const char* name : {"Export", "Exit", "About"})
            out << action(name)->text() << QString::number(action(name)->isEnabled());
        return out;
    }

private slots:
    void init() { QVERIFY(showForm1()); }
    void cleanup() { form.reset(); }

    void toggle_data() {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("start") << 0 << english_captions;
        QTest::newRow("first click") << 1 << chinese_captions;
        QTest::newRow("second click") << 2 << english_captions;
        QTest::newRow("third click") << 3 << chinese_captions;
    }
    void toggle() {
        QFETCH(int, clicks);
        QFETCH(QStringList, captions);
        toggle(clicks);
        QCOMPARE(mainCaptions(), captions);
    }

    // Only the exact caption "English" means Chinese mode.
    void modeIsReadFromTheCaption_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("English") << "English" << english_captions;
        QTest::newRow("lower case") << "english" << chinese_captions;
        QTest::newRow("trailing blank") << "English " << chinese_captions;
        QTest::newRow("full-width E") << "Ｅnglish" << chinese_captions;
    }
    void modeIsReadFromTheCaption() {
        QFETCH(QString, caption);
        QFETCH(QStringList, captions);
        // The caption is set by hand, so the mode comes only from this text. After one click,
        // exact "English" goes back to English, and every near-miss counts as English mode and so
        // switches to Chinese.
        button("Command5")->setText(caption);
        toggle(1);
        QCOMPARE(mainCaptions(), captions);
    }

    void leavesTheRestOfTheMainWindow_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("clicks");
        QTest::newRow("empty, once") << "" << 1;
        QTest::newRow("text, once") << "中文 abc" << 1;
        QTest::newRow("text, twice") << "中文 abc" << 2;
        QTest::newRow("text, five times") << "中文 abc" << 5;
    }
    void leavesTheRestOfTheMainWindow() {
        QFETCH(QString, typed);
        QFETCH(int, clicks);
        text()->insertPlainText(typed);
        // Command6 is enabled only when the text box holds something, so the empty row checks the
        // disabled state.
        QCOMPARE(button("Command6")->isEnabled(), !typed.isEmpty());
        const QStringList before = untouchable();
        toggle(clicks);
        QCOMPARE(untouchable(), before);
        // Export keeps its English caption even after an odd number of clicks.
        QCOMPARE(button("Command6")->text(), QString("Export"));
        QCOMPARE(text()->toPlainText(), typed);
    }

    // The program's own sentences and the toolkit's dialogs follow the
    // captions' language, back and forth, through the translation.
    void sentencesFollowTheCaptions_data() {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("start") << 0 << false;
        QTest::newRow("first click") << 1 << true;
        QTest::newRow("second click") << 2 << false;
        QTest::newRow("third click") << 3 << true;
    }
    void sentencesFollowTheCaptions() {
        QFETCH(int, clicks);
        QFETCH(bool, chinese);
        toggle(clicks);
        const QString kinds = "(*.txt *.srt *.ass *.ssa *.vtt *.lrc *.md *.csv *.tsv *.log)";
        const QStringList filters = chinese ? QStringList{"文字檔 " + kinds, "所有檔案 (*)"}
                                            : QStringList{"Text files " + kinds, "All files (*)"};
        QCOMPARE(open_file_filters(), filters);

        QList<Message> shown;
        // The replacement handler records each message instead of showing it and answers with
        // button index 0. The old handler is restored before any assertion, so a failing check
        // cannot leave it installed.
        const MessageHandler previous = set_message_handler([&](QWidget*, const Message& m) {
            shown << m;
            return 0;
        });
        QTemporaryDir folder;
        // Opening a folder path must yield exactly one message, in the current language.
        form->openFile(folder.path());
        set_message_handler(previous);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(
            shown[0].text.endsWith(chinese ? "是資料夾，不是檔案。" : "is a folder, not a file."),
            qPrintable(shown[0].text));
        QCOMPARE(shown[0].buttons, QStringList(chinese ? "確定" : "OK"));

        // The toolkit's own: the file dialog's labels, the buttons of its
        // dialogs, the text box's menu.
        for (const auto& [context, english] :
             {std::pair{"QFileDialog", "Look in:"}, std::pair{"QPlatformTheme", "Cancel"},
              std::pair{"QWidgetTextControl", "Select All"}})
            QCOMPARE(QCoreApplication::translate(context, english) != english, chinese);
    }

    // The other windows read the same in either mode, whether they were
    // opened before the switch or first created after it.
    void leavesTheOtherWindows() {
        text()->insertPlainText("abc");
        action("About")->trigger();
        // Together with About, these clicks open the three windows looked up below by name.
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        QTest::mouseClick(button("Command3"), Qt::LeftButton);
        QList<QWidget*> windows;
        QList<QStringList> before;
        for (const char* name : {"Form2", "Form3", "Dialog1"}) {
            auto* w = form->findChild<QWidget*>(name);
            QVERIFY2(w && w->isVisible(), name);
            windows << w;
            before << captions_of(*w);
        }
        // The confirmation dialog's buttons are checked in English before the switch.
        QVERIFY(before.back().contains("OKButton=OK"));
        QVERIFY(before.back().contains("CancelButton=Cancel"));

        toggle(1);
        for (qsizetype i = 0; i < windows.size(); ++i)
            QCOMPARE(captions_of(*windows[i]), before[i]);

        // The QPointer turns null once the closed dialog is deleted. QTRY_VERIFY keeps the event
        // loop running until then, so Exit must build a new Dialog1 after the switch, and it must
        // read as before.
        QPointer<QWidget> closed = windows.back();
        closed->close();
        QTRY_VERIFY(closed.isNull());
        action("Exit")->trigger();
        auto* confirmation = form->findChild<QWidget*>("Dialog1");
        QVERIFY(confirmation && confirmation->isVisible());
        QCOMPARE(captions_of(*confirmation), before.back());
    }
};

TOVREL_GUI_TEST_MAIN(LanguageToggleTest)
#include "language_toggle_test.moc"
