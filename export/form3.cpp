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

#include <functional>
#include <utility>

namespace {

// Export writes into the current directory, which opening a file changes, in
// the code page File > Export Code Page holds, so the name box's tooltip
// names both afresh whenever it shows or is asked for. A screen reader gets
// them in the box's description, which would otherwise be the tooltip alone;
// it is in English, as the window's captions are in either language.
class FolderTip final : public QObject {
public:
    FolderTip(QObject* parent, std::function<ExportEncoding()> encoding)
        : QObject(parent), encoding(std::move(encoding)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip || event->type() == QEvent::Show) {
            auto* box = static_cast<QWidget*>(watched);
            const QString folder = QDir::toNativeSeparators(QDir::currentPath());
            const QString page = to_qstring(export_encoding_words(encoding()));
            box->setToolTip(QStringLiteral("%1\nCode page: %2").arg(folder, page));
            box->setAccessibleDescription(
                QStringLiteral("Save writes the file into %1, in the code page %2. A name "
                               "holding * / \\ | or \" cannot be saved.")
                    .arg(folder, page));
        }
        return false;
    }

private:
    std::function<ExportEncoding()> encoding;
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

Form3::Form3(TextSource mainText, Action showConfirmation, EncodingSource encoding, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Form3>()), mainText(std::move(mainText)),
      showConfirmation(std::move(showConfirmation)), encoding(std::move(encoding)) {
    ui->setupUi(this);

    connect(ui->Text1, &QLineEdit::textChanged, this, &Form3::Text1_Change);
    connect(ui->Command1, &QPushButton::clicked, this, &Form3::Command1_Click);
    connect(ui->Command2, &QPushButton::clicked, this, &Form3::Command2_Click);

    ui->Text1->installEventFilter(new FolderTip(ui->Text1, [this] { return exportEncoding(); }));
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

ExportEncoding Form3::exportEncoding() const {
    return encoding ? encoding() : ExportEncoding{};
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
    // The code page as it is now; the question below keeps to it.
    const ExportEncoding page = exportEncoding();
    std::u16string text;
    ExportResult result;
    {
        const BusyCursor busy;
        text = mainText();
        result = write_export_file(name, text, Unrepresentable::refuse, page);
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
        result = write_export_file(name, text, Unrepresentable::write_question_mark, page);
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
