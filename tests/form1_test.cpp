/*
 * Drives the main window through Qt Test: each test function gets a freshly shown window, finds
 * its buttons, actions and text box by object name, then types, clicks or sends keys and compares
 * the window's text as read through mainText. Data functions feed the table-driven tests, naming a
 * button and the text before and after its click. Clicks are checked as single undoable steps that
 * sit in one history with typing, including on texts past 65,536 characters, where the expected
 * results come from the reference tovrel and remove_tovrel functions. Other tests pin the layout,
 * menus, tab order, focus, line-break handling and the scroll position across clicks.
 */
#include "form1.h"
#include "gui_test_main.h"
#include "qt_text.h"
#include "tovrel_reference.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>

#include <optional>

// Holds one window at a time; each private slot below is run by Qt Test as a test function, except
// init and cleanup, which wrap every one of them.
class Form1Test : public QObject {
    Q_OBJECT

    std::unique_ptr<Form1> form;

    QPlainTextEdit* text() { return form->findChild<QPlainTextEdit*>("Text1"); }
    QPushButton* button(const char* name) { return form->findChild<QPushButton*>(name); }
    QAction* action(const char* name) { return form->findChild<QAction*>(name); }
    // The window's text, with line breaks as CRLF, as the comparisons throughout this class
    // expect; an empty box gives an empty string.
    QString mainText() { return to_qstring(form->mainText()); }
    // Replaces the whole text by setPlainText, so it starts the test without leaving an undo step
    // of its own, as startState's empty history also shows.
    void setText(const QString& s) { text()->setPlainText(s); }

private slots:
    // Qt Test calls this before every test function, so undo history, focus and enabled states
    // never carry over from one test to the next.
    void init() {
        form = std::make_unique<Form1>();
        form->show();
        // Fails the test early if the window never appears, since the key and mouse events below
        // need an exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() { form.reset(); }

    // A new window has an empty text, so Export stays off in both its button and its menu item,
    // while Exit and About are on and the box has the focus.
    void startState() {
        QCOMPARE(form->windowTitle(), QString("Tovrel Version 1.2"));
        QCOMPARE(mainText(), QString());
        QVERIFY(!button("Command6")->isEnabled());
        QVERIFY(!action("Export")->isEnabled());
        QVERIFY(action("Exit")->isEnabled());
        QVERIFY(action("About")->isEnabled());
        QCOMPARE(QApplication::focusWidget(), text());
        QVERIFY(!text()->document()->isUndoAvailable());
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Command5") << "Command5" << QRect(8, 16, 73, 25) << "中文顯示";
        QTest::newRow("Command2") << "Command2" << QRect(88, 16, 81, 25) << "Add Space";
        QTest::newRow("Command4") << "Command4" << QRect(176, 16, 97, 25) << "Remove Space";
        QTest::newRow("Command1") << "Command1" << QRect(280, 16, 49, 25) << "Clear";
        QTest::newRow("Command3") << "Command3" << QRect(336, 16, 57, 25) << "Close";
        QTest::newRow("Command6") << "Command6" << QRect(400, 16, 65, 25) << "Export";
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QPushButton* b = button(name.toLatin1().constData());
        QVERIFY(b);
        // Every button must sit inside Frame1, whose geometry windowLayout checks, so these
        // rectangles are relative to that frame.
        QCOMPARE(b->parentWidget()->objectName(), QString("Frame1"));
        QCOMPARE(b->geometry(), geometry);
        QCOMPARE(b->text(), caption);
        QCOMPARE(b->palette().color(QPalette::Button), QColor(207, 215, 136));
        QVERIFY(!b->autoDefault());
        QVERIFY(!b->isDefault());
    }

    void windowLayout() {
        QWidget* frame = form->findChild<QWidget*>("Frame1");
        // The frame spans the top 49 pixels and the box starts at y 56, leaving a gap between
        // them; textBoxFollowsWindowSize checks the same position again after resizes.
        QCOMPARE(frame->geometry(), QRect(0, 0, 513, 49));
        QCOMPARE(frame->focusPolicy(), Qt::NoFocus);
        QCOMPARE(text()->pos(), QPoint(0, 56));
        QCOMPARE(form->centralWidget()->size(), QSize(514, 218));
        QCOMPARE(form->palette().color(QPalette::Window), QColor(192, 192, 192));
        QCOMPARE(text()->palette().color(QPalette::Base), QColor(250, 250, 239));
        QCOMPARE(text()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(text()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(text()->tabChangesFocus());
    }

    void menu() {
        auto* file = form->findChild<QMenu*>("File");
        QVERIFY(file);
        QCOMPARE(file->title(), QString("File"));
        const QList<QAction*> items = file->actions();
        QCOMPARE(items.size(), 5);
        QCOMPARE(items[0], action("Open"));
        QCOMPARE(items[0]->text(), QString("Open…"));
        // Each item beside the one it serves.
        QCOMPARE(items[1], form->findChild<QMenu*>("ReopenWithEncoding")->menuAction());
        QCOMPARE(items[1]->text(), QString("Reopen with Encoding"));
        QCOMPARE(items[2], action("Export"));
        QCOMPARE(items[2]->text(), QString("Export to text file"));
        QCOMPARE(items[3], form->findChild<QMenu*>("ExportCodePage")->menuAction());
        QCOMPARE(items[3]->text(), QString("Export Code Page"));
        QCOMPARE(items[4], action("Exit"));
        QCOMPARE(items[4]->text(), QString("Exit"));
        const QList<QAction*> bar = form->menuBar()->actions();
        QCOMPARE(bar.size(), 3);
        QCOMPARE(bar[0], file->menuAction());
        QCOMPARE(bar[1], action("Join"));
        QCOMPARE(bar[2], action("About"));
        QCOMPARE(bar[2]->text(), QString("About"));
        // About is a bar entry that acts at once, with no submenu.
        QVERIFY(!bar[2]->menu());
    }

    // Alt and the first letter: File drops down, About is chosen; the box
    // takes neither for a letter, and the captions stay as they are.
    void altKeysReachTheMenus() {
        auto* file = form->findChild<QMenu*>("File");
        QSignalSpy about(action("About"), &QAction::triggered);
        QTest::keyClick(text(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        QCOMPARE(form->menuBar()->activeAction(), file->menuAction());
        // Escape is sent twice and the test waits for the menu to hide before the focus goes back
        // to the box for the second shortcut.
        QTest::keyClick(file, Qt::Key_Escape);
        QTest::keyClick(file, Qt::Key_Escape);
        QTRY_VERIFY(!file->isVisible());
        text()->setFocus();
        QTest::keyClick(text(), Qt::Key_A, Qt::AltModifier);
        QCOMPARE(about.count(), 1);
        QTRY_VERIFY(form->findChild<QWidget*>("Form2") &&
                    form->findChild<QWidget*>("Form2")->isVisible());
        // The text must stay empty: neither Alt+F nor Alt+A may be typed into the box as a letter.
        QCOMPARE(mainText(), QString());
        QCOMPARE(file->title(), QString("File"));
        QCOMPARE(action("About")->text(), QString("About"));
    }

    void tabOrder_data() {
        QTest::addColumn<bool>("withText");
        QTest::addColumn<QStringList>("order");
        // Tab starts from the box, so Command4 comes first; Command6 is absent here because it is
        // disabled while the box is empty.
        QTest::newRow("empty") << false << QStringList{"Command4", "Command5", "Command2",
                                                       "Command3", "Command1", "Text1"};
        QTest::newRow("with text")
            << true << QStringList{"Command4", "Command5", "Command2", "Command3",
                                   "Command1", "Command6", "Text1"};
    }
    void tabOrder() {
        QFETCH(bool, withText);
        QFETCH(QStringList, order);
        // Focus changes by Tab only take effect in the active window, so the test waits for
        // activation first.
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        text()->setFocus();
        if (withText)
            QTest::keyClicks(text(), "x");
        QCOMPARE(text()->toPlainText(), withText ? QString("x") : QString());
        for (const QString& expected : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), expected);
        }
    }

    void exportFollowsText() {
        QTest::keyClicks(text(), "a");
        QVERIFY(button("Command6")->isEnabled());
        QVERIFY(action("Export")->isEnabled());
        QTest::keyClick(text(), Qt::Key_Backspace);
        QVERIFY(!button("Command6")->isEnabled());
        QVERIFY(!action("Export")->isEnabled());
        // A lone line break counts as text, so Export comes back on with no visible characters.
        QTest::keyClick(text(), Qt::Key_Return);
        QVERIFY(button("Command6")->isEnabled());
    }

    void transforms_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("add") << "Command2"
                             << "中文，abc\n第二行"
                             << "中 文 ， abc\r\n第 二 行";
        QTest::newRow("remove") << "Command4"
                                << "中 文  a\n字 "
                                << "中文 a\r\n字";
        QTest::newRow("clear") << "Command1"
                               << "中文\nabc"
                               << "";
        // Three blanks give an empty result, so the same row also checks that Export turns off
        // after the click.
        QTest::newRow("add on blanks") << "Command2"
                                       << "   "
                                       << "";
    }
    // Each click is one undoable step and redo gives its result back.
    void transforms() {
        QFETCH(QString, button);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // insertPlainText, unlike setText, leaves an undo step, so original is what the first undo
        // must return to.
        text()->insertPlainText(before);
        const QString original = mainText();
        QTest::mouseClick(this->button(button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(mainText(), after);
        QCOMPARE(this->button("Command6")->isEnabled(), !after.isEmpty());
        QCOMPARE(action("Export")->isEnabled(), !after.isEmpty());
        text()->undo();
        QCOMPARE(mainText(), original);
        text()->redo();
        QCOMPARE(mainText(), after);
    }

    // Past 65,536 characters a click replaces the text without the document's
    // own history, and must still be one step that undo and redo go over,
    // in order with the typing that follows it.
    void largeTextClickIsOneUndoableStep_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("transform");
        QTest::newRow("add") << "Command2"
                             << "中文，abc 第二行\n"
                             << 1;
        QTest::newRow("remove") << "Command4"
                                << "中 文 ， abc 第 二 行 \n"
                                << 2;
        QTest::newRow("clear") << "Command1"
                               << "中文，abc\n"
                               << 0;
    }
    void largeTextClickIsOneUndoableStep() {
        QFETCH(QString, button);
        QFETCH(QString, line);
        QFETCH(int, transform);
        // The line is repeated just past 70,000 characters: for the add row, 11 characters per
        // line gives 70000 / 11 + 1 = 6364 copies, 70,004 characters in all.
        setText(line.repeated(70000 / line.size() + 1));
        const QString original = mainText();
        const std::u16string crlf = to_u16(original);
        // Column transform picks the expected text: 0 for Clear gives empty, 1 runs
        // reference::tovrel and 2 runs reference::remove_tovrel, both on the CRLF text as read
        // back.
        const QString after = transform == 0   ? QString()
                              : transform == 1 ? to_qstring(reference::tovrel(crlf))
                                               : to_qstring(reference::remove_tovrel(crlf));
        // Guards the test itself: a click that left the text as it was would prove nothing about
        // undo.
        QVERIFY(after != original);
        QTest::mouseClick(this->button(button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(mainText(), after);
        QCOMPARE(this->button("Command6")->isEnabled(), !after.isEmpty());
        // Typing after the click must land as a separate step, so the first undo removes only the
        // x and the second undoes the click.
        QTest::keyClicks(text(), "x");
        const QString typed = mainText();
        QVERIFY(typed != after);
        text()->undo();
        QCOMPARE(mainText(), after);
        text()->undo();
        QCOMPARE(mainText(), original);
        QVERIFY(this->button("Command6")->isEnabled());
        // setText left no history, so after two undos nothing is left to undo, while Export stays
        // on because the original text is not empty.
        QVERIFY(!text()->document()->isUndoAvailable());
        text()->redo();
        QCOMPARE(mainText(), after);
        text()->redo();
        QCOMPARE(mainText(), typed);
    }

    void undoThroughKeyboard() {
        text()->insertPlainText("中文");
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(mainText(), QString("中 文"));
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(mainText(), QString("中文"));
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(mainText(), QString("中 文"));
    }

    // Right after a click the button holds the focus, and undo and redo by
    // the keys still reach the text, one step each; from inside the box too,
    // where the box's own binding must not add a second step.
    void undoAndRedoKeysAfterAClick_data() {
        QTest::addColumn<bool>("inTheBox");
        QTest::newRow("focus on the button clicked") << false;
        QTest::newRow("focus back in the box") << true;
    }
    void undoAndRedoKeysAfterAClick() {
        QFETCH(bool, inTheBox);
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const QString typed = "中文，a";
        const QString spaced = "中 文 ， a";
        text()->insertPlainText(typed);
        // Two clicks give a history of three steps: the insert, Add Space and Clear, which the key
        // table below walks back and forth.
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QTest::mouseClick(button("Command1"), Qt::LeftButton);
        QCOMPARE(mainText(), QString());
        QWidget* focus = button("Command1");
        if (inTheBox) {
            // Clicking inside the viewport moves the focus into the box, where its own undo keys
            // could otherwise act a second time on the same press.
            QTest::mouseClick(text()->viewport(), Qt::LeftButton);
            focus = text();
        }
        QCOMPARE(QApplication::focusWidget(), focus);
        const struct {
            QKeyCombination keys;
            QString after;
        } steps[] = {
            {Qt::CTRL | Qt::Key_Z, spaced},
            {Qt::CTRL | Qt::Key_Z, typed},
            {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, spaced},
            {Qt::CTRL | Qt::Key_Y, QString()},
            {Qt::CTRL | Qt::Key_Z, spaced},
            {Qt::CTRL | Qt::Key_Y, QString()},
        };
        for (const auto& step : steps) {
            QTest::keyClick(QApplication::focusWidget(), step.keys.key(),
                            step.keys.keyboardModifiers());
            QCOMPARE(mainText(), step.after);
            // Neither undo nor redo may take the focus away from the widget that held it before
            // the press.
            QCOMPARE(QApplication::focusWidget(), focus);
        }
    }

    void unchangedTextIsNotAnEdit_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("start");
        // Each row starts from text that its button would leave unchanged: Clear on empty, Add
        // Space on text already spaced, Remove Space on Latin letters with a space between them.
        QTest::newRow("clear on empty") << "Command1"
                                        << "";
        QTest::newRow("add on spaced") << "Command2"
                                       << "中 文";
        QTest::newRow("remove on latin") << "Command4"
                                         << "a b";
    }
    void unchangedTextIsNotAnEdit() {
        QFETCH(QString, button);
        QFETCH(QString, start);
        setText(start);
        QSignalSpy changes(text(), &QPlainTextEdit::textChanged);
        QTest::mouseClick(this->button(button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(changes.count(), 0);
        // An unchanged result must not be written back, so the box signals no change and gains no
        // undo step.
        QVERIFY(!text()->document()->isUndoAvailable());
        QCOMPARE(mainText(), start);
    }

    void lineBreaksReadAsCrLf() {
        // A lone CR, a lone LF and a CRLF each read back as one CRLF, while the no-break space
        // passes through as it is.
        setText(QString::fromUtf16(u"a\r\nb\rc\nd\u00a0e"));
        QCOMPARE(mainText(), QString::fromUtf16(u"a\r\nb\r\nc\r\nd\u00a0e"));
        text()->selectAll();
        // Inserting a CRLF must give a single line break, not two.
        text()->insertPlainText("x\r\ny");
        QCOMPARE(mainText(), QString("x\r\ny"));
    }

    void shiftEnterIsALineBreak() {
        QTest::keyClicks(text(), "a");
        QTest::keyClick(text(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(text(), "b");
        QCOMPARE(mainText(), QString("a\r\nb"));
        // Shift+Return must split the text into a second block rather than a break inside one
        // block, and it still reads back as CRLF.
        QCOMPARE(text()->document()->blockCount(), 2);
    }

    void pastedLineSeparatorIsALineBreak() {
        // A pasted line separator becomes an ordinary line break, so Add Space then treats the two
        // characters as sitting on separate lines.
        QApplication::clipboard()->setText(QString::fromUtf16(u"中\u2028文"));
        QTest::keyClick(text(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(mainText(), QString::fromUtf16(u"中\r\n文"));
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QCOMPARE(mainText(), QString::fromUtf16(u"中 \r\n文"));
    }

    void copyingGivesTheTextAsItIs() {
        setText(QString::fromUtf16(u"a\u00a0b\r\n中\u3000文"));
        text()->selectAll();
        QTest::keyClick(text(), Qt::Key_C, Qt::ControlModifier);
        // The clipboard gets plain LF breaks, with the no-break space and the ideographic space
        // left untouched.
        QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf16(u"a\u00a0b\n中\u3000文"));
    }

    void largeClickKeepsViewAndCursor() {
        // 4000 lines of 22 characters plus a break give 92,000 characters, above the large-text
        // size.
        setText(QString("中文字，English words 123\n").repeated(4000));
        QTextCursor middle = text()->textCursor();
        middle.setPosition(text()->document()->characterCount() / 2);
        text()->setTextCursor(middle);
        // Centering the cursor in the middle scrolls the box, and scroll > 0 confirms the check
        // below has a real position to keep.
        text()->centerCursor();
        const int line = text()->textCursor().blockNumber();
        const int column = text()->textCursor().positionInBlock();
        const int scroll = text()->verticalScrollBar()->value();
        QVERIFY(scroll > 0);
        // Line, column and scroll value must come back exactly after the click, after undo by the
        // key, and after redo.
        const auto kept = [&] {
            QCOMPARE(text()->textCursor().blockNumber(), line);
            QCOMPARE(text()->textCursor().positionInBlock(), column);
            QCOMPARE(text()->verticalScrollBar()->value(), scroll);
        };
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        kept();
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        kept();
        text()->redo();
        kept();
    }

    void clicksKeepTheTopLineAndTheCharacter_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("below the large-text size") << 800;
        QTest::newRow("crossing it when spaced") << 1500;
        QTest::newRow("above it") << 12000;
    }
    // Lines that fit the box until Add Space widens them and they wrap, so
    // that the scroll bar, which counts wrapped lines, would put another line
    // at the top.
    void clicksKeepTheTopLineAndTheCharacter() {
        QFETCH(int, lines);
        const QString characters = QString::fromUtf16(u"一二三四五六七八九十").repeated(3);
        QString all;
        for (int i = 1; i <= lines; ++i)
            all += QString("L%1:").arg(i, 5, 10, QChar('0')) + characters + '\n';
        setText(all);
        const QTextBlock top = text()->document()->findBlockByNumber(200);
        QTextCursor cursor(top);
        // Puts the cursor after the label and ten of the characters in block 200, the line
        // labelled L00201.
        cursor.setPosition(top.position() + 7 + 10);
        text()->setTextCursor(cursor);
        // The scroll bar counts lines, so value 200 puts block 200 at the top while no line wraps.
        text()->verticalScrollBar()->setValue(200);
        const auto kept = [&](const char* step) {
            QCoreApplication::processEvents();
            const QTextCursor first =
                text()->cursorForPosition(QPoint(0, text()->fontMetrics().lineSpacing() / 2));
            QVERIFY2(first.block().text().startsWith("L00201:"), step);
            QCOMPARE(first.position(), first.block().position());
            const QTextCursor at = text()->textCursor();
            QVERIFY2(at.block().text().startsWith("L00201:"), step);
            // Spaces are stripped from the text left of the cursor, so after Add Space the cursor
            // must still follow the same tenth character.
            QCOMPARE(at.block().text().left(at.positionInBlock()).remove(' '),
                     "L00201:" + characters.left(10));
        };
        kept("before");
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        kept("Add Space");
        // Confirms Add Space made the top line wrap, which is the case where a kept scroll value
        // would show a different line.
        QVERIFY(text()->document()->findBlockByNumber(200).layout()->lineCount() > 1);
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        kept("undo Add Space");
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        kept("redo Add Space");
        QTest::mouseClick(button("Command4"), Qt::LeftButton);
        kept("Remove Space");
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        kept("undo Remove Space");
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        kept("redo Remove Space");
        QTest::mouseClick(button("Command1"), Qt::LeftButton);
        QCOMPARE(mainText(), QString());
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        kept("undo Clear");
    }

    void busyCursorWhileALargeClickRuns() {
        // 30,000 lines of four characters each make 120,000 characters, far above the large-text
        // size.
        setText(QString("中文字\n").repeated(30000));
        std::optional<Qt::CursorShape> during;
        QObject watch;
        // The watch object is the connection's context, so the lambda stops being called once it
        // goes out of scope at the end of the test.
        connect(text(), &QPlainTextEdit::textChanged, &watch, [&during] {
            if (const QCursor* cursor = QGuiApplication::overrideCursor())
                during = cursor->shape();
        });
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        // The override cursor must be the wait cursor while the text changes and gone again once
        // the click returns.
        QCOMPARE(during, std::optional(Qt::WaitCursor));
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void textBoxFollowsWindowSize() {
        for (const QSize size : {QSize(700, 400), QSize(300, 200), QSize(514, 242)}) {
            form->resize(size);
            // Waits until the requested width has been applied before measuring.
            QTRY_COMPARE(form->frameGeometry().size().width() >= size.width(), true);
            const QSize outer = form->frameGeometry().size();
            // For a 514-wide frame, (514 × 15 − 100) / 15 = 7610 / 15 gives 507 after integer
            // division; for 242 high, (3630 − 1550) / 15 gives 138.
            QCOMPARE(text()->width(), (outer.width() * 15 - 100) / 15);
            QCOMPARE(text()->height(), (outer.height() * 15 - 1550) / 15);
            QCOMPARE(text()->pos(), QPoint(0, 56));
        }
    }
};

TOVREL_GUI_TEST_MAIN(Form1Test)
#include "form1_test.moc"
