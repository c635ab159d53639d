// File > Reopen with Encoding and File > Export Code Page, as the user meets
// them: the text in the box and what undo does with it, the messages, which
// item is marked, and the bytes Export leaves on disk.

#include "form1_fixture.h"
#include "form3.h"
#include "gui_test_main.h"
#include "message_box.h"
#include "open_file.h"
#include "qt_text.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// UTF-16 LE without a byte-order mark.
QByteArray utf16(const QString& text) {
    QByteArray bytes;
    for (QChar c : text)
        bytes += QByteArray{1, static_cast<char>(c.unicode() & 0xff)} +
                 static_cast<char>(c.unicode() >> 8);
    return bytes;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

const QStringList reopen_captions = {
    "UTF-8",     "UTF-16 LE", "UTF-16 BE", "Big5", "Big5-HKSCS", "GB18030",
    "Shift_JIS", "EUC-JP",    "EUC-KR",    "-",    "More…",
};

const QStringList export_captions = {
    "Big5",
    "Big5-HKSCS",
    "GB18030",
    "GBK",
    "Shift_JIS",
    "EUC-KR",
    "UTF-8",
    "UTF-8 with a byte-order mark",
    "UTF-16 LE with a byte-order mark",
};

} // namespace

class EncodingMenusTest : public QObject, Form1Fixture {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
    QList<Message> messages;
    QList<int> answers;

    QString mainText() { return to_qstring(form->mainText()); }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir->filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    void open(const QString& path) {
        const FileDialogHandler previous = set_file_dialog_handler([&](QWidget*) { return path; });
        action("Open")->trigger();
        set_file_dialog_handler(previous);
    }

    void typeBefore(const QString& before) {
        text()->setPlainText(QString());
        QTest::keyClicks(text(), before);
        QCOMPARE(mainText(), before);
    }

    QMenu* reopenMenu() { return form->findChild<QMenu*>("ReopenWithEncoding"); }
    QMenu* exportMenu() { return form->findChild<QMenu*>("ExportCodePage"); }

    // The items as the menu shows them, "-" for a separator.
    static QStringList captions(QMenu* menu) {
        QStringList shown;
        for (QAction* item : menu->actions())
            if (item->isVisible())
                shown << (item->isSeparator() ? QString("-") : item->text());
        return shown;
    }

    static QStringList marked(QMenu* menu) {
        QStringList checked;
        for (QAction* item : menu->actions())
            if (item->isChecked())
                checked << item->text();
        return checked;
    }

    static QAction* item(QMenu* menu, const QString& caption) {
        for (QAction* action : menu->actions())
            if (action->isVisible() && action->text() == caption)
                return action;
        return nullptr;
    }

    // Chooses an item as a click does: it gets its mark, then acts.
    bool choose(QMenu* menu, const QString& caption) {
        QAction* action = item(menu, caption);
        if (!action || !action->isEnabled() || !menu->isEnabled())
            return false;
        action->trigger();
        return true;
    }

    // Everything that a refused reopen must leave as it was.
    QStringList state() {
        return {mainText(), QString::number(text()->document()->availableUndoSteps()),
                QDir::currentPath(), marked(reopenMenu()).join(",")};
    }

