#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class Form3;
}

// "Save File": takes the export name and writes the main text under it.
class Form3 : public QWidget {
    Q_OBJECT

public:
    using TextSource = std::function<std::u16string()>;
    using Action = std::function<void()>;

    // mainText gives the text to write at the moment of writing;
    // showConfirmation asks before an existing file is replaced.
    Form3(TextSource mainText, Action showConfirmation, QWidget* parent = nullptr);
    ~Form3() override;

    std::u16string exportName() const;

    // Writes the main text under the export name as it reads now. Asks first
    // when the code page cannot hold some characters and tells the user of a
    // failure; true only when the file was written.
    bool writeExportFile();

private:
    void Text1_Change();
    void Command1_Click();
    void Command2_Click();

    std::unique_ptr<Ui::Form3> ui;
    TextSource mainText;
    Action showConfirmation;
};
