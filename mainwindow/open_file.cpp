#include "open_file.h"

#include "decode.h"
#include "export_file.h"
#include "export_messages.h"
#include "qt_text.h"
#include "read_file.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressDialog>

#include <new>
#include <utility>

namespace {

FileDialogHandler& dialog_handler() {
    static FileDialogHandler current;
    return current;
}

std::chrono::milliseconds& progress_delay() {
    static std::chrono::milliseconds delay{500};
    return delay;
}

QString file_dialog(QWidget* parent) {
    // Starts where Export writes, which is where the last file came from.
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), QDir::currentPath(),
                                        QStringLiteral("Text files (*.txt);;All files (*)"));
}

// Reading fills the first half of the bar, decoding the second.
constexpr int steps = 1000;

OpenedText failed(QString error) {
    return {OpenedText::Status::failed, {}, std::move(error)};
}

} // namespace

QString ask_file_to_open(QWidget* parent) {
    return dialog_handler() ? dialog_handler()(parent) : file_dialog(parent);
}

FileDialogHandler set_file_dialog_handler(FileDialogHandler handler) {
    FileDialogHandler previous = std::move(dialog_handler());
    dialog_handler() = std::move(handler);
    return previous;
}

std::chrono::milliseconds set_progress_delay(std::chrono::milliseconds delay) {
    return std::exchange(progress_delay(), delay);
}

namespace {

OpenedText read_and_decode(const QString& path, const QString& name, QProgressDialog& progress) {
    int base = 0;
    const textfile::Progress tell = [&](std::uint64_t done, std::uint64_t total) {
        progress.setValue(base + static_cast<int>(total ? done * (steps / 2) / total : 0));
        return !progress.wasCanceled();
    };

    textfile::ReadResult file = textfile::read_file(QFile::encodeName(path).toStdString(), tell);
    if (file.status == textfile::ReadResult::Status::cancelled)
        return {OpenedText::Status::cancelled, {}, {}};
    if (file.status != textfile::ReadResult::Status::read)
        return failed(QFile::decodeName(QByteArray::fromStdString(file.error)));

    base = steps / 2;
    textfile::DecodeOptions options;
    options.fallback = locale_code_page();
    // Bytes that are not UTF-8 need not be tried as UTF-8 twice.
    if (textfile::same_encoding(options.fallback, "UTF-8"))
        options.fallback.clear();
    const textfile::DecodeResult decoded = textfile::decode_text(file.bytes, options, tell);
    file.bytes = std::string();
    switch (decoded.status) {
    case textfile::DecodeResult::Status::decoded:
        return {OpenedText::Status::opened, to_qstring(decoded.text), {}};
    case textfile::DecodeResult::Status::cancelled:
        return {OpenedText::Status::cancelled, {}, {}};
    case textfile::DecodeResult::Status::invalid:
    case textfile::DecodeResult::Status::unsupported:
        break;
    }
    // The code page as people know it: "ASCII", not "ANSI_X3.4-1968".
    textfile::DecodeResult shown;
    shown.status = decoded.status;
    shown.encoding =
        decoded.status == textfile::DecodeResult::Status::invalid
            ? to_qstring(code_page_words(decoded.encoding, Language::english)).toStdString()
            : decoded.encoding;
    shown.bad_offset = decoded.bad_offset;
    shown.bad_line = decoded.bad_line;
    return failed(
        QString::fromStdString(textfile::decode_error_message(name.toStdString(), shown)));
}

} // namespace

OpenedText read_text_file(QWidget* parent, const QString& path) {
    const QString name = QDir::toNativeSeparators(path);
    QProgressDialog progress(QStringLiteral("Opening %1…").arg(name), QStringLiteral("Cancel"), 0,
                             steps, parent);
    progress.setWindowTitle(QStringLiteral("Open"));
    // Nothing else may change the text or the current directory meanwhile.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(static_cast<int>(progress_delay().count()));
    progress.setValue(0);
    try {
        return read_and_decode(path, name, progress);
    } catch (const std::bad_alloc&) {
        // A file larger than the memory there is: everything read so far is
        // freed again on the way here.
        return failed(QStringLiteral("%1 is too large to open: there is not enough memory for "
                                     "its text.")
                          .arg(name));
    }
}
