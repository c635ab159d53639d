#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class form4;
}

// "確定儲存": asks before an existing file is replaced.
class form4 : public QWidget {
    Q_OBJECT

public:
    using Write = std::function<bool()>;
    using Action = std::function<void()>;

    // write replaces the file the question was about and says whether it was
    // written; hideSaveFile then closes the errand.
    form4(Write write, Action hideSaveFile, QWidget* parent = nullptr);
    ~form4() override;

private:
    void Command1_Click();
    void Command2_Click();

    std::unique_ptr<Ui::form4> ui;
    Write write;
    Action hideSaveFile;
};
