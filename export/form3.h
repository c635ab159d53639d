#pragma once

#include "asked_file.h"
#include "export_messages.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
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
    using EncodingSource = std::function<ExportEncoding()>;

    // mainText gives the text to write at the moment of writing;
    // showConfirmation asks before an existing file is replaced; encoding
    // gives the code page to write in at that moment (none: the locale's).
    // Its messages are in the language of the translation installed.
    Form3(TextSource mainText, Action showConfirmation, EncodingSource encoding = {},
          QWidget* parent = nullptr);
    ~Form3() override;

    std::u16string exportName() const;

    // Writes the main text under the export name as it reads now. Asks first
    // when the code page cannot hold some characters and tells the user of a
    // failure; true only when the file was written.
    bool writeExportFile();

    // The answer "replace it" to the question about an existing file: writes
    // only when the name, the folder and the file are still the ones the
    // question was about, so that no other file is replaced unasked.
    bool replaceAskedFile();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Text1_Change();
    void Command1_Click();
    void Command2_Click();

    // The file name as a message shows it: whole, or shortened in the
    // middle so that it fits the box.
    std::u16string shownName(std::u16string_view name) const;

    ExportEncoding exportEncoding() const;

    std::unique_ptr<Ui::Form3> ui;
    TextSource mainText;
    Action showConfirmation;
    EncodingSource encoding;
    std::optional<AskedFile> asked;
    bool shownBefore = false;
};
