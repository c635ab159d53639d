#pragma once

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
    void closeEvent(QCloseEvent* event) override;

private:
    void Text1_Change();
    void Command1_Click();
    void Command2_Click();
    void Command4_Click();

    std::unique_ptr<Ui::Form1> ui;
};
