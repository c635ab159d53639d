// File > Open… and files dropped on the main window: what reaches the text
// box, what undo does with it, what is refused, Cancel, and the folder Export
// writes into afterwards.

#include "form1_fixture.h"
#include "form3.h"
#include "gui_test_main.h"
#include "message_box.h"
#include "open_file.h"
#include "qt_text.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <memory>
#include <optional>
#include <utility>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER
#endif
#endif

namespace {

// Enough for several rounds of progress: reading and decoding each tell it
// every few megabytes.
constexpr qsizetype progress_file_bytes = 12 << 20;

// Past the size where the box keeps its own undo history.
QString large_text() {
    // Each repetition is 22 characters, so the text is 88,000 characters long. That is far past
    // the 1,000 that opensAndUndoes treats as large, where it sets the text directly instead of
    // typing it.
    return QString("中文字，English words 123\n").repeated(4000);
}

// Writes each UTF-16 code unit as two bytes with no byte-order mark. For example, 'A' (U+0041)
// becomes 00 41 big-endian and 41 00 little-endian.
QByteArray utf16(const QString& text, bool big_endian) {
    QByteArray bytes;
    for (QChar c : text) {
        // The code unit splits into its high and low byte; casting to char keeps the bit pattern
        // of values above 127.
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xff);
        // QByteArray{1, high} is a one-byte array holding that byte, and the other byte is
        // appended to it.
        bytes += big_endian ? QByteArray{1, high} + low : QByteArray{1, low} + high;
    }
    return bytes;
}

// The window shows line ends as CR LF, so a file written with bare LF is expected back with each
// LF turned into CR LF. Callers pass only LF text here, since an existing CR LF would become CR CR
// LF.
QString crlf(QString text) {
    return text.replace("\n", "\r\n");
}

// Asks only for the character-type part of the locale. A null handle means the locale is missing,
// and a handle that was made is freed at once, because only its existence matters.
bool big5_installed() {
    locale_t big5 = newlocale(LC_CTYPE_MASK, "zh_TW.BIG5", static_cast<locale_t>(0));
    if (big5)
        freelocale(big5);
    return big5 != static_cast<locale_t>(0);
}

// Root reads any file, whatever its permissions, by two capabilities. Out of
// this thread's effective set (the file is read on it), a file's permissions
// hold for root as for anyone; the destructor takes them back from the
// permitted set, which keeps them.
class ReadOverrideDropped {
public:
    // With version 3 the kernel fills two 32-bit data words, which is why saved has two entries.
    // If capget fails, dropped stays false and the destructor restores nothing.
    ReadOverrideDropped() {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct fewer[2] = {saved[0], saved[1]};
        // A capability number n lives in word n / 32 at bit n % 32; both of these fall in the
        // first word.
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            fewer[capability / 32].effective &= ~(1u << capability % 32);
        // Only the effective set is cleared; the permitted set still holds both capabilities, so
        // the saved sets can be put back later.
        dropped = ::syscall(SYS_capset, &header, fewer) == 0;
    }
    // Puts back exactly the sets read at construction, and only if the drop succeeded.
    ~ReadOverrideDropped() {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    // Copying is deleted so that a single object owns the restore.
    ReadOverrideDropped(const ReadOverrideDropped&) = delete;
    ReadOverrideDropped& operator=(const ReadOverrideDropped&) = delete;

private:
    // Pid 0 in the header makes capget and capset act on the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

// Clicks Cancel of the progress dialog as soon as its bar reaches a value;
// a negative value never does. Counts the dialogs it saw shown.
class ProgressCanceller final : public QObject {
public:
    // The filter is installed on the whole application, so it sees the show event of any progress
    // dialog, wherever it is created.
    explicit ProgressCanceller(int at) : at(at) { qApp->installEventFilter(this); }
    ~ProgressCanceller() override { qApp->removeEventFilter(this); }

    int shown = 0;
    QString label;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QProgressDialog*>(watched);
        // Only Show events of progress dialogs count; every other event passes untouched.
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            label = dialog->labelText();
            // The dialog runs the events itself whenever its bar moves.
            auto* timer = new QTimer(dialog);
            connect(timer, &QTimer::timeout, dialog, [this, dialog] {
                // Cancels once the bar has reached at. The first push button found in the dialog
                // is taken as Cancel.
                if (at >= 0 && dialog->value() >= at)
                    dialog->findChild<QPushButton*>()->click();
            });
            timer->start(0);
        }
        // Returning false lets the dialog handle its own show event as usual.
        return false;
    }

private:
    int at;
};

} // namespace

