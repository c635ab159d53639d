// The main window's Join: a command of the menu bar, one undoable step, its
// caption in the captions' language.

#include "form1_fixture.h"
#include "gui_test_main.h"
#include "qt_text.h"

#include <QMenuBar>
#include <QSignalSpy>

class JoinWindowTest : public QObject, Form1Fixture {
    Q_OBJECT

    QString mainText() { return to_qstring(form->mainText()); }

private slots:
    void init() { QVERIFY(showForm1()); }
    void cleanup() { form.reset(); }

    void joinsAsOneStep_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("joined");
        QTest::newRow("Chinese") << "北 京 是 中 华 人 民 共 和 国 的 首 都"
                                 << "北京是中华人民共和国的首都";
        QTest::newRow("with Latin") << "我 今 天 去 Taipei 101 看 看 。"
                                    << "我今天去 Taipei 101 看看。";
        QTest::newRow("brackets") << "「 Hello 」"
                                  << "「Hello」";
        QTest::newRow("lines stay lines") << "北 京\r\n是 中"
                                          << "北京\r\n是中";
    }
    void joinsAsOneStep() {
        QFETCH(QString, typed);
        QFETCH(QString, joined);
        text()->insertPlainText(QString(typed).replace("\r\n", "\n"));
        QCOMPARE(mainText(), typed);
        action("Join")->trigger();
        QCOMPARE(mainText(), joined);
        QVERIFY(button("Command6")->isEnabled());
        // One Ctrl+Z takes the whole join back, and redo gives it again.
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(mainText(), typed);
        QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(mainText(), joined);
    }

    // A text join leaves as it is gives undo nothing to take back.
    void unchangedTextIsNoEdit() {
        for (const QString& s : {QString("한국어 문장"), QString("hello world"), QString()}) {
            form = std::make_unique<Form1>();
            text()->setPlainText(s);
            text()->document()->clearUndoRedoStacks();
            QSignalSpy changed(text(), &QPlainTextEdit::textChanged);
            action("Join")->trigger();
            QCOMPARE(mainText(), s);
            QCOMPARE(changed.count(), 0);
            QVERIFY(!text()->document()->isUndoAvailable());
        }
    }

    void altJ() {
        QSignalSpy joined(action("Join"), &QAction::triggered);
        text()->insertPlainText("中 文");
        QTest::keyClick(text(), Qt::Key_J, Qt::AltModifier);
        QCOMPARE(joined.count(), 1);
        QCOMPARE(mainText(), QString("中文"));
    }

    // The command sits in the menu bar between File and About; the button
    // row stays as it was.
    void placeAndCaption() {
        const QList<QAction*> bar = form->menuBar()->actions();
        QCOMPARE(bar.indexOf(action("Join")), 1);
        QVERIFY(!action("Join")->menu());
        QCOMPARE(form->findChildren<QPushButton*>().size(), 6);
        QCOMPARE(action("Join")->text(), QString("Join"));
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(action("Join")->text(), QString("合併"));
        QCOMPARE(action("About")->text(), QString("About"));
        QTest::mouseClick(button("Command5"), Qt::LeftButton);
        QCOMPARE(action("Join")->text(), QString("Join"));
    }
};

TOVREL_GUI_TEST_MAIN(JoinWindowTest)
#include "join_window_test.moc"
