// A file transformed on the command line with the options the man page names
// for it, and the same text transformed in the main window and exported, come
// out byte for byte the same; without those options an LF file does not.
#include "decode.h"
#include "form1.h"
#include "form3.h"
#include "gui_test_main.h"
#include "message_box.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What people transform: ideographs and full-width punctuation among Latin
// words, blanks at the ends of lines and of the text, a line that is only
// blanks, clusters of several code points, and both kinds of line break.
const QByteArray mixed = "  \xe4\xb8\xad\xe6\x96\x87 text\xef\xbc\x8c" // 中文 text，
                         "\xe4\xbd\xa0 \xe5\xa5\xbd  \n"               // 你 好
                         "   \r\n"
                         "e\xcc\x81t\xc3\xa9 \xf0\x9f\x87\xb9\xf0\x9f\x87\xbc " // étè 🇹🇼
                         "\xe2\x9d\xa4\xef\xb8\x8f\xf0\x9f\x98\x80x\t\xe3\x80\x80y\n" // ❤️😀x
                         "abc def  \n";

// Only LF line breaks, as most files on Linux have them.
const QByteArray lf_only = "\xe4\xb8\xad\xe6\x96\x87 text\xef\xbc\x8c\n" // 中文 text，
                           "\xe4\xbd\xa0\xe5\xa5\xbd\n";                 // 你好

// The options the man page names where it says that the command line gives
// Export's bytes: its words in that paragraph that are options with a value.
QStringList options_of_the_man_page() {
    QFile page(TOVREL_MAN_PAGE);
    if (!page.open(QIODevice::ReadOnly))
        return {"<no man page>"};
    // Lines joined, as the claim may break anywhere.
    const QString text = QString::fromUtf8(page.readAll()).replace('\n', ' ');
    const qsizetype claim = text.indexOf("byte for byte as");
    if (claim < 0)
        return {"<no claim>"};
    const qsizetype start = text.lastIndexOf(".PP", claim);
    const QString paragraph = text.mid(start, text.indexOf(".PP", claim) - start);
    QStringList options;
    static const QRegularExpression option(R"(\\-\\-[a-z\\-]+ [a-z]+)");
    for (const QRegularExpressionMatch& m : option.globalMatch(paragraph))
        options += m.captured().replace("\\-", "-").split(' ');
    return options;
}

} // namespace

class CliWindowIdentityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;

    // The window's way: the file's text into the box, a click, then an export.
    QByteArray throughTheWindow(const QByteArray& input, const char* button) {
        const textfile::DecodeResult decoded =
            textfile::decode_text(std::string_view(input.data(), input.size()), {});
        if (decoded.status != textfile::DecodeResult::Status::decoded)
            return "<not decoded>";
        Form1 form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return "<not shown>";
        form.findChild<QPlainTextEdit*>("Text1")->setPlainText(
            QString::fromStdU16String(decoded.text));
        QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
        QTest::mouseClick(form.findChild<QPushButton*>("Command6"), Qt::LeftButton);
        Form3* saveFile = form.findChild<Form3*>();
        if (!saveFile)
            return "<no Save File>";
        saveFile->findChild<QLineEdit*>("Text1")->setText("window.txt");
        QTest::mouseClick(saveFile->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        return contents("window.txt");
    }

    QByteArray onTheCommandLine(const char* command, const QStringList& options) {
        QProcess tovrel;
        tovrel.start(TOVREL_PROGRAM,
                     QStringList{command} + options + QStringList{"in.txt", "-o", "cli.txt"});
        if (!tovrel.waitForFinished(60000) || tovrel.exitCode() != 0)
            return "<failed: " + tovrel.readAllStandardError() + ">";
        return contents("cli.txt");
    }

private slots:
    void initTestCase() {
        // Both write in the locale's code page; the one that holds every
        // character of the text.
        qputenv("LC_ALL", "C.UTF-8");
        set_message_handler([](QWidget*, const Message& message) {
            qWarning() << "unexpected message:" << message.text;
            return 0;
        });
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
    }

    void write_input(const QByteArray& bytes) {
        QFile in("in.txt");
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(bytes);
    }

    void cleanup() {
        QDir::setCurrent(previousDir);
        dir.reset();
    }

    void sameBytes_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("Add Space") << QByteArray("add-space") << QByteArray("Command2") << mixed;
        QTest::newRow("Remove Space")
            << QByteArray("remove-space") << QByteArray("Command4") << mixed;
        QTest::newRow("Add Space, LF")
            << QByteArray("add-space") << QByteArray("Command2") << lf_only;
    }

    void sameBytes() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, input);
        write_input(input);
        const QStringList options = options_of_the_man_page();
        QVERIFY2(options.contains("--line-breaks"), qPrintable(options.join(' ')));
        const QByteArray window = throughTheWindow(input, button.constData());
        const QByteArray cli = onTheCommandLine(command.constData(), options);
        QCOMPARE(cli, window);
        // Not trivially equal: the transform did something.
        QVERIFY(window != input);
        // The options are needed: without them the line feeds stay.
        QVERIFY(onTheCommandLine(command.constData(), {}) != window);
    }
};

TOVREL_GUI_TEST_MAIN(CliWindowIdentityTest)
#include "cli_window_identity_test.moc"
