/*
 * Drives the export windows through the real main window: a test opens Save File (Form3) with
 * Command6 or the Export action, types a name, clicks Save or Cancel, and checks the bytes
 * written, the confirmation (form4) an existing name brings up, and the messages raised. No
 * message box reaches the screen: initTestCase installs a handler that records each message and
 * answers it from the answers queue, or with its last button. init gives each test a fresh
 * temporary current directory and a new main window holding a two-line text. cleanup undoes both,
 * and a test that replaces the handler must put the recording one back.
 */
#include "encode.h"
#include "export_messages.h"
#include "form1.h"
#include "form3.h"
#include "form4.h"
#include "gui_test_main.h"
#include "message_box.h"
#include "open_file.h"
#include "qt_text.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

// A file that cannot be opened reads as the marker <missing>, so a test can expect a file's
// absence as a byte comparison.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QVERIFY fails the current test if the file cannot be opened for writing; the bytes are written
// as given, with no line-break conversion.
void makeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden names are included and . and .. left out, so a temporary file the writer leaves behind
// would show in a comparison.
QStringList entries() {
    return QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs each private slot as a test function, with init before it and cleanup after; a slot
// ending in _data supplies the rows for the slot of the same name.
class ExportWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The working directory from before init, restored in cleanup before the temporary directory
    // is removed.
    QString previousDir;
    // Save File and the confirmation are looked up among this window's children, so resetting it
    // in cleanup also destroys them.
    std::unique_ptr<Form1> form;
    // Every message the handler received, in order; tests check their kind, text and buttons.
    QList<Message> messages;
    // Button indexes the handler returns, one per message; once the queue is empty it answers with
    // the last button.
    QList<int> answers;

    QPushButton* button(QWidget* window, const char* name) {
        return window->findChild<QPushButton*>(name);
    }
    // The lookup goes by type as well as by name, so the main window's QPlainTextEdit, also named
    // Text1, is never returned.
    QLineEdit* nameBox(QWidget* window) { return window->findChild<QLineEdit*>("Text1"); }

    // The live instance, if any; one closed through its frame may linger
    // until its deferred delete.
    template <class W> W* window() {
        // Windows already closed are deleted first; otherwise a Save File closed through its frame
        // would still count, and two matches would give nullptr.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<W*> all = form->findChildren<W*>();
        // No match, or more than one, gives nullptr, so a test never acts on an unclear window.
        return all.size() == 1 ? all.front() : nullptr;
    }
    Form3* saveFile() { return window<Form3>(); }
    form4* confirm() { return window<form4>(); }

    void setMainText(const QString& text) {
        form->findChild<QPlainTextEdit*>("Text1")->setPlainText(text);
    }

    Form3* openSaveFile() {
        QTest::mouseClick(button(form.get(), "Command6"), Qt::LeftButton);
        Form3* f = saveFile();
        // Returns nullptr unless Command6 left a Save File that is shown.
        return f && f->isVisible() ? f : nullptr;
    }

    // Save File as a first export shows it, or the confirmation that an
    // existing file brings up.
    QWidget* openWindow(bool confirmation) {
        Form3* f = openSaveFile();
        if (!f || !confirmation)
            return f;
        // An existing out.txt is what makes Save ask; the window returned is the confirmation, and
        // only while it is visible.
        makeFile("out.txt", "old");
        nameBox(f)->setText("out.txt");
        click(f, "Command1");
        return confirm() && confirm()->isVisible() ? confirm() : nullptr;
    }

    void typeName(QWidget* window, const QString& name) {
        nameBox(window)->selectAll();
        // selectAll makes the typed name replace the old text; an empty name is reached with
        // Delete because keyClicks with no text changes nothing.
        if (name.isEmpty())
            QTest::keyClick(nameBox(window), Qt::Key_Delete);
        else
            QTest::keyClicks(nameBox(window), name);
        // Confirms that every key reached the box, so the test goes on with exactly the name asked
        // for.
        QCOMPARE(nameBox(window)->text(), name);
    }

    void click(QWidget* window, const char* name) {
        QTest::mouseClick(button(window, name), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        // The written bytes must not depend on the machine's locale; the Big5
        // path has its own test next to the writer.
        qputenv("LC_ALL", "C.UTF-8");
        // Returns the index of the button that counts as pressed. For the unwritable-character
        // question, with buttons Write as "?" and Back, an empty queue gives 2 - 1 = 1, which is
        // Back.
        set_message_handler([this](QWidget*, const Message& message) {
            messages.append(message);
            return answers.isEmpty() ? static_cast<int>(message.buttons.size()) - 1
                                     : answers.takeFirst();
        });
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The expected bytes in the tests are this text's UTF-8 form with its line break written
        // as CR LF.
        setMainText("中 文\nabc");
    }

    void cleanup() {
        // init in reverse: the window goes first, then the earlier current directory is restored,
        // and only then is the temporary directory removed.
        form.reset();
        QDir::setCurrent(previousDir);
        dir.reset();
        messages.clear();
        answers.clear();
    }

    void windows_data() {
        // One row per window: whether the confirmation is wanted, plus the fixed title, size and
        // tab order it must have.
        QTest::addColumn<bool>("confirmation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("tabOrder");
        QTest::newRow("Save File") << false << "Save File" << QSize(275, 73)
                                   << QStringList{"Text1", "Command1", "Command2"};
        QTest::newRow("confirmation")
            << true << "確定儲存" << QSize(216, 84) << QStringList{"Command1", "Command2"};
    }
    void windows() {
        QFETCH(bool, confirmation);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(QStringList, tabOrder);
        QWidget* w = openWindow(confirmation);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), title);
        QCOMPARE(w->size(), size);
        QCOMPARE(w->minimumSize(), size);
        QCOMPARE(w->maximumSize(), size);
        // Minimum, maximum and actual size are all equal, and the frame offers only a close
        // button. The window is modeless, so the main window stays enabled, as the last check
        // confirms.
        QVERIFY(
            !(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(w->windowModality(), Qt::NonModal);
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Focus starts on the first control of the tab order.
        QCOMPARE(QApplication::focusWidget()->objectName(), tabOrder.front());
        // Save takes the focus only once a name has enabled it.
        if (!confirmation)
            typeName(w, "a.txt");
        // Tab is pressed tabOrder.size() times, so focus visits every control and wraps back: with
        // three controls, i = 3 gives 3 % 3 = 0, which is Text1 again.
        for (qsizetype i = 1; i <= tabOrder.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), tabOrder[i % tabOrder.size()]);
        }
        QVERIFY(form->isEnabled());
    }

    void controls_data() {
        // Geometry, caption and enabled state of each control. Save (Command1) starts disabled
        // because the name rule refuses the design name *.txt.
        QTest::addColumn<bool>("confirmation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Form3 Label1")
            << false << "Label1" << QRect(8, 16, 185, 17) << "Save as the file name:" << true;
        QTest::newRow("Form3 Text1")
            << false << "Text1" << QRect(8, 40, 185, 19) << "*.txt" << true;
        QTest::newRow("Form3 Command1")
            << false << "Command1" << QRect(200, 8, 65, 25) << "Save" << false;
        QTest::newRow("Form3 Command2")
            << false << "Command2" << QRect(200, 40, 65, 25) << "Cancel" << true;
        QTest::newRow("form4 Label1")
            << true << "Label1" << QRect(16, 16, 193, 17)
            << QString::fromUtf16(u"檔案已經存在\uFF0C要確定儲存嗎\uFE56") << true;
        QTest::newRow("form4 Command1")
            << true << "Command1" << QRect(32, 48, 65, 25) << "確定" << true;
        QTest::newRow("form4 Command2")
            << true << "Command2" << QRect(112, 48, 65, 25) << "取消" << true;
    }
    void controls() {
        QFETCH(bool, confirmation);
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QWidget* w = openWindow(confirmation);
        QVERIFY(w);
        QWidget* control = w->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->isEnabled(), enabled);
        // Labels never take focus, and no button is default or auto-default, so none is pressed as
        // a dialog default.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), text);
        } else {
            auto* b = qobject_cast<QPushButton*>(control);
            QVERIFY(b);
            QCOMPARE(b->text(), text);
            QVERIFY(!b->autoDefault());
            QVERIFY(!b->isDefault());
        }
    }

    void nameRuleDrivesSave_data() {
        // Save's enabled state follows the name rule as the text changes: three blanks enable it,
        // and an emptied box disables it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << "a.txt" << true;
        QTest::newRow("asterisk") << "a*.txt" << false;
        QTest::newRow("backslash") << "dir\\a.txt" << false;
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("deleted") << "" << false;
    }
    void nameRuleDrivesSave() {
        QFETCH(QString, name);
        QFETCH(bool, enabled);
        Form3* f = openSaveFile();
        QVERIFY(f);
        // Typing x first puts Save in its enabled state, so a refusing row proves the change
        // disabled it, rather than Save keeping the design's disabled state.
        typeName(f, "x");
        typeName(f, name);
        QCOMPARE(button(f, "Command1")->isEnabled(), enabled);
    }

    // The Export menu action opens the same Save File as Command6.
    void menuItemOpensSaveFile() {
        form->findChild<QAction*>("Export")->trigger();
        QVERIFY(saveFile() && saveFile()->isVisible());
    }

    void saveWritesNewFileAndHides() {
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        QVERIFY(!f->isVisible());
        // The written file is the only entry: no temporary file remains, and no message or
        // confirmation appeared.
        QCOMPARE(contents("out.txt"), QByteArray("\xE4\xB8\xAD \xE6\x96\x87\r\nabc"));
        QCOMPARE(entries(), QStringList{"out.txt"});
        QVERIFY(messages.isEmpty());
        QVERIFY(!confirm());
    }

    void cancelHidesSaveFile() {
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command2");
        QVERIFY(!f->isVisible());
        // Cancel writes nothing, not even an empty file.
        QVERIFY(entries().isEmpty());
    }

    void existingEntryAsksFirst_data() {
        // A dot file and a symbolic link to a file both count as existing. For the link, the bytes
        // land in its target and the link stays a link.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("entry");
        QTest::newRow("file") << "out.txt"
                              << "out.txt";
        QTest::newRow("dot file") << ".profile"
                                  << ".profile";
        QTest::newRow("link to a file") << "link.txt"
                                        << "target.txt";
    }
    void existingEntryAsksFirst() {
        QFETCH(QString, name);
        QFETCH(QString, entry);
        makeFile(entry, "old");
        // For the link row, name becomes a symbolic link to entry.
        if (name != entry)
            QVERIFY(QFile::link(entry, name));
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, name);
        click(f, "Command1");
        // Save with an existing name shows the confirmation, keeps Save File shown and leaves the
        // file untouched.
        QVERIFY(confirm() && confirm()->isVisible());
        QVERIFY(f->isVisible());
        QCOMPARE(contents(entry), QByteArray("old"));

        // Command2 on the confirmation hides only the confirmation; the name stays in Save File
        // for another try.
        click(confirm(), "Command2");
        QVERIFY(!confirm()->isVisible());
        QVERIFY(f->isVisible());
        QCOMPARE(nameBox(f)->text(), name);
        QCOMPARE(contents(entry), QByteArray("old"));

        // A second Save asks again. Command1 then writes and hides both windows.
        click(f, "Command1");
        QVERIFY(confirm()->isVisible());
        click(confirm(), "Command1");
        QVERIFY(!confirm()->isVisible());
        QVERIFY(!f->isVisible());
        QCOMPARE(contents(entry), QByteArray("\xE4\xB8\xAD \xE6\x96\x87\r\nabc"));
        // The link is still a link after the write; for the other rows the name is a regular file.
        QCOMPARE(QFileInfo(name).isSymLink(), name != entry);
        QVERIFY(messages.isEmpty());
    }

    void secondExportShowsTheLastName() {
        // After a successful Save, Save File is only hidden. Reopening gives the same object,
        // holding the last name with Save enabled.
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "first.txt");
        click(f, "Command1");
        QVERIFY(!f->isVisible());
        QCOMPARE(openSaveFile(), f);
        QCOMPARE(nameBox(f)->text(), QString("first.txt"));
        QVERIFY(button(f, "Command1")->isEnabled());
    }

    void closeThroughFrameRestoresDesign() {
        // Closing through the frame destroys Save File, unlike Save or Cancel, which only hide it.
        // The next opening builds a fresh one with *.txt and Save disabled.
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "a.txt");
        QVERIFY(f->close());
        QVERIFY(!saveFile());
        f = openSaveFile();
        QVERIFY(f);
        QCOMPARE(nameBox(f)->text(), QString("*.txt"));
        QVERIFY(!button(f, "Command1")->isEnabled());
    }

    void writesTheTextAsItIsWhenWriting_data() {
        // The main text is read at Save, not when Save File opens. An emptied text writes an empty
        // file, which reads as empty bytes, not as <missing>.
        QTest::addColumn<QString>("later");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("edited") << "後來\n改了"
                                << QByteArray(
                                       "\xE5\xBE\x8C\xE4\xBE\x86\r\n\xE6\x94\xB9\xE4\xBA\x86");
        QTest::newRow("emptied") << "" << QByteArray();
    }
    void writesTheTextAsItIsWhenWriting() {
        QFETCH(QString, later);
        QFETCH(QByteArray, bytes);
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        setMainText(later);
        click(f, "Command1");
        QCOMPARE(contents("out.txt"), bytes);
    }

    void failureTellsAndKeepsSaveFile() {
        // A directory under the name brings no confirmation; instead the write fails with one
        // warning giving the system's reason, and Save File stays with the name kept.
        QVERIFY(QDir::current().mkdir("out.txt"));
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, Message::Kind::warning);
        QCOMPARE(messages[0].text, QString("Could not save \"out.txt\": Is a directory."));
        QVERIFY(f->isVisible());
        QCOMPARE(nameBox(f)->text(), QString("out.txt"));
        QVERIFY(!confirm());
    }

    void unwritableCharactersAskFirst_data() {
        // With LC_ALL=C the writer uses ASCII, so both Chinese characters have no bytes and it
        // asks first. Answer 1 (Back) writes nothing; answer 0 writes each of them as ?, and the
        // CR LF still follows.
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("buttons");
        const QString english =
            "2 characters of the text have no bytes in the code page ASCII (the locale is C; "
            "start Tovrel under a UTF-8 or Big5 locale): U+4E2D \"中\" on line 1, U+6587 "
            "\"文\" on line 1.\n\nWrite each of them as \"?\", or go back with nothing written?";
        const QString chinese = "文字中有 2 個字元在字碼頁 ASCII（目前的語系是 C；請在 UTF-8 或 "
                                "Big5 語系下啟動 Tovrel） 中沒有對應的位元組：U+4E2D「中」（第 1 "
                                "行）、U+6587「文」（第 1 行）。\n\n要把它們都寫成「?」，還是返回"
                                "而不寫入任何內容？";
        const QStringList englishButtons{"Write as \"?\"", "Back"};
        const QStringList chineseButtons{"寫成「?」", "返回"};
        QTest::newRow("back") << false << 1 << QByteArray("<missing>") << english << englishButtons;
        QTest::newRow("question marks")
            << false << 0 << QByteArray("? ?\r\nabc") << english << englishButtons;
        QTest::newRow("chinese captions")
            << true << 0 << QByteArray("? ?\r\nabc") << chinese << chineseButtons;
    }
    void unwritableCharactersAskFirst() {
        QFETCH(bool, chinese);
        QFETCH(int, answer);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, question);
        QFETCH(QStringList, buttons);
        // Command5 switches the main window's captions to Chinese, and the question follows them.
        if (chinese)
            click(form.get(), "Command5");
        // The locale is changed only around the click and restored before the checks, so a failed
        // check cannot leave it set for the other tests.
        qputenv("LC_ALL", "C");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        answers = {answer};
        click(f, "Command1");
        qputenv("LC_ALL", "C.UTF-8");
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, Message::Kind::question);
        QCOMPARE(messages[0].text, question);
        QCOMPARE(messages[0].buttons, buttons);
        // Save File stays shown only when the user went back.
        QCOMPARE(f->isVisible(), answer != 0);
        QCOMPARE(contents("out.txt"), bytes);
    }

    // The writer's own sentences, listing characters as a reader sees them and
    // naming a locale that is not installed, in the language of the captions.
    void writerSentencesFollowTheCaptions() {
        click(form.get(), "Command5");
        // Translates through the same context as the windows, so after Command5 the sentences come
        // out in Chinese.
        const Translate chinese = [](const char* english) {
            return to_u16(QCoreApplication::translate(export_messages_context, english));
        };
        const EncodeResult r =
            encode_text("BIG5", u"中\U0001F44D\U0001F3FD文\n\u200Dx\n" + std::u16string(u"a") +
                                    std::u16string(11, u'\u0301'));
        QCOMPARE(r.status, EncodeResult::Status::unwritable);
        QCOMPARE(to_qstring(unwritable_message(r.unwritable, chinese)),
                 QString("文字中有 3 個字元在字碼頁 Big5 中沒有對應的位元組：U+1F44D "
                         "U+1F3FD「\U0001F44D\U0001F3FD」（第 1 行）、U+200D ZERO WIDTH "
                         "JOINER（第 2 行）、U+0061 U+0301 U+0301 U+0301 U+0301 U+0301 U+0301 "
                         "U+0301 …（共 12 個碼位）「a") +
                     QString(11, QChar(0x0301)) + QString("」（第 3 行）。"));
        // Both variables are saved and restored before the comparison, so a failing check cannot
        // leave the environment changed.
        const QByteArray all = qgetenv("LC_ALL");
        const QByteArray lang = qgetenv("LANG");
        // With LC_ALL empty, LANG decides, and it names a locale that is not installed; the words
        // explain why ASCII is used and how to avoid it.
        qputenv("LC_ALL", "");
        qputenv("LANG", "zh_TW.nonexistent");
        const QString words = to_qstring(code_page_words("ANSI_X3.4-1968", chinese));
        qputenv("LC_ALL", all);
        qputenv("LANG", lang);
        QCOMPARE(words, QString("ASCII（LANG 指定的語系 zh_TW.nonexistent 沒有安裝在這個系統上，"
                                "所以使用 ASCII；請安裝它，或在 UTF-8 或 Big5 語系下啟動 "
                                "Tovrel）"));
    }

    // A long name is shortened in the middle rather than run off the box;
    // the sentence follows the main window's captions.
    void failureMessageFitsAndFollowsTheCaptions_data() {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("english") << false << "Could not save \"aaaa"
                                 << "aaaa\": Is a directory.";
        QTest::newRow("chinese") << true << "無法儲存「aaaa"
                                 << "aaaa」：這是一個資料夾。";
    }
    void failureMessageFitsAndFollowsTheCaptions() {
        QFETCH(bool, chinese);
        QFETCH(QString, start);
        QFETCH(QString, end);
        // A 200-character directory name makes Save fail. The message keeps the start and end of
        // the name around …, stays under 100 characters, and still ends with the reason.
        const QString name(200, u'a');
        QVERIFY(QDir::current().mkdir(name));
        if (chinese)
            click(form.get(), "Command5");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, name);
        click(f, "Command1");
        QCOMPARE(messages.size(), 1);
        const QString text = messages[0].text;
        QVERIFY2(text.startsWith(start) && text.endsWith(end), qPrintable(text));
        QVERIFY2(text.contains(u'…') && !text.contains(name), qPrintable(text));
        QVERIFY(text.size() < 100);
    }

    void confirmationStepsBackWithSaveFile() {
        makeFile("out.txt", "old");
        // Under LC_ALL=C, Command1 on the confirmation leads to the unwritable-character question.
        // The default answer is its last button, Back, so the old file stays, the confirmation
        // hides, and Save File remains.
        qputenv("LC_ALL", "C");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        click(confirm(), "Command1");
        qputenv("LC_ALL", "C.UTF-8");
        QCOMPARE(messages.size(), 1);
        QVERIFY(!confirm()->isVisible());
        QVERIFY(f->isVisible());
        QCOMPARE(contents("out.txt"), QByteArray("old"));
    }

    // Save File closed while the confirmation stays: "確定" finds a fresh
    // Save File holding "*.txt", a name the rule refuses.
    void confirmAfterSaveFileClosedWritesNothing() {
        makeFile("out.txt", "old");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        QVERIFY(confirm()->isVisible());
        // Closing Save File through its frame destroys it while the confirmation stays shown.
        QVERIFY(f->close());
        click(confirm(), "Command1");
        QVERIFY(!confirm()->isVisible());
        QCOMPARE(entries(), QStringList{"out.txt"});
        QCOMPARE(contents("out.txt"), QByteArray("old"));
        // The fresh Save File that now exists stays hidden.
        QVERIFY(saveFile() && !saveFile()->isVisible());
        QVERIFY(messages.isEmpty());
    }

    // The main text is read at the moment of writing, after the test whether
    // the file exists: a file another program makes in between is replaced
    // whole, as the existence test could not know of it.
    void fileAppearsBeforeTheWrite() {
        int confirmations = 0;
        // Save File is built on its own here, with a text provider and a confirmation callback.
        // The provider creates out.txt only after Save has tested the name, then returns the text.
        Form3 f(
            [] {
                QFile file("out.txt");
                if (file.open(QIODevice::WriteOnly))
                    file.write("someone else's");
                return std::u16string(u"new");
            },
            [&] { ++confirmations; });
        f.show();
        typeName(&f, "out.txt");
        click(&f, "Command1");
        // The callback never ran because out.txt did not exist at the test. The file another
        // program made is replaced whole, leaving no other entry.
        QCOMPARE(confirmations, 0);
        QVERIFY(!f.isVisible());
        QCOMPARE(contents("out.txt"), QByteArray("new"));
        QCOMPARE(entries(), QStringList{"out.txt"});
        QVERIFY(messages.isEmpty());
    }

    // While the confirmation waits, the file it asks about goes, or a
    // directory takes its name.
    void confirmationFindsTheNameChanged_data() {
        QTest::addColumn<bool>("directory");
        QTest::newRow("file deleted") << false;
        QTest::newRow("directory instead") << true;
    }
    void confirmationFindsTheNameChanged() {
        QFETCH(bool, directory);
        makeFile("out.txt", "old");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        QVERIFY(confirm() && confirm()->isVisible());
        // The file goes while the question waits; in the directory row, a directory then takes its
        // name.
        QVERIFY(QFile::remove("out.txt"));
        if (directory)
            QVERIFY(QDir::current().mkdir("out.txt"));
        click(confirm(), "Command1");
        QVERIFY(!confirm()->isVisible());
        QCOMPARE(entries(), QStringList{"out.txt"});
        // A directory fails the write just as on a first Save. A deleted file is written new
        // without a second question.
        if (directory) {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].text, QString("Could not save \"out.txt\": Is a directory."));
            QVERIFY(f->isVisible());
            QCOMPARE(nameBox(f)->text(), QString("out.txt"));
            QVERIFY(QFileInfo("out.txt").isDir());
        } else {
            QVERIFY(messages.isEmpty());
            QVERIFY(!f->isVisible());
            QCOMPARE(contents("out.txt"), QByteArray("\xE4\xB8\xAD \xE6\x96\x87\r\nabc"));
        }
    }

    // The confirmation may stay shown while another name is saved at once:
    // "確定" then finds that the name is not the one it asked about, and
    // replaces nothing.
    void confirmationReplacesOnlyTheFileItAskedAbout() {
        makeFile("a.txt", "old");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "a.txt");
        click(f, "Command1");
        QVERIFY(confirm()->isVisible());
        // Save File stays usable under the confirmation: b.txt does not exist, so Save writes it
        // and hides at once.
        typeName(f, "b.txt");
        click(f, "Command1");
        QVERIFY(!f->isVisible());
        QVERIFY(confirm()->isVisible());
        // A changed text shows whether Command1 on the confirmation writes anything: neither a.txt
        // nor b.txt receives it.
        setMainText("again");
        click(confirm(), "Command1");
        QCOMPARE(contents("a.txt"), QByteArray("old"));
        QCOMPARE(contents("b.txt"), QByteArray("\xE4\xB8\xAD \xE6\x96\x87\r\nabc"));
        QVERIFY(!confirm()->isVisible());
    }

    // The name changes to another existing file while the question waits:
    // neither file changes, and Save File stays for another Save.
    void confirmationAfterTheNameChangedWritesNothing() {
        makeFile("a.txt", "old a");
        makeFile("c.txt", "old c");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "a.txt");
        click(f, "Command1");
        QVERIFY(confirm()->isVisible());
        // While the question about a.txt waits, the name changes to c.txt, which also exists.
        typeName(f, "c.txt");
        click(confirm(), "Command1");
        QCOMPARE(contents("a.txt"), QByteArray("old a"));
        QCOMPARE(contents("c.txt"), QByteArray("old c"));
        QVERIFY(!confirm()->isVisible());
        QVERIFY(f->isVisible());
        QCOMPARE(nameBox(f)->text(), QString("c.txt"));
        QVERIFY(messages.isEmpty());
        // Save asks about c.txt now, and "確定" replaces it.
        click(f, "Command1");
        click(confirm(), "Command1");
        QCOMPARE(contents("c.txt"), QByteArray("\xE4\xB8\xAD \xE6\x96\x87\r\nabc"));
        QVERIFY(!f->isVisible());
    }

    // File > Open… or a file dropped on the window moves the current folder
    // while the question waits. "確定" then replaces neither the file it asked
    // about, in the folder left behind, nor the file of the same name in the
    // new folder, which nobody was asked about: the confirmation hides and
    // Save File stays. Save then asks about the new folder's file, and "確定"
    // replaces that one.
    void confirmationAfterTheFolderMovedWritesNothing_data() {
        QTest::addColumn<bool>("drop");
        QTest::newRow("File > Open") << false;
        QTest::newRow("drop") << true;
    }
    void confirmationAfterTheFolderMovedWritesNothing() {
        QFETCH(bool, drop);
        const QDir here = QDir::current();
        makeFile("out.txt", "old here");
        QVERIFY(here.mkdir("other"));
        makeFile("other/out.txt", "old there");
        makeFile("other/in.txt", "opened");
        const QString opened = here.absoluteFilePath("other/in.txt");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        QVERIFY(confirm() && confirm()->isVisible());

        if (drop) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(opened)});
            // A drag is simulated with the enter and drop events it sends, both carrying the
            // file's URL, delivered to the main window.
            QDragEnterEvent enter({5, 5}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(form.get(), &enter);
            QDropEvent dropped({5, 5}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(form.get(), &dropped);
        } else {
            // The dialog handler is swapped so Open gets the file without a dialog, then the
            // previous handler is restored.
            const FileDialogHandler previous =
                set_file_dialog_handler([&](QWidget*) { return opened; });
            form->findChild<QAction*>("Open")->trigger();
            set_file_dialog_handler(previous);
        }
        // QTRY_COMPARE processes events until the opened text shows; by then the current directory
        // is other.
        QTRY_COMPARE(to_qstring(form->mainText()), QString("opened"));
        QCOMPARE(QDir::current().canonicalPath(), QDir(here.filePath("other")).canonicalPath());

        click(confirm(), "Command1");
        QVERIFY(!confirm()->isVisible());
        QVERIFY(f->isVisible());
        QCOMPARE(nameBox(f)->text(), QString("out.txt"));
        QCOMPARE(contents(here.filePath("out.txt")), QByteArray("old here"));
        QCOMPARE(contents(here.filePath("other/out.txt")), QByteArray("old there"));
        QVERIFY(messages.isEmpty());

        // The folder Save File's tooltip names is the one Save writes into.
        QHelpEvent tip(QEvent::ToolTip, {2, 2}, nameBox(f)->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(nameBox(f), &tip);
        QCOMPARE(QDir(nameBox(f)->toolTip().section('\n', 0, 0)).canonicalPath(),
                 QDir(here.filePath("other")).canonicalPath());
        click(f, "Command1");
        QVERIFY(confirm()->isVisible());
        click(confirm(), "Command1");
        QVERIFY(!f->isVisible());
        QCOMPARE(contents(here.filePath("other/out.txt")), QByteArray("opened"));
        QCOMPARE(contents(here.filePath("out.txt")), QByteArray("old here"));
        // other holds only the opened file and the replaced out.txt, with nothing temporary left
        // behind.
        QCOMPARE(QDir(here.filePath("other"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"in.txt", "out.txt"}));
    }

    // Another program puts another file under the name while the question
    // waits: that file is not the one asked about, and stays as it is.
    void confirmationAfterAnotherFileTookTheNameWritesNothing() {
        makeFile("out.txt", "old");
        Form3* f = openSaveFile();
        QVERIFY(f);
        typeName(f, "out.txt");
        click(f, "Command1");
        QVERIFY(confirm()->isVisible());
        // Two renames put a different file under out.txt while the old one lives on as old.txt.
        makeFile("new.txt", "someone else's");
        QVERIFY(QFile::rename("out.txt", "old.txt"));
        QVERIFY(QFile::rename("new.txt", "out.txt"));
        click(confirm(), "Command1");
        QVERIFY(!confirm()->isVisible());
        QVERIFY(f->isVisible());
        QCOMPARE(contents("out.txt"), QByteArray("someone else's"));
        QCOMPARE(contents("old.txt"), QByteArray("old"));
        QVERIFY(messages.isEmpty());
    }

    // Typing into a fresh Save File replaces its "*.txt", on the first
    // opening and after a close through the frame alike.
    void freshSaveFileHasItsPatternSelected() {
        for (int opening = 0; opening < 2; ++opening) {
            Form3* f = openSaveFile();
            QVERIFY(f);
            // A fresh box opens with *.txt selected, so the first keys replace it instead of
            // adding to it.
            QCOMPARE(nameBox(f)->selectedText(), QString("*.txt"));
            QTest::keyClicks(nameBox(f), "out");
            QCOMPARE(nameBox(f)->text(), QString("out"));
            // Closing through the frame means the second pass sees a newly built Save File.
            QVERIFY(f->close());
        }
    }

    // The confirmation leaves Save File's name and buttons in sight.
    void confirmationLeavesSaveFileReadable() {
        QWidget* c = openWindow(true);
        QVERIFY(c);
        Form3* f = saveFile();
        QVERIFY(QTest::qWaitForWindowExposed(c));
        // The frame geometry includes the title bar; each Save File control, mapped to screen
        // coordinates, must lie outside it.
        const QRect covered = c->frameGeometry();
        for (const char* name : {"Text1", "Command1", "Command2"}) {
            QWidget* control = f->findChild<QWidget*>(name);
            const QRect at(control->mapToGlobal(QPoint(0, 0)), control->size());
            QVERIFY2(!covered.intersects(at), name);
        }
    }

    // The busy cursor shows while the text is read and written, and not
    // while a question waits for the user.
    void busyCursorWhileWriting() {
        QList<bool> busy;
        // Busy means an override cursor whose shape is the wait cursor.
        const auto busyNow = [] {
            return QGuiApplication::overrideCursor() &&
                   QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        };
        // A temporary handler records the cursor when the question shows and answers 0, writing
        // the character as ?.
        set_message_handler([&](QWidget*, const Message&) {
            busy.append(busyNow());
            return 0;
        });
        // The provider records the cursor while the text is read, and returns an unpaired high
        // surrogate, which has no UTF-8 bytes and so brings up the question.
        Form3 f(
            [&] {
                busy.append(busyNow());
                return std::u16string(u"a\xD800");
            },
            [] {});
        f.show();
        typeName(&f, "out.txt");
        click(&f, "Command1");
        // The recording handler from initTestCase is put back for the tests that follow.
        set_message_handler([this](QWidget*, const Message& message) {
            messages.append(message);
            return answers.isEmpty() ? static_cast<int>(message.buttons.size()) - 1
                                     : answers.takeFirst();
        });
        // The cursor is busy while the text is read but not during the question, and no override
        // cursor remains after the write.
        QCOMPARE(busy, (QList<bool>{true, false}));
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(contents("out.txt"), QByteArray("a?"));
    }
};

TOVREL_GUI_TEST_MAIN(ExportWindowsTest)
#include "export_windows_test.moc"
