#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class Form2;
}

// The About window: the program's name, version and publisher.
class Form2 : public QWidget {
    Q_OBJECT

public:
    explicit Form2(QWidget* parent = nullptr);
    ~Form2() override;

private:
    void Command1_Click();

    std::unique_ptr<Ui::Form2> ui;
};