// Messages go to a handler that records them, and the file dialog answers with chosen. No real box
// or dialog shows, except where a test swaps the handler out.
class OpenFileTest : public QObject, Form1Fixture {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Opening a file changes the current directory, so cleanup restores it from here.
    QString previousDir;
    // Each message the program would have shown, in order, since the last cleanup.
    QList<Message> messages;
    QString chosen; // what the file dialog answers

    // Converts the form's text to a QString so it can be compared with QString expectations.
    QString mainText() { return to_qstring(form->mainText()); }

    // Creates any missing parent folders, so names such as "sub dir/in.txt" work. Returns an empty
    // path on any write failure, which tests check for.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir->filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Sets the dialog's answer before triggering, so the handler returns this path; an empty path
    // stands for Cancel.
    void open(const QString& path) {
        chosen = path;
        action("Open")->trigger();
    }

    // Something undo can go back to, typed as a person would.
    void typeBefore(const QString& before) {
        // Clears the box first, then types key by key so that undo has steps to go back through.
        text()->setPlainText(QString());
        QTest::keyClicks(text(), before);
        QCOMPARE(mainText(), before);
    }

    // Everything that a refused or cancelled open must leave as it was.
    QStringList state() {
        // The current directory and Export's state are included because a successful open changes
        // both.
        return {mainText(), QString::number(text()->document()->isUndoAvailable()),
                QString::number(text()->document()->availableUndoSteps()), QDir::currentPath(),
                QString::number(action("Export")->isEnabled())};
    }

