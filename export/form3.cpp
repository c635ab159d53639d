#include "form3.h"
#include "ui_form3.h"

#include "asked_file.h"
#include "busy_cursor.h"
#include "export_file.h"
#include "export_name.h"
#include "message_box.h"
#include "qt_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>

namespace {

// Export writes into the current directory, which opening a file changes, so
// the name box's tooltip names it afresh whenever it shows or is asked for.
// A screen reader gets the folder in the box's description, which would
// otherwise be the tooltip alone; it is in English, as the window's captions
// are in either language.
class FolderTip final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip || event->type() == QEvent::Show) {
            auto* box = static_cast<QWidget*>(watched);
            const QString folder = QDir::toNativeSeparators(QDir::currentPath());
            box->setToolTip(folder);
            box->setAccessibleDescription(
                QStringLiteral("Save writes the file into %1. A name holding * / \\ | or \" "
                               "cannot be saved.")
                    .arg(folder));
        }
        return false;
    }
};

// The writer's sentences in the language of the translation installed, which
// follows the main window's captions.
std::u16string translate_message(const char* english) {
    return to_u16(QCoreApplication::translate(export_messages_context, english));
}

// The window's sentences under a context of their own: the captions of its
// form, which are never translated, keep the window's name as theirs.
struct SaveFileMessages {
    Q_DECLARE_TR_FUNCTIONS(SaveFileMessages)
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

void Form3::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A fresh Save File holds its pattern "*.txt": selected, the first key
    // typed replaces it instead of adding to it.
    if (!shownBefore)
        ui->Text1->selectAll();
    shownBefore = true;
}

std::u16string Form3::shownName(std::u16string_view name) const {
    const QFontMetrics metrics(font());
    return to_u16(metrics.elidedText(to_qstring(name), Qt::ElideMiddle,
                                     metrics.horizontalAdvance(QString(40, u'x'))));
}

bool Form3::writeExportFile() {
    // The name may come from a Save File that was never shown, still holding
    // its design name "*.txt".
    const std::u16string name = exportName();
    if (!export_name_ok(name))
        return false;
    std::u16string text;
    ExportResult result;
    {
        const BusyCursor busy;
        text = mainText();
        result = write_export_file(name, text);
    }
    if (result.status == ExportResult::Status::unwritable) {
        const Message question{
            Message::Kind::question,
            windowTitle(),
            SaveFileMessages::tr(
                "%1\n\nWrite each of them as \"?\", or go back with nothing written?")
                .arg(to_qstring(unwritable_message(result.unwritable, translate_message))),
            {SaveFileMessages::tr("Write as \"?\""), SaveFileMessages::tr("Back")}};
        if (show_message(this, question) != 0)
            return false;
        const BusyCursor busy;
        result = write_export_file(name, text, Unrepresentable::write_question_mark);
    }
    if (result.status != ExportResult::Status::written) {
        const QString why =
            to_qstring(failure_message(result, shownName(result.name), translate_message));
        show_message(this,
                     {Message::Kind::warning, windowTitle(), why, {SaveFileMessages::tr("OK")}});
        return false;
    }
    asked.reset();
    return true;
}

bool Form3::replaceAskedFile() {
    // Export writes into the current directory, the folder the tooltip
    // names; opening a file since the question moved it, and the file of
    // that name there is not the one the question was about.
    if (!asked || asked->name != exportName() || !still_the_asked_file(locale_code_page(), *asked))
        return false;
    return writeExportFile();
}

void Form3::Text1_Change() {
    ui->Command1->setEnabled(export_name_ok(exportName()));
}

void Form3::Command1_Click() {
    const std::u16string name = exportName();
    if (export_file_exists(name)) {
        asked = ask_about(locale_code_page(), name);
        if (asked) {
            showConfirmation();
            return;
        }
    }
    if (writeExportFile())
        hide();
}

void Form3::Command2_Click() {
    hide();
}
