#pragma once

#include "dialog1.h"
#include "encoding_menus.h"
#include "form2.h"
#include "form3.h"
#include "form4.h"
#include "window_slot.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <string_view>

namespace Ui {
class Form1;
}

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The text being worked on, with CR LF line breaks.
    std::u16string mainText() const;

    // Puts the text of a file in the box, as one step undo takes back, and
    // makes the file's folder the one Export writes into. A file that cannot
    // be read or decoded is refused with a message and changes nothing.
    void openFile(const QString& path);
    // The same in the encoding named, any iconv knows, as File > Reopen with
    // Encoding does; empty: found as Open finds it.
    void openFile(const QString& path, const std::string& encoding);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void applyResizeRule();
    void describeControls();
    void Text1_Change();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Open_Click();
    void Export_Click();
    void Exit_Click();
    void Join_Click();
    void About_Click();
    bool fileDrop(QEvent* event);
    Form3* makeForm3();
    form4* makeForm4();

    std::unique_ptr<Ui::Form1> ui;
    WindowSlot<Form2> form2Slot;
    WindowSlot<Dialog1> dialog1Slot;
    WindowSlot<Form3> form3Slot;
    WindowSlot<form4> form4Slot;
    EncodingMenus* encodingMenus;
};