    // Drags the data over the target and drops it there, as the toolkit
    // delivers a drag: the drop goes only where the drag was accepted. Returns
    // whether it was, and with which action.
    static std::pair<bool, Qt::DropAction> dragAndDrop(QWidget* target, const QMimeData& mime,
                                                       Qt::DropActions actions) {
        // The enter event decides acceptance and the drop action; the drop is then sent to the
        // same target.
        QDragEnterEvent enter({5, 5}, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        // Reports what the enter event decided, not what the drop did.
        return {enter.isAccepted(), enter.dropAction()};
    }

private slots:
    void initTestCase() {
        // Answers every message with its last button; a message with no buttons gets -1.
        set_message_handler([this](QWidget*, const Message& message) {
            messages.append(message);
            return static_cast<int>(message.buttons.size()) - 1;
        });
        // The handler reads chosen at call time, so each test sets it just before opening.
        set_file_dialog_handler([this](QWidget*) { return chosen; });
    }

    void init() {
        // Bytes that are not UTF-8 then have no code page to fall back on.
        qputenv("LC_ALL", "C.UTF-8");
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousDir = QDir::currentPath();
        // Each test starts with a fresh window over an empty temporary folder.
        QVERIFY(showForm1());
    }

    void cleanup() {
        // The window is destroyed before the folder it may have made current is left and removed.
        form.reset();
        QDir::setCurrent(previousDir);
        dir.reset();
        messages.clear();
        chosen.clear();
        // Puts the progress delay back at 500 ms after progress sets it to zero.
        set_progress_delay(std::chrono::milliseconds(500));
    }

    void menuItem() {
        QCOMPARE(action("Open")->text(), QString("Open…"));
        QCOMPARE(action("Open")->shortcut(), QKeySequence(QKeySequence::Open));
        QVERIFY(action("Open")->isEnabled());
        // The shortcut reaches it while the text box holds the focus.
        QVERIFY(write("a.txt", "abc").size());
        chosen = dir->filePath("a.txt");
        // Ctrl+O is sent to the text box rather than the window, so the shortcut has to reach the
        // action from there.
        QTest::keyClick(text(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(mainText(), QString("abc"));
    }

    void opensAndUndoes_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QString mixed = "中文 abc，好\nxyz";
        QTest::newRow("UTF-8") << "old" << mixed.toUtf8() << crlf(mixed);
        // The byte-order mark is dropped: the expected text starts with the first character.
        QTest::newRow("UTF-8 with a byte-order mark")
            << "old"
            << "\xEF\xBB\xBF" + mixed.toUtf8() << crlf(mixed);
        QTest::newRow("UTF-16LE with a byte-order mark")
            << "old"
            << "\xFF\xFE" + utf16(mixed, false) << crlf(mixed);
        QTest::newRow("UTF-16BE with a byte-order mark")
            << "old"
            << "\xFE\xFF" + utf16(mixed, true) << crlf(mixed);
        // Without a mark: a zero in every other place, though valid UTF-8
        // too; Chinese whose line feeds and punctuation tell the order.
        const QString subtitle = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n";
        const QString manual = QString::fromUtf8(
            "列出目錄內容。依字母順序列出每一個檔案的資訊，預設為目前所在的目錄。"
            "若沒有指定排序方式，就依名稱排列。\n"
            "長選項必須用的引數對於短選項也是必須的。本程式會顯示每一個檔案的大小時間。\n");
        // This text already uses CR LF, so it is expected unchanged and crlf is not applied.
        QTest::newRow("ASCII in UTF-16LE without a mark")
            << "old" << utf16(subtitle, false) << subtitle;
        QTest::newRow("ASCII in UTF-16BE without a mark")
            << "old" << utf16(subtitle, true) << subtitle;
        QTest::newRow("Chinese in UTF-16LE without a mark")
            << "old" << utf16(manual, false) << crlf(manual);
        QTest::newRow("Chinese in UTF-16BE without a mark")
            << "old" << utf16(manual, true) << crlf(manual);
        // A lone CR becomes CR LF, while an existing CR LF is not doubled.
        QTest::newRow("CR LF and a lone CR") << "old" << QByteArray("a\r\nb\rc") << "a\r\nb\r\nc";
        QTest::newRow("non-breaking space kept")
            << "old" << QString("a\u00A0b").toUtf8() << QString("a\u00A0b");
        // Opening an empty file leaves the box empty, which disables Export and Save File below.
        QTest::newRow("empty file") << "old" << QByteArray() << "";
        QTest::newRow("into an empty box") << "" << mixed.toUtf8() << crlf(mixed);
        QTest::newRow("large file") << "old" << large_text().toUtf8() << crlf(large_text());
        // Large text already in the box must still come back whole with one undo.
        QTest::newRow("over a large text") << large_text() << mixed.toUtf8() << crlf(mixed);
    }
    void opensAndUndoes() {
        QFETCH(QString, before);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // Typing 88,000 characters key by key would be slow, so large text is set directly.
        if (before.size() > 1000)
            text()->setPlainText(before);
        else
            typeBefore(before);
        const QString beforeText = mainText();
        const QString path = write("in.txt", bytes);
        QVERIFY(!path.isEmpty());

        open(path);
        QCOMPARE(mainText(), expected);
        QVERIFY(messages.isEmpty());
        // Export and the Command6 button are enabled exactly when the opened text is not empty.
        QCOMPARE(action("Export")->isEnabled(), !expected.isEmpty());
        QCOMPARE(button("Command6")->isEnabled(), !expected.isEmpty());
        // After an open, the cursor is expected at the start of the text.
        QCOMPARE(text()->textCursor().position(), 0);

        // One step takes the whole file back, and redo brings it again.
        text()->undo();
        QCOMPARE(mainText(), beforeText);
        text()->redo();
        QCOMPARE(mainText(), expected);
        text()->undo();
        QCOMPARE(mainText(), beforeText);
    }

    void fallsBackOnTheLocaleCodePage() {
        if (!big5_installed())
            QSKIP("the zh_TW.BIG5 locale is not installed; as root, make it with "
                  "'localedef -i zh_TW -f BIG5 zh_TW.BIG5'");
        // Set at run time; init sets LC_ALL back to C.UTF-8 before the next test.
        qputenv("LC_ALL", "zh_TW.BIG5");
        // Valid UTF-8 stays UTF-8 under any locale.
        open(write("utf8.txt", QString("中文").toUtf8()));
        QCOMPARE(mainText(), QString("中文"));
        // These bytes are not valid UTF-8, so the expected text comes from the locale's code page,
        // with CR LF kept as written.
        open(write("big5.txt", "\xA4\xA4 \xA4\xE5\r\nabc"));
        QCOMPARE(mainText(), QString("中 文\r\nabc"));
        QVERIFY(messages.isEmpty());
    }

    void refusesBytesThatDoNotDecode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("where");
        // What the detector says when it cannot tell; empty where it has no guess.
        QTest::addColumn<QString>("likely");
        QTest::newRow("bad byte on line 2") << QByteArray("ab\ncd\xFF"
                                                          "ef")
                                            << "byte 5 (line 2)"
                                            << "";
        // Split for the same reason, since "abc" are hex digits too.
        QTest::newRow("continuation byte first") << QByteArray("\x80"
                                                               "abc")
                                                 << "byte 0 (line 1)"
                                                 << "";
        QTest::newRow("character cut at the end")
            << QByteArray("a\nb\nc\xE4\xB8") << "byte 5 (line 3)"
            << "It may be Big5, GB18030, Shift_JIS.";
        QTest::newRow("two Big5 characters under a UTF-8 locale")
            << QByteArray("ok\n\xA4\xA4\xA4\xE5") << "byte 3 (line 2)"
            << "It may be Big5, GB18030, EUC-KR.";
        QTest::newRow("surrogate written as UTF-8")
            << QByteArray("x\xED\xA0\x80") << "byte 1 (line 1)"
            << "";
    }
    void refusesBytesThatDoNotDecode() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, where);
        typeBefore("keep me");
        const QStringList before = state();
        const QString path = write("bad.txt", bytes);

