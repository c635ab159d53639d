#include "form3.h"
#include "ui_form3.h"

#include "export_file.h"
#include "export_name.h"
#include "message_box.h"
#include "qt_text.h"

#include <QDir>
#include <QEvent>

namespace {

// Export writes into the current directory, which opening a file changes, so
// the name box's tooltip names it afresh whenever it shows or is asked for.
class FolderTip final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip || event->type() == QEvent::Show)
            static_cast<QWidget*>(watched)->setToolTip(
                QDir::toNativeSeparators(QDir::currentPath()));
        return false;
    }
};

} // namespace

Form3::Form3(TextSource mainText, Action showConfirmation, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Form3>()), mainText(std::move(mainText)),
      showConfirmation(std::move(showConfirmation)) {
    ui->setupUi(this);

    connect(ui->Text1, &QLineEdit::textChanged, this, &Form3::Text1_Change);
    connect(ui->Command1, &QPushButton::clicked, this, &Form3::Command1_Click);
    connect(ui->Command2, &QPushButton::clicked, this, &Form3::Command2_Click);

    ui->Text1->installEventFilter(new FolderTip(ui->Text1));
    ui->Text1->setFocus();
}

Form3::~Form3() = default;

std::u16string Form3::exportName() const {
    return to_u16(ui->Text1->text());
}

bool Form3::writeExportFile() {
    // The name may come from a Save File that was never shown, still holding
    // its design name "*.txt".
    const std::u16string name = exportName();
    if (!export_name_ok(name))
        return false;
    const std::u16string text = mainText();
    ExportResult result = write_export_file(name, text);
    if (result.status == ExportResult::Status::unwritable) {
        const Message question{
            Message::Kind::question,
            windowTitle(),
            to_qstring(unwritable_message(result.unwritable)) +
                "\n\nWrite each of them as \"?\", or go back with nothing written?",
            {"Write as \"?\"", "Back"}};
        if (show_message(this, question) != 0)
            return false;
        result = write_export_file(name, text, Unrepresentable::write_question_mark);
    }
    if (result.status != ExportResult::Status::written) {
        show_message(this,
                     {Message::Kind::warning, windowTitle(), to_qstring(result.error), {"OK"}});
        return false;
    }
    return true;
}

void Form3::Text1_Change() {
    ui->Command1->setEnabled(export_name_ok(exportName()));
}

void Form3::Command1_Click() {
    if (export_file_exists(exportName())) {
        showConfirmation();
        return;
    }
    if (writeExportFile())
        hide();
}

void Form3::Command2_Click() {
    hide();
}
