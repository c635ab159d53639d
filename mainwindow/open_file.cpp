#include "open_file.h"

#include "decode.h"
#include "export_file.h"
#include "export_messages.h"
#include "qt_text.h"
#include "read_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressDialog>

#include <algorithm>
#include <new>

#include <string.h>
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

// The context of this file's sentences in the translation.
struct OpenFile {
    Q_DECLARE_TR_FUNCTIONS(OpenFile)
};

// The folder and the file type last chosen in the dialog, for the rest of
// the session, whether a file was opened or not. The type by its place in the
// list, as its name changes with the language.
struct DialogMemory {
    QString folder;
    qsizetype filter = 0;
};

DialogMemory& dialog_memory() {
    static DialogMemory memory;
    return memory;
}

QString file_dialog(QWidget* parent) {
    DialogMemory& memory = dialog_memory();
    const QStringList filters = open_file_filters();
    QFileDialog dialog(parent, OpenFile::tr("Open"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.value(memory.filter, filters.front()));
    // At first where Export writes, which is where the last file came from.
    dialog.setDirectory(memory.folder.isEmpty() ? QDir::currentPath() : memory.folder);
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    memory.folder = dialog.directory().absolutePath();
    memory.filter = std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()));
    return chosen ? dialog.selectedFiles().front() : QString();
}

// Reading fills the first half of the bar, decoding the second.
constexpr int steps = 1000;

// The system's reason in the words of the translation installed, where it
// has them; any other in the system's English.
QString system_reason(int error) {
    const char* text = strerrordesc_np(error);
    return text ? QCoreApplication::translate(export_messages_context, text)
                : QString::fromStdString(textfile::system_reason(error));
}

OpenedText failed(QString error) {
    OpenedText result;
    result.status = OpenedText::Status::failed;
    result.error = std::move(error);
    return result;
}

OpenedText cancelled() {
    OpenedText result;
    result.status = OpenedText::Status::cancelled;
    return result;
}

} // namespace

QStringList open_file_filters() {
    // Plain text, subtitles, lyrics, notes, tables and logs: what people
    // space or unspace.
    return {OpenFile::tr("Text files (%1)")
                .arg(QStringLiteral("*.txt *.srt *.ass *.ssa *.vtt *.lrc *.md *.csv *.tsv *.log")),
            OpenFile::tr("All files (*)")};
}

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

OpenedText read_and_decode(const QString& path, const QString& name, const std::string& encoding,
                           QProgressDialog& progress) {
    int base = 0;
    const textfile::Progress tell = [&](std::uint64_t done, std::uint64_t total) {
        progress.setValue(base + static_cast<int>(total ? done * (steps / 2) / total : 0));
        return !progress.wasCanceled();
    };

    using Read = textfile::ReadResult::Status;
    textfile::ReadResult file = textfile::read_file(QFile::encodeName(path).toStdString(), tell);
    switch (file.status) {
    case Read::read:
        break;
    case Read::cancelled:
        return cancelled();
    case Read::missing:
        return failed(OpenFile::tr("%1 does not exist.").arg(name));
    case Read::directory:
        return failed(OpenFile::tr("%1 is a folder, not a file.").arg(name));
    case Read::not_regular:
        return failed(OpenFile::tr("%1 is not a regular file but a device, a pipe or a socket, "
                                   "which Open does not read.")
                          .arg(name));
    case Read::unreadable:
        return failed(
            OpenFile::tr("Cannot read %1: %2.").arg(name, system_reason(file.system_error)));
    }

    base = steps / 2;
    textfile::DecodeOptions options;
    options.encoding = encoding;
    if (encoding.empty())
        options.fallback = locale_code_page();
    // Bytes that are not UTF-8 need not be tried as UTF-8 twice.
    if (textfile::same_encoding(options.fallback, "UTF-8"))
        options.fallback.clear();
    const textfile::DecodeResult decoded = textfile::decode_text(file.bytes, options, tell);
    file.bytes = std::string();
    switch (decoded.status) {
    case textfile::DecodeResult::Status::decoded:
        return {OpenedText::Status::opened, to_qstring(decoded.text), {},
                decoded.encoding,           decoded.byte_order_mark,  false};
    case textfile::DecodeResult::Status::cancelled:
        return cancelled();
    case textfile::DecodeResult::Status::invalid:
        break;
    case textfile::DecodeResult::Status::unsupported:
        return failed(OpenFile::tr("%1 cannot be read as %2: no such encoding is known.")
                          .arg(name, QString::fromStdString(decoded.encoding)));
    }
    // The code page as people know it: "ASCII", not "ANSI_X3.4-1968".
    const std::u16string page = code_page_words(decoded.encoding, [](const char* english) {
        return to_u16(QCoreApplication::translate(export_messages_context, english));
    });
    const QString where =
        OpenFile::tr("%1 is not valid %2: byte %3 (line %4) is not part of a character.")
            .arg(name, to_qstring(page))
            .arg(decoded.bad_offset)
            .arg(decoded.bad_line);
    const auto then = [](const QString& first, const QString& second) {
        return OpenFile::tr("%1 %2", "one sentence after another").arg(first, second);
    };
    QString said = where;
    if (decoded.not_text)
        said = OpenFile::tr("%1 is not a text file: it holds NUL bytes (the first is byte %2, "
                            "line %3).")
                   .arg(name)
                   .arg(decoded.bad_offset)
                   .arg(decoded.bad_line);
    if (!decoded.likely.empty()) {
        // The detector could not tell: the user picks among these in Reopen.
        QStringList likely;
        for (const std::string& name : decoded.likely)
            likely << QString::fromStdString(name);
        said = then(said, OpenFile::tr("It may be %1.")
                              .arg(likely.join(OpenFile::tr(", ", "between encodings"))));
    }
    OpenedText refused = failed(
        then(said, OpenFile::tr("File > Reopen with Encoding reads it in another encoding.")));
    refused.undecodable = true;
    return refused;
}

} // namespace

OpenedText read_text_file(QWidget* parent, const QString& path, const std::string& encoding) {
    const QString name = QDir::toNativeSeparators(path);
    QProgressDialog progress(OpenFile::tr("Opening %1…").arg(name), OpenFile::tr("Cancel"), 0,
                             steps, parent);
    progress.setWindowTitle(OpenFile::tr("Open"));
    // Nothing else may change the text or the current directory meanwhile.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(static_cast<int>(progress_delay().count()));
    progress.setValue(0);
    try {
        return read_and_decode(path, name, encoding, progress);
    } catch (const std::bad_alloc&) {
        // A file larger than the memory there is: everything read so far is
        // freed again on the way here.
        return failed(
            OpenFile::tr("%1 is too large to open: there is not enough memory for its text.")
                .arg(name));
    }
}
