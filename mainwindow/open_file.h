#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

class QWidget;

// The file dialog of File > Open…, through one seam so that tests can answer
// it without a person. Returns the chosen file's path, empty when the user
// cancelled.
QString ask_file_to_open(QWidget* parent);

// The file types the dialog offers, in its order, as it names them.
QStringList open_file_filters();

using FileDialogHandler = std::function<QString(QWidget* parent)>;

// Puts a handler in the file dialog's place and returns the one it replaces;
// an empty handler brings the dialog back.
FileDialogHandler set_file_dialog_handler(FileDialogHandler handler);

struct OpenedText {
    enum class Status { opened, cancelled, failed };
    Status status = Status::opened;
    QString text;  // when opened, with the file's own line breaks
    QString error; // when failed: one sentence that names the file and the reason
    // When opened, the encoding it was read in ("UTF-8", "BIG5", ...) and
    // whether a byte-order mark opened it.
    std::string encoding;
    bool byte_order_mark = false;
    // When failed: the bytes were read but are no text in the encoding
    // tried, so another encoding may still read them.
    bool undecodable = false;
};

// Reads and decodes a text file the way the command line reads its input:
// UTF-8 or UTF-16 by a byte-order mark, otherwise UTF-8, otherwise the
// locale's code page; or in the encoding named, any iconv knows. While that
// takes long a progress dialog over `parent` offers Cancel.
OpenedText read_text_file(QWidget* parent, const QString& path, const std::string& encoding = {});

// How long reading may take before the progress dialog shows; returns the
// delay it replaces. Tests set it to zero to reach Cancel with a small file.
std::chrono::milliseconds set_progress_delay(std::chrono::milliseconds delay);