    // Save File through the Export button, the name typed, Save clicked.
    bool exportAs(const QString& name) {
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        auto* save = form->findChild<Form3*>();
        if (!save || !save->isVisible())
            return false;
        auto* box = save->findChild<QLineEdit*>("Text1");
        box->setText(name);
        QTest::mouseClick(save->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        return !save->isVisible();
    }

    QString tooltip() {
        auto* save = form->findChild<Form3*>();
        auto* box = save->findChild<QLineEdit*>("Text1");
        QHelpEvent tip(QEvent::ToolTip, {2, 2}, box->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(box, &tip);
        return box->toolTip();
    }

    // Answers the chooser that More… opens, once it shows.
    void answerChooser(std::function<void(QInputDialog&)> act) {
        QTimer::singleShot(0, [act] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            act(*dialog);
        });
    }

private slots:
    void initTestCase() {
        set_message_handler([this](QWidget*, const Message& message) {
            messages.append(message);
            return answers.isEmpty() ? static_cast<int>(message.buttons.size()) - 1
                                     : answers.takeFirst();
        });
    }

    void init() {
        // Bytes that are not UTF-8 have no code page to fall back on, and
        // Export writes UTF-8 unless told otherwise.
        qputenv("LC_ALL", "C.UTF-8");
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        QVERIFY(showForm1());
    }

    void cleanup() {
        form.reset();
        QDir::setCurrent(previousDir);
        dir.reset();
        messages.clear();
        answers.clear();
    }

    // --------------------------------------------------- Reopen with Encoding

    void reopenMenuOffersTheEncodings() {
        QVERIFY(reopenMenu());
        QCOMPARE(reopenMenu()->title(), QString("Reopen with Encoding"));
        // The locale's code page is UTF-8 here, which the list has.
        QCOMPARE(captions(reopenMenu()), reopen_captions);
        // Nothing to read again before a file was opened.
        QVERIFY(!reopenMenu()->menuAction()->isEnabled());
        QCOMPARE(marked(reopenMenu()), QStringList());
    }

    void reopenMenuOffersTheLocalesCodePage() {
        qputenv("LC_ALL", "C");
        QVERIFY(showForm1());
        QStringList expected = reopen_captions;
        expected.insert(9, "Locale (ASCII)");
        QCOMPARE(captions(reopenMenu()), expected);
    }

    // The file Open refused, or one it read, read again in the encoding the
    // user chose: one step that Ctrl+Z takes back, that encoding marked.
    void reopenReadsTheFileAgain_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("opens");     // whether Open alone reads it
        QTest::addColumn<QString>("opened"); // its text then, and the mark
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Big5") << QByteArray("\xA4\xA4\xA4\xE5\xA1\x41"
                                            "abc\r\n\xA6\x6E")
                              << false << QString() << "Big5" << QString("中文，abc\r\n好");
        QTest::newRow("GB18030") << QByteArray("\xD6\xD0\xCE\xC4") << false << QString()
                                 << "GB18030" << QString("中文");
        QTest::newRow("UTF-16 LE without a mark") << QByteArray("\x2D\x4E\x87\x65"
                                                                "a\0"
                                                                "b\0",
                                                                8)
                                                  << true << "UTF-16 LE"
                                                  << "UTF-16 LE" << QString("中文ab");
        QTest::newRow("Shift_JIS") << QByteArray("\x93\xFA\x96\x7B") << false << QString()
                                   << "Shift_JIS" << QString("日本");
        QTest::newRow("EUC-KR") << QByteArray("\xC7\xD1\xB1\xB9") << false << QString() << "EUC-KR"
                                << QString("한국");
        // Two bytes of ASCII are one UTF-16 code unit.
        QTest::newRow("UTF-8 read again as UTF-16 BE")
            << QByteArray("abcd") << true << "UTF-8"
            << "UTF-16 BE" << QString::fromUtf16(u"\u6162\u6364");
    }
    void reopenReadsTheFileAgain() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, opens);
        QFETCH(QString, opened);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        typeBefore("keep");
        const QString path = write("sub/in.srt", bytes);
        open(path);
        QCOMPARE(messages.size(), opens ? 0 : 1);
        if (!opens) {
            QCOMPARE(mainText(), QString("keep"));
            // The refusal says where the encoding can be named.
            QVERIFY2(messages[0].text.contains("File > Reopen with Encoding"),
                     qPrintable(messages[0].text));
        }
        QVERIFY(reopenMenu()->menuAction()->isEnabled());
        QCOMPARE(marked(reopenMenu()), opens ? QStringList(opened) : QStringList());
        const QString before = mainText();
        messages.clear();

        QVERIFY(choose(reopenMenu(), chosen));
        QCOMPARE(mainText(), expected);
        QVERIFY(messages.isEmpty());
        QCOMPARE(marked(reopenMenu()), QStringList(chosen));
        QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
                 QFileInfo(path).canonicalPath());
        QVERIFY(action("Export")->isEnabled());

        text()->setFocus();
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(mainText(), before);
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(mainText(), expected);
    }

    // Bytes that are no text in the encoding chosen, or a file gone since:
    // the box, its undo, the folder and the mark stay as they were.
    void reopenRefusalKeepsTheText_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("said");
        QTest::newRow("a character cut at the end")
            << "UTF-16 LE" << false << "is not valid UTF-16LE: byte 8 (line 1)";
        QTest::newRow("no character of Big5")
            << "Big5" << false << "is not valid Big5: byte 6 (line 1)";
        QTest::newRow("the file removed") << "Big5" << true << "does not exist";
    }
    void reopenRefusalKeepsTheText() {
        QFETCH(QString, chosen);
        QFETCH(bool, removed);
        QFETCH(QString, said);
        const QString path = write("in.txt", "abcd\xC3\xA9\xE2\x82\xAC");
        open(path);
        QCOMPARE(mainText(), QString("abcdé€"));
        QDir::setCurrent(QDir::tempPath());
        if (removed)
            QVERIFY(QFile::remove(path));
        const QStringList before = state();

        QVERIFY(choose(reopenMenu(), chosen));
        QCOMPARE(state(), before);
        QCOMPARE(marked(reopenMenu()), QStringList("UTF-8"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, Message::Kind::warning);
        QVERIFY2(messages[0].text.contains(path), qPrintable(messages[0].text));
        QVERIFY2(messages[0].text.contains(said), qPrintable(messages[0].text));
    }

    void theEncodingReadIsMarked_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mark");
        QTest::newRow("UTF-8") << QByteArray("\xE4\xB8\xAD") << "UTF-8";
        QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBFx") << "UTF-8";
        QTest::newRow("UTF-16 LE by its mark") << QByteArray("\xFF\xFEx\0", 4) << "UTF-16 LE";
        QTest::newRow("UTF-16 BE by its mark") << QByteArray("\xFE\xFF\0x", 4) << "UTF-16 BE";
    }
    void theEncodingReadIsMarked() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mark);
        open(write("in.txt", bytes));
        QVERIFY(messages.isEmpty());
        QCOMPARE(marked(reopenMenu()), QStringList(mark));
        // A drop is an Open too; the mark follows the file dropped.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(write("dropped.txt", QByteArray("\xFF\xFEy\0", 4)))});
        QDragEnterEvent enter({5, 5}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        QDropEvent drop({5, 5}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);
        QTRY_COMPARE(mainText(), QString("y"));
        QCOMPARE(marked(reopenMenu()), QStringList("UTF-16 LE"));
    }

    // Every other encoding iconv knows, in a chooser; one from there is
    // marked by an item of its own.
    void moreOffersEveryOtherEncoding() {
        const QString path = write("in.txt", "\xA4\xA4\xA4\xE5");
        open(path);
        messages.clear();
        QStringList offered;
        answerChooser([&](QInputDialog& dialog) {
            offered = dialog.comboBoxItems();
            QVERIFY2(dialog.labelText().contains(path), qPrintable(dialog.labelText()));
            dialog.setTextValue("CP950");
            dialog.accept();
        });
        QVERIFY(choose(reopenMenu(), "More…"));
        for (const char* name : {"CP950", "EUC-TW", "ISO-8859-15", "KOI8-R", "UTF-32"})
            QVERIFY2(offered.contains(name), name);
        // Not the ones the menu itself lists, under any spelling.
        for (const char* name : {"BIG5", "BIG-5", "UTF-8", "UTF8", "GB18030"})
            QVERIFY2(!offered.contains(name), name);
        QCOMPARE(mainText(), QString("中文"));
        QVERIFY(messages.isEmpty());
        QCOMPARE(marked(reopenMenu()), QStringList("CP950"));

        // Back to one of the menu's: the item of its own goes.
        QVERIFY(choose(reopenMenu(), "Big5"));
        QCOMPARE(marked(reopenMenu()), QStringList("Big5"));
        QCOMPARE(captions(reopenMenu()), reopen_captions);

        // A name typed that iconv does not know is refused by name.
        answerChooser([](QInputDialog& dialog) {
            dialog.setTextValue("NO-SUCH-ENCODING");
            dialog.accept();
        });
        QVERIFY(choose(reopenMenu(), "More…"));
        QCOMPARE(mainText(), QString("中文"));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.contains("NO-SUCH-ENCODING"), qPrintable(messages[0].text));
        QCOMPARE(marked(reopenMenu()), QStringList("Big5"));

        // Cancel reads nothing.
        answerChooser([](QInputDialog& dialog) { dialog.reject(); });
        QVERIFY(choose(reopenMenu(), "More…"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(mainText(), QString("中文"));
        QCOMPARE(marked(reopenMenu()), QStringList("Big5"));
    }

    // The captions stay; the sentences and the chooser follow the language
    // of the main window's captions.
    void chineseMode() {
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        const QString path = write("in.txt", "\xA4\xA4\xA4\xE5");
        open(path);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, path + " 不是有效的 UTF-8：位元組 0（第 1 行）不屬於任何字元。"
                                          "它可能是 Big5、GB18030、EUC-KR。"
                                          "可以用 File > Reopen with Encoding 以其他編碼讀取。");
        QCOMPARE(reopenMenu()->title(), QString("Reopen with Encoding"));
        QCOMPARE(exportMenu()->title(), QString("Export Code Page"));
        QCOMPARE(captions(reopenMenu()), reopen_captions);
        QString title, label, ok;
        answerChooser([&](QInputDialog& dialog) {
            title = dialog.windowTitle();
            label = dialog.labelText();
            ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text();
            dialog.reject();
        });
        QVERIFY(choose(reopenMenu(), "More…"));
        QCOMPARE(title, QString("以其他編碼重新開啟"));
        QCOMPARE(label, QString("以這個編碼讀取 %1：").arg(path));
        QCOMPARE(ok, QString("確定"));
        messages.clear();
        QVERIFY(choose(reopenMenu(), "UTF-16 BE"));
        QCOMPARE(mainText(), QString::fromUtf16(u"\uA4A4\uA4E5"));
        QVERIFY(choose(reopenMenu(), "UTF-8"));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.startsWith(path + " 不是有效的 UTF-8："),
                 qPrintable(messages[0].text));
        QCOMPARE(mainText(), QString::fromUtf16(u"\uA4A4\uA4E5"));
    }

    // ------------------------------------------------------ Export Code Page

    void exportMenuOffersTheCodePages() {
        QVERIFY(exportMenu());
        QCOMPARE(exportMenu()->title(), QString("Export Code Page"));
        QVERIFY(exportMenu()->menuAction()->isEnabled());
        QCOMPARE(captions(exportMenu()), QStringList("Locale (UTF-8)") + export_captions);
        // The locale's stays the default.
        QCOMPARE(marked(exportMenu()), QStringList("Locale (UTF-8)"));
        for (QAction* item : exportMenu()->actions())
            QVERIFY(item->isCheckable());
        qputenv("LC_ALL", "C");
        QVERIFY(showForm1());
        QCOMPARE(marked(exportMenu()), QStringList("Locale (ASCII)"));
    }

    // The bytes on disk in each code page, CR LF between the lines; the name
    // stays in the locale's code page. A second export keeps the choice.
    void exportWritesTheChosenCodePage_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("the locale's") << "Locale (UTF-8)" << QByteArray("中 文\r\nabc");
        QTest::newRow("Big5") << "Big5" << QByteArray("\xA4\xA4 \xA4\xE5\r\nabc");
        QTest::newRow("GB18030") << "GB18030" << QByteArray("\xD6\xD0 \xCE\xC4\r\nabc");
        QTest::newRow("Shift_JIS") << "Shift_JIS" << QByteArray("\x92\x86 \x95\xB6\r\nabc");
        QTest::newRow("UTF-8") << "UTF-8" << QByteArray("中 文\r\nabc");
        QTest::newRow("UTF-8 with a byte-order mark")
            << "UTF-8 with a byte-order mark" << QByteArray("\xEF\xBB\xBF中 文\r\nabc");
        QTest::newRow("UTF-16 LE with a byte-order mark")
            << "UTF-16 LE with a byte-order mark"
            << QByteArray("\xFF\xFE\x2D\x4E \0\x87\x65\r\0\n\0a\0b\0c\0", 18);
    }
    void exportWritesTheChosenCodePage() {
        QFETCH(QString, chosen);
        QFETCH(QByteArray, bytes);
        text()->setPlainText("中 文\nabc");
        QVERIFY(choose(exportMenu(), chosen));
        QCOMPARE(marked(exportMenu()), QStringList(chosen));
        QVERIFY(exportAs("中文.txt"));
        QCOMPARE(contents("中文.txt"), bytes);
        // Closed through its frame, Save File starts afresh; the code page
        // is the main window's and holds.
        form->findChild<Form3*>()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(exportAs("again.txt"));
        QCOMPARE(contents("again.txt"), bytes);
        QCOMPARE(marked(exportMenu()), QStringList(chosen));
        QVERIFY(messages.isEmpty());
    }

    // Save File's tooltip names the code page with the folder, and the
    // question about unwritable characters names it too.
    void saveFileNamesTheCodePage() {
        text()->setPlainText("中😀文");
        QTest::mouseClick(button("Command6"), Qt::LeftButton);
        const QString folder = QDir::toNativeSeparators(QDir::currentPath());
        QCOMPARE(tooltip(), folder + "\nCode page: UTF-8");
        QVERIFY(choose(exportMenu(), "UTF-16 LE with a byte-order mark"));
        QCOMPARE(tooltip(), folder + "\nCode page: UTF-16LE with a byte-order mark");
        QVERIFY(choose(exportMenu(), "Big5"));
        QCOMPARE(tooltip(), folder + "\nCode page: Big5");
        const QString description =
            form->findChild<Form3*>()->findChild<QLineEdit*>("Text1")->accessibleDescription();
        QVERIFY2(description.contains("in the code page Big5"), qPrintable(description));

        answers = {0}; // "Write as "?""
        QVERIFY(exportAs("out.txt"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, Message::Kind::question);
        QVERIFY2(messages[0].text.contains("no bytes in the code page Big5"),
                 qPrintable(messages[0].text));
        QCOMPARE(contents("out.txt"), QByteArray("\xA4\xA4?\xA4\xE5"));
    }

    // A file read in a code page other than the locale's offers it first:
    // it becomes the one Export writes in, until the user picks another.
    void openedCodePageIsOfferedFirst_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reopenAs"); // empty: as Open reads it
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("menu");
        const QStringList fixed = QStringList("Locale (UTF-8)") + export_captions;
        QTest::newRow("Big5") << QByteArray("\xA4\xA4\xA4\xE5") << "Big5"
                              << "Big5" << fixed;
        QTest::newRow("GB18030") << QByteArray("\xD6\xD0\xCE\xC4") << "GB18030"
                                 << "GB18030" << fixed;
        QTest::newRow("UTF-8 with a byte-order mark")
            << QByteArray("\xEF\xBB\xBF\xE4\xB8\xAD") << QString() << "UTF-8 with a byte-order mark"
            << fixed;
        QTest::newRow("UTF-16 LE with a byte-order mark")
            << QByteArray("\xFF\xFE\x2D\x4E", 4) << QString() << "UTF-16 LE with a byte-order mark"
            << fixed;
        QTest::newRow("UTF-16 BE with a byte-order mark")
            << QByteArray("\xFE\xFF\x4E\x2D", 4) << QString() << "UTF-16BE with a byte-order mark"
            << QStringList("UTF-16BE with a byte-order mark") + fixed;
        QTest::newRow("EUC-JP") << QByteArray("\xC6\xFC\xCB\xDC") << "EUC-JP"
                                << "EUC-JP" << QStringList("EUC-JP") + fixed;
        // The locale's own, or ASCII, which any code page may be: no change.
        QTest::newRow("UTF-8") << QByteArray("\xE4\xB8\xAD") << QString() << "Locale (UTF-8)"
                               << fixed;
        QTest::newRow("ASCII read as Big5") << QByteArray("abc") << "Big5"
                                            << "Locale (UTF-8)" << fixed;
    }
    void openedCodePageIsOfferedFirst() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reopenAs);
        QFETCH(QString, selected);
        QFETCH(QStringList, menu);
        open(write("in.srt", bytes));
        // Until Open finds the encoding itself, the user names it.
        if (!reopenAs.isEmpty())
            QVERIFY(choose(reopenMenu(), reopenAs));
        messages.clear();
        QCOMPARE(marked(exportMenu()), QStringList(selected));
        QCOMPARE(captions(exportMenu()), menu);

        // Exported in it, and again after the file's code page was changed
        // by hand.
        QVERIFY(exportAs("out.srt"));
        const QString expected = mainText();
        QCOMPARE(contents("out.srt"), contents(dir->filePath("in.srt")));
        QVERIFY(choose(exportMenu(), "UTF-8 with a byte-order mark"));
        QVERIFY(exportAs("utf8.srt"));
        QCOMPARE(contents("utf8.srt"), "\xEF\xBB\xBF" + expected.toUtf8());
        QVERIFY(messages.isEmpty());
    }

    // A later file in the locale's code page brings the locale's item back;
    // one in another takes the first place over.
    void laterFilesKeepOrChangeTheChoice() {
        open(write("a.txt", "\xC6\xFC"));
        QVERIFY(choose(reopenMenu(), "EUC-JP"));
        QCOMPARE(marked(exportMenu()), QStringList("EUC-JP"));
        open(write("b.txt", "\xE4\xB8\xAD"));
        QCOMPARE(marked(exportMenu()), QStringList("Locale (UTF-8)"));
        open(write("c.txt", "\x93\xFA"));
        QVERIFY(choose(reopenMenu(), "Shift_JIS"));
        QCOMPARE(marked(exportMenu()), QStringList("Shift_JIS"));
        QCOMPARE(captions(exportMenu()).front(), QString("EUC-JP"));
        // One from More…'s list takes the first place in turn.
        open(write("d.txt", "\xA4\xA4"));
        answerChooser([](QInputDialog& dialog) {
            dialog.setTextValue("CP950");
            dialog.accept();
        });
        QVERIFY(choose(reopenMenu(), "More…"));
        QCOMPARE(mainText(), QString("中"));
        QCOMPARE(marked(exportMenu()), QStringList("CP950"));
        QCOMPARE(captions(exportMenu()).mid(0, 2), QStringList({"CP950", "Locale (UTF-8)"}));
        QVERIFY(exportAs("out.txt"));
        QCOMPARE(contents("out.txt"), QByteArray("\xA4\xA4"));
    }

    // The file opened last sets the code page Export writes in, the locale's
    // own included, unless it is ASCII alone; Add Space in between changes
    // nothing of that. What counts is the bytes Save leaves on disk.
    void lastFileOpenedSetsTheCodePage_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QString>("reopenFirstAs"); // empty: as Open reads it
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("written"); // "UTF-8", "UTF-16LE" or "UTF-16LE with a mark"
        const QString cues = "1\n00:00:01,000 --> 00:00:03,000\n第一行字幕，中文字。\n\n"
                             "2\n00:00:04,000 --> 00:00:06,000\n第二行字幕，還有中文。\n\n";
        const QByteArray utf16le = utf16(cues.repeated(3));
        const QByteArray chinese = QString("中文 and English\n再見").toUtf8();
        QTest::newRow("UTF-16 LE with its mark, then UTF-8")
            << "\xFF\xFE" + utf16le << QString() << chinese << "Locale (UTF-8)"
            << "UTF-8";
        QTest::newRow("UTF-16 LE without a mark, then UTF-8")
            << utf16le << QString() << chinese << "Locale (UTF-8)"
            << "UTF-8";
        QTest::newRow("UTF-16 LE named in Reopen, then UTF-8")
            << utf16le << "UTF-16 LE" << chinese << "Locale (UTF-8)"
            << "UTF-8";
        QTest::newRow("UTF-8, then UTF-16 LE with its mark")
            << chinese << QString() << "\xFF\xFE" + utf16le << "UTF-16 LE with a byte-order mark"
            << "UTF-16LE with a mark";
        // ASCII may be any code page: the choice stays.
        QTest::newRow("UTF-16 LE with its mark, then ASCII")
            << "\xFF\xFE" + utf16le << QString() << QByteArray("plain words\n")
            << "UTF-16 LE with a byte-order mark"
            << "UTF-16LE with a mark";
    }
    void lastFileOpenedSetsTheCodePage() {
        QFETCH(QByteArray, first);
        QFETCH(QString, reopenFirstAs);
        QFETCH(QByteArray, second);
        QFETCH(QString, selected);
        QFETCH(QString, written);
        open(write("first.txt", first));
        if (!reopenFirstAs.isEmpty())
            QVERIFY(choose(reopenMenu(), reopenFirstAs));
        QVERIFY(!mainText().isEmpty());
        messages.clear();
        open(write("second.txt", second));
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        const QString spaced = mainText();
        QVERIFY(exportAs("out.txt"));
        const QByteArray expected = written == "UTF-8"      ? spaced.toUtf8()
                                    : written == "UTF-16LE" ? utf16(spaced)
                                                            : "\xFF\xFE" + utf16(spaced);
        QCOMPARE(contents("out.txt"), expected);
        QCOMPARE(marked(exportMenu()), QStringList(selected));
        QVERIFY(messages.isEmpty());
    }

    // A code page the user picks after opening stays for every export that
    // follows, until the next file is opened.
    void codePageChosenAfterOpeningStays() {
        open(write("first.txt", "\xFF\xFE" + utf16("中文\n")));
        open(write("second.txt", QString("中文").toUtf8()));
        QVERIFY(choose(exportMenu(), "Big5"));
        QTest::mouseClick(button("Command2"), Qt::LeftButton);
        QVERIFY(exportAs("out.txt"));
        QCOMPARE(contents("out.txt"), QByteArray("\xA4\xA4 \xA4\xE5"));
        QVERIFY(exportAs("again.txt"));
        QCOMPARE(contents("again.txt"), QByteArray("\xA4\xA4 \xA4\xE5"));
        QCOMPARE(marked(exportMenu()), QStringList("Big5"));
    }
};

TOVREL_GUI_TEST_MAIN(EncodingMenusTest)
#include "encoding_menus_test.moc"
