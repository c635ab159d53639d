#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class Dialog1;
}

// Asks before the program ends. A plain window rather than a dialog, so that
// Enter and Escape press neither button.
class Dialog1 : public QWidget {
    Q_OBJECT

public:
    explicit Dialog1(QWidget* parent = nullptr);
    ~Dialog1() override;

private:
    void OKButton_Click();
    void CancelButton_Click();

    std::unique_ptr<Ui::Dialog1> ui;
};
