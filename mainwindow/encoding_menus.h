#pragma once

#include "export_file.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

// File > Reopen with Encoding and File > Export Code Page. The first reads
// the file the text came from again in an encoding the user names; the
// second holds the code page Export writes in, for the rest of the session.
// Their items keep one caption in either language, as the other menus do.
class EncodingMenus final : public QObject {
    Q_OBJECT

public:
    using Reopen = std::function<void(const QString& path, const std::string& encoding)>;

    // Fills the two (empty) submenus; reopen is called with the file and the
    // encoding the user chose for it.
    EncodingMenus(QMenu* reopenMenu, QMenu* exportMenu, QWidget* window, Reopen reopen);

    // The text now in the box came from the file, read in `encoding`. Reopen
    // offers the file, that encoding marked; its code page becomes the one
    // Export writes in, the locale's item for the locale's own, until the user
    // picks another or opens the next file. A text of ASCII alone, with no
    // byte-order mark, says nothing of its code page and changes none.
    void opened(const QString& path, const std::string& encoding, bool byteOrderMark, bool ascii);
    // The file's bytes are no text in the encoding tried: Reopen offers the
    // file, so that the user can name its encoding, none marked.
    void refused(const QString& path);

    ExportEncoding exportEncoding() const;

    // Every encoding name iconv knows, as `iconv --list` gives them, read
    // once: glibc has no call that lists them.
    static QStringList iconvEncodings();

private:
    struct ExportItem {
        QAction* action;
        ExportEncoding encoding;
    };

    void markReopen();
    void chooseOther();
    QAction* addExportItem(const QString& caption, const ExportEncoding& encoding,
                           QAction* before = nullptr);

    QMenu* reopenMenu;
    QMenu* exportMenu;
    QWidget* window;
    Reopen reopen;
    QActionGroup* reopenGroup;
    QActionGroup* exportGroup;
    // Marks an encoding that is in none of the items but More…'s list.
    QAction* otherEncoding;
    QAction* more;
    // The opened file's code page when it is none of the items, offered first.
    QAction* fileCodePage = nullptr;
    std::vector<ExportItem> exportItems;
    QString path;         // the file Reopen reads
    std::string encoding; // the one it was read in; empty when it was refused
};
