#pragma once

#include "dialog1.h"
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void applyResizeRule();
    void Text1_Change();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Export_Click();
    void Exit_Click();
    void About_Click();
    Form3* makeForm3();
    form4* makeForm4();

    std::unique_ptr<Ui::Form1> ui;
    WindowSlot<Form2> form2Slot;
    WindowSlot<Dialog1> dialog1Slot;
    WindowSlot<Form3> form3Slot;
    WindowSlot<form4> form4Slot;
};
