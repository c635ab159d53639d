// Twenty million characters through the real main window: pasted, spaced,
// unspaced, undone and exported, and the window still answers the next
// click. TOVREL_LARGE_TEXT_UNITS sets another size, as the sanitizer build
// does: there every step costs several times as much.

#include "form1.h"
#include "form3.h"
#include "gui_test_main.h"
#include "message_box.h"
#include "qt_text.h"
#include "tovrel_reference.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Peak resident memory of this process so far, in megabytes.
long peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Mixed Chinese and Latin lines, as the program is made for, with blanks in
// every position the transforms care about.
std::u16string large_text(std::size_t units) {
    const std::u16string line = u"中文字，English words 123 混合的 一行 文字。 end\n";
    std::u16string text;
    text.reserve(units + line.size());
    while (text.size() < units)
        text += line;
    text.resize(units);
    return text;
}

// Line breaks as the text box gives them back.
std::u16string with_crlf(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 16);
    for (char16_t c : text) {
        if (c == u'\n')
            out += u'\r';
        out += c;
    }
    return out;
}

} // namespace

class LargeTextTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
    std::unique_ptr<Form1> form;
    QList<Message> messages;

    QPlainTextEdit* text() { return form->findChild<QPlainTextEdit*>("Text1"); }
    QPushButton* button(QWidget* window, const char* name) {
        return window->findChild<QPushButton*>(name);
    }
    void click(QWidget* window, const char* name) {
        QTest::mouseClick(button(window, name), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        qputenv("LC_ALL", "C.UTF-8");
        set_message_handler([this](QWidget*, const Message& message) {
            messages.append(message);
            return static_cast<int>(message.buttons.size()) - 1;
        });
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanupTestCase() {
        form.reset();
        QDir::setCurrent(previousDir);
        dir.reset();
    }

    void pasteSpaceUnspaceUndoExport() {
        const std::size_t units =
            qEnvironmentVariableIsSet("TOVREL_LARGE_TEXT_UNITS")
                ? static_cast<std::size_t>(qEnvironmentVariableIntValue("TOVREL_LARGE_TEXT_UNITS"))
                : 20'000'000;
        const std::u16string pasted = large_text(units);

        QApplication::clipboard()->setText(to_qstring(pasted));
        text()->setFocus();
        QTest::keyClick(text(), Qt::Key_V, Qt::ControlModifier);
        const std::u16string original = with_crlf(pasted);
        QVERIFY(form->mainText() == original);
        QVERIFY(button(form.get(), "Command6")->isEnabled());

        click(form.get(), "Command2");
        const std::u16string added = reference::tovrel(original);
        QVERIFY(added.size() > original.size());
        QVERIFY(form->mainText() == added);

        click(form.get(), "Command4");
        const std::u16string removed = reference::remove_tovrel(added);
        QVERIFY(form->mainText() == removed);

        // On a text this large only the latest step stays undoable.
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(form->mainText() == added);
        QVERIFY(!text()->document()->isUndoAvailable());

        click(form.get(), "Command6");
        auto* saveFile = form->findChild<Form3*>();
        QVERIFY(saveFile && saveFile->isVisible());
        auto* name = saveFile->findChild<QLineEdit*>("Text1");
        name->selectAll();
        QTest::keyClicks(name, "large.txt");
        click(saveFile, "Command1");
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0).text));
        QVERIFY(!saveFile->isVisible());
        QFile file("large.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == to_qstring(added).toUtf8());

        // The next click is answered.
        click(form.get(), "Command1");
        QVERIFY(text()->document()->isEmpty());
        QVERIFY(!button(form.get(), "Command6")->isEnabled());

        const long peak = peak_rss_mb();
        qInfo("%zu characters, peak resident memory %ld MB", units, peak);
        // A bound with room to spare on the text's own size: what it guards
        // against is a copy of the text per step, or an undo history that
        // keeps every one.
        QVERIFY2(peak < 2048, qPrintable(QString("peak resident memory %1 MB").arg(peak)));
    }
};

TOVREL_GUI_TEST_MAIN(LargeTextTest)
#include "large_text_test.moc"