        open(path);
        QCOMPARE(state(), before);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, Message::Kind::warning);
        QVERIFY2(messages[0].text.contains(path), qPrintable(messages[0].text));
        QVERIFY2(messages[0].text.contains("UTF-8"), qPrintable(messages[0].text));
        QVERIFY2(messages[0].text.contains(where), qPrintable(messages[0].text));
        QFETCH(QString, likely);
        // The Reopen hint is always present; when the detector has a guess, it comes right before
        // " File > Reopen".
        QVERIFY2(messages[0].text.contains(likely.isEmpty() ? "Reopen" : likely + " File > Reopen"),
                 qPrintable(messages[0].text));
        // The "It may be" sentence appears exactly when the row expects a guess.
        QVERIFY2(likely.isEmpty() == !messages[0].text.contains("It may be"),
                 qPrintable(messages[0].text));
    }

    // /bin/ls is used as a file that surely holds NUL bytes.
    void refusesAProgramAsNoText() {
        typeBefore("keep me");
        const QStringList before = state();
        QFile program("/bin/ls");
        QVERIFY(program.open(QIODevice::ReadOnly));
        const QByteArray bytes = program.readAll();
        const QString path = write("ls", bytes);

        open(path);
        QCOMPARE(state(), before);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, Message::Kind::warning);
        const QString said = QString("%1 is not a text file: it holds NUL bytes (the first is "
                                     "byte %2, line 1).")
                                 .arg(path)
                                 .arg(bytes.indexOf('\0'));
        QVERIFY2(messages[0].text.startsWith(said), qPrintable(messages[0].text));
        // A file with NUL bytes is reported as not text, without any UTF-8 decoding report.
        QVERIFY2(!messages[0].text.contains("UTF-8"), qPrintable(messages[0].text));
    }

    void refusesWhatCannotBeRead_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing.txt"
                                 << "does not exist";
        QTest::newRow("folder") << "folder"
                                << "is a folder";
        QTest::newRow("no permission") << "secret.txt"
                                       << "Permission denied";
        // With no writer a FIFO would read as empty, and with an idle one
        // the window would wait.
        QTest::newRow("FIFO") << "fifo"
                              << "not a regular file";
        QTest::newRow("device") << "zero"
                                << "not a regular file";
    }
    void refusesWhatCannotBeRead() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        // Every row creates all five kinds of entry, but opens only the one it names.
        QVERIFY(QDir(dir->path()).mkdir("folder"));
        QVERIFY(::mkfifo(QFile::encodeName(dir->filePath("fifo")).constData(), 0600) == 0);
        // A symbolic link to /dev/zero stands for a device in the temporary folder.
        QVERIFY(QFile::link("/dev/zero", dir->filePath("zero")));
        QVERIFY(!write("secret.txt", "x").isEmpty());
        // An empty permission set clears every permission bit.
        QFile(dir->filePath("secret.txt")).setPermissions({});
        // Root, as CI runs, meets the permissions too once it gives up its
        // override.
        std::optional<ReadOverrideDropped> asAnyone;
        if (name == "secret.txt")
            asAnyone.emplace();
        // If the file still opens after the drop, the row cannot test a permission refusal.
        if (name == "secret.txt" && QFile(dir->filePath(name)).open(QIODevice::ReadOnly))
            QSKIP("this user reads files whatever their permissions, and cannot give that up "
                  "here");
        typeBefore("keep");
        const QStringList before = state();

        open(dir->filePath(name));
        QCOMPARE(state(), before);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.contains(dir->filePath(name)), qPrintable(messages[0].text));
        QVERIFY2(messages[0].text.contains(reason), qPrintable(messages[0].text));
    }

    // Larger than any memory: the program says so and carries on.
    void refusesAFileLargerThanMemory() {
#ifdef UNDER_ADDRESS_SANITIZER
        QSKIP("AddressSanitizer ends the process on an allocation it cannot make");
#endif
        QFile policy("/proc/sys/vm/overcommit_memory");
        // Mode 1 grants every allocation, so the open would not be refused. An unreadable policy
        // file also skips the test.
        if (!policy.open(QIODevice::ReadOnly) || policy.readAll().trimmed() == "1")
            QSKIP("the system promises any amount of memory, and would run out filling it");
        const QString path = dir->filePath("huge.txt");
        QFile huge(path);
        // A sparse file: it takes no room on the disk.
        if (!huge.open(QIODevice::WriteOnly) || !huge.resize(qint64(1) << 42))
            QSKIP("this file system holds no file of 4 TiB");
        huge.close();
        typeBefore("keep");
        const QStringList before = state();

        open(path);
        QCOMPARE(state(), before);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.contains("too large"), qPrintable(messages[0].text));
    }

    void dialogCancelledChangesNothing() {
        typeBefore("keep");
        const QStringList before = state();
        // An empty answer from the dialog stands for Cancel.
        open(QString());
        QCOMPARE(state(), before);
        QVERIFY(messages.isEmpty());
    }

    void opensWhereExportWrites() {
        const QString path = write("sub dir/in.txt", "中文");
        open(path);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        const QString folder = QFileInfo(path).canonicalPath();
        QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), folder);

        // Save File names that folder in its name box's tooltip, and writes there.
        button("Command6")->click();
        auto* save = form->findChild<Form3*>();
        QVERIFY(save && save->isVisible());
        auto* name = save->findChild<QLineEdit*>("Text1");
        // The tooltip names the current folder with native separators, followed by the code page
        // on a second line.
        QCOMPARE(name->toolTip(),
                 QDir::toNativeSeparators(QDir::currentPath()) + "\nCode page: UTF-8");
        name->setText("out.txt");
        save->findChild<QPushButton*>("Command1")->click();
        QFile out(QDir(folder).filePath("out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QString("中文").toUtf8());

        // A file from elsewhere moves the folder; the tooltip follows.
        const QString other = write("other/b.txt", "b");
        open(other);
        // Sends the help event a hover would, then reads the tooltip again.
        QHelpEvent tip(QEvent::ToolTip, {2, 2}, name->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(name, &tip);
        QCOMPARE(name->toolTip(),
                 QDir::toNativeSeparators(QFileInfo(other).absolutePath()) + "\nCode page: UTF-8");
    }

    void drop_data() {
        QTest::addColumn<bool>("onTextBox");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("accepted");
        // Named copy, but it offers both copy and move, as file managers do.
        const int copy = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("one file on the window")
            << false << QStringList{"a.txt"} << copy << true << true;
        QTest::newRow("one file on the text box")
            << true << QStringList{"a.txt"} << copy << true << true;
        // Taken, so that a message can say why none opens.
        QTest::newRow("two files on the window")
            << false << QStringList{"a.txt", "b.txt"} << copy << false << true;
        QTest::newRow("two files on the text box")
            << true << QStringList{"a.txt", "b.txt"} << copy << false << true;
        // A move alone is expected to be refused outright, so the drag is not accepted.
        QTest::newRow("a move only")
            << true << QStringList{"a.txt"} << int(Qt::MoveAction) << false << false;
    }
    void drop() {
        QFETCH(bool, onTextBox);
        QFETCH(QStringList, files);
        QFETCH(int, actions);
        QFETCH(bool, opens);
        QFETCH(bool, accepted);
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(write(file, file.toUtf8() + " 中"));
        typeBefore("keep");
        const QStringList before = state();
        // The text box takes drops on its viewport, so the events are sent there.
        QWidget* target = onTextBox ? text()->viewport() : static_cast<QWidget*>(form.get());

        // File managers also offer the paths as text, which the box alone
        // would insert.
        QMimeData mime;
        mime.setUrls(urls);
        // Paths also offered as text must not be inserted into the box when the drop carries
        // files.
        mime.setText(files.join("\n"));
        const auto [taken, action] = dragAndDrop(target, mime, Qt::DropActions(actions));
        QCOMPARE(taken, accepted);
        // When copy and move are both offered, copy is expected to be chosen.
        if (accepted)
            QCOMPARE(action, Qt::CopyAction);
        if (files.size() > 1) {
            // The message comes after the drop returns, so the test waits for it.
            QTRY_COMPARE(messages.size(), 1);
            QCOMPARE(messages[0].text,
                     QString("Tovrel opens one file at a time: drop a single file."));
        }

        if (opens) {
            // a.txt holds "a.txt 中", written above; the open completes only after the drop
            // returns.
            QTRY_COMPARE(mainText(), QString("a.txt 中"));
            QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
                     QFileInfo(dir->path()).canonicalFilePath());
            text()->undo();
            QCOMPARE(mainText(), QString("keep"));
        } else {
            // Neither opened nor taken by the box as text to insert.
            QCoreApplication::processEvents();
            QCOMPARE(state(), before);
        }
        QCOMPARE(messages.size(), files.size() > 1 ? 1 : 0);
    }

    void severalFilesDroppedSaySoInTheCaptionsLanguage() {
        // After Command5 is clicked, the test expects the message and its one button in Chinese.
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QMimeData mime;
        mime.setUrls(
            {QUrl::fromLocalFile(write("a.txt", "a")), QUrl::fromLocalFile(write("b.txt", "b"))});
        dragAndDrop(form.get(), mime, Qt::CopyAction);
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QString("Tovrel 一次只開啟一個檔案：請只拖放一個檔案。"));
        QCOMPARE(messages[0].buttons, QStringList("確定"));
        QCOMPARE(mainText(), QString());
    }

    // The real dialog: text files of the usual kinds first, all files
    // second, and the folder and type chosen last time kept for the session,
    // through a cancel as through an open.
    void dialogOffersTextFilesAndRemembers() {
        const QString srt = write("sub/film.srt", "1\n00:00:01,000 --> 00:00:02,000\n中文\n");
        const QString folder = QFileInfo(srt).absolutePath();
        // Clearing the handler makes the real dialog show; the previous handler is kept so it can
        // be restored.
        const FileDialogHandler previous = set_file_dialog_handler({});
        const auto answer = [](std::function<void(QFileDialog&)> act) {
            // With a 0 ms single shot, the code runs once the modal dialog's event loop is
            // running.
            QTimer::singleShot(0, [act] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                act(*dialog);
            });
        };
        const QString textFiles = "Text files (*.txt *.srt *.ass *.ssa *.vtt *.lrc *.md *.csv "
                                  "*.tsv *.log)";
        answer([&](QFileDialog& dialog) {
            QCOMPARE(dialog.nameFilters(), QStringList({textFiles, "All files (*)"}));
            QCOMPARE(dialog.selectedNameFilter(), textFiles);
            dialog.setDirectory(folder);
            dialog.selectNameFilter("All files (*)");
            dialog.reject();
        });
        // This first open ends in a cancel, after the folder and filter have been changed.
        action("Open")->trigger();
        // The second dialog must start from the folder and filter left by the cancelled one.
        answer([&](QFileDialog& dialog) {
            QCOMPARE(QFileInfo(dialog.directory().absolutePath()).canonicalFilePath(),
                     QFileInfo(folder).canonicalFilePath());
            QCOMPARE(dialog.selectedNameFilter(), QString("All files (*)"));
            dialog.selectNameFilter(textFiles);
            dialog.selectFile(srt);
            static_cast<QDialog&>(dialog).accept();
        });
        action("Open")->trigger();
        set_file_dialog_handler(previous);
        // The subtitle's LF line ends come back as CR LF.
        QCOMPARE(mainText(), QString::fromUtf16(u"1\r\n00:00:01,000 --> 00:00:02,000\r\n中文\r\n"));
    }

    void dropOfTextStillInsertsIt() {
        typeBefore("keep");
        QMimeData mime;
        mime.setText("xyz");
        // A drop that carries only text is still accepted by the box, which inserts it.
        QVERIFY(dragAndDrop(text()->viewport(), mime, Qt::CopyAction).first);
        QVERIFY2(mainText().contains("xyz"), qPrintable(mainText()));
    }

    void droppedFileThatDoesNotDecode() {
        typeBefore("keep");
        const QStringList before = state();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(write("bad.txt", "a\n\xFF"))});
        QVERIFY(dragAndDrop(form.get(), mime, Qt::CopyAction).first);
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.contains("byte 2 (line 2)"), qPrintable(messages[0].text));
        QCOMPARE(state(), before);
    }

    void progress_data() {
        QTest::addColumn<int>("cancelAt");
        QTest::addColumn<bool>("opens");
        // The bar's first half is reading, its second decoding.
        QTest::newRow("cancelled while reading") << 0 << false;
        QTest::newRow("cancelled while decoding") << 600 << false;
        QTest::newRow("not cancelled") << -1 << true;
    }
    void progress() {
        QFETCH(int, cancelAt);
        QFETCH(bool, opens);
        // A zero delay makes the dialog show at once instead of after 500 ms.
        set_progress_delay(std::chrono::milliseconds(0));
        const QByteArray line = QString("中文 abc\n").toUtf8();
        // Each line is 11 bytes in UTF-8, so 12 << 20 = 12,582,912 allows 1,143,901 whole lines,
        // or 12,582,911 bytes.
        const qsizetype lines = progress_file_bytes / line.size();
        const QByteArray bytes = line.repeated(lines);
        const QString path = write("sub/big.txt", bytes);
        typeBefore("keep");
        const QStringList before = state();

        ProgressCanceller canceller(cancelAt);
        open(path);
        // Exactly one progress dialog shows for the whole open, across reading and decoding.
        QCOMPARE(canceller.shown, 1);
        QVERIFY2(canceller.label.contains(QDir::toNativeSeparators(path)),
                 qPrintable(canceller.label));
        QVERIFY(messages.isEmpty());
        if (opens) {
            // Each line becomes 8 characters with CR LF, so 1,143,901 lines give 9,151,208
            // characters.
            QCOMPARE(mainText().size(), lines * QString("中文 abc\r\n").size());
            // A completed open makes the file's folder current.
            QVERIFY(QDir::currentPath().endsWith("/sub"));
        } else {
            QCOMPARE(state(), before);
        }
        // No progress dialog may stay visible, whether the open was cancelled or completed.
        const auto dialogs = form->findChildren<QProgressDialog*>();
        QVERIFY(std::none_of(dialogs.begin(), dialogs.end(),
                             [](QProgressDialog* d) { return d->isVisible(); }));
    }
};

TOVREL_GUI_TEST_MAIN(OpenFileTest)
#include "open_file_test.moc"
