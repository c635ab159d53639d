#include "encoding_menus.h"

#include "decode.h"
#include "export_messages.h"
#include "qt_text.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QInputDialog>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

struct ReopenItem {
    const char* caption;
    const char* encoding; // as iconv names it
};

// The encodings Chinese, Japanese and Korean text files come in, and the two
// UTF-16 orders a file without a byte-order mark may have; the locale's
// follows when it is none of them.
constexpr ReopenItem reopen_items[] = {
    {"UTF-8", "UTF-8"},         {"UTF-16 LE", "UTF-16LE"},    {"UTF-16 BE", "UTF-16BE"},
    {"Big5", "BIG5"},           {"Big5-HKSCS", "BIG5-HKSCS"}, {"GB18030", "GB18030"},
    {"Shift_JIS", "SHIFT_JIS"}, {"EUC-JP", "EUC-JP"},         {"EUC-KR", "EUC-KR"},
};

struct ExportChoice {
    const char* caption;
    const char* code_page;
    bool byte_order_mark;
};

// After the locale's, which stays the default.
constexpr ExportChoice export_choices[] = {
    {"Big5", "BIG5", false},
    {"Big5-HKSCS", "BIG5-HKSCS", false},
    {"GB18030", "GB18030", false},
    {"GBK", "GBK", false},
    {"Shift_JIS", "SHIFT_JIS", false},
    {"EUC-KR", "EUC-KR", false},
    {"UTF-8", "UTF-8", false},
    {"UTF-8 with a byte-order mark", "UTF-8", true},
    {"UTF-16 LE with a byte-order mark", "UTF-16LE", true},
};

// The locale's code page as messages name it; the C locale's plainly
// "ASCII", which Save File's tooltip explains.
QString locale_words() {
    const std::string page = locale_code_page();
    return to_qstring(
        code_page_words(textfile::same_encoding(page, "ANSI_X3.4-1968") ? "ASCII" : page));
}

bool in_reopen_items(const std::string& encoding) {
    return std::any_of(
        std::begin(reopen_items), std::end(reopen_items),
        [&](const ReopenItem& item) { return textfile::same_encoding(item.encoding, encoding); });
}

} // namespace

EncodingMenus::EncodingMenus(QMenu* reopenMenu, QMenu* exportMenu, QWidget* window, Reopen reopen)
    : QObject(window), reopenMenu(reopenMenu), exportMenu(exportMenu), window(window),
      reopen(std::move(reopen)), reopenGroup(new QActionGroup(this)),
      exportGroup(new QActionGroup(this)) {
    const auto addReopen = [this](const QString& caption, const std::string& name) {
        QAction* action = this->reopenMenu->addAction(caption);
        action->setCheckable(true);
        action->setData(QString::fromStdString(name));
        reopenGroup->addAction(action);
        return action;
    };
    for (const ReopenItem& item : reopen_items)
        addReopen(QString::fromLatin1(item.caption), item.encoding);
    const std::string locale = locale_code_page();
    if (!in_reopen_items(locale))
        addReopen(QStringLiteral("Locale (%1)").arg(locale_words()), locale);
    otherEncoding = addReopen(QString(), {});
    otherEncoding->setVisible(false);
    reopenMenu->addSeparator();
    more = reopenMenu->addAction(QStringLiteral("More…"));
    connect(reopenGroup, &QActionGroup::triggered, this, [this](QAction* action) {
        this->reopen(path, action->data().toString().toStdString());
        // A refusal keeps the text, and the encoding it is in stays marked.
        markReopen();
    });
    connect(more, &QAction::triggered, this, &EncodingMenus::chooseOther);

    addExportItem(QStringLiteral("Locale (%1)").arg(locale_words()), {})->setChecked(true);
    for (const ExportChoice& choice : export_choices)
        addExportItem(QString::fromLatin1(choice.caption),
                      {choice.code_page, choice.byte_order_mark});
}

QAction* EncodingMenus::addExportItem(const QString& caption, const ExportEncoding& encoding,
                                      QAction* before) {
    auto* action = new QAction(caption, exportMenu);
    action->setCheckable(true);
    exportMenu->insertAction(before, action);
    exportGroup->addAction(action);
    exportItems.push_back({action, encoding});
    return action;
}

ExportEncoding EncodingMenus::exportEncoding() const {
    for (const ExportItem& item : exportItems)
        if (item.action->isChecked())
            return item.encoding;
    return {};
}

void EncodingMenus::opened(const QString& file, const std::string& used, bool byteOrderMark,
                           bool ascii) {
    path = file;
    encoding = used;
    reopenMenu->setEnabled(true);
    markReopen();

    if (ascii && !byteOrderMark)
        return;
    // The locale's own code page is its item's, whatever an earlier file
    // chose: Export must not go on writing that file's code page.
    if (textfile::same_encoding(used, locale_code_page()) && !byteOrderMark) {
        exportItems.front().action->setChecked(true);
        return;
    }
    // The first item is the locale's, which an encoding named is not.
    for (auto item = exportItems.begin() + 1; item != exportItems.end(); ++item) {
        if (item->action != fileCodePage &&
            textfile::same_encoding(item->encoding.code_page, used) &&
            item->encoding.byte_order_mark == byteOrderMark) {
            item->action->setChecked(true);
            return;
        }
    }
    // None of the items: the file's own code page is offered first.
    const ExportEncoding page{used, byteOrderMark};
    const QString caption = to_qstring(export_encoding_words(page));
    if (!fileCodePage) {
        fileCodePage = addExportItem(caption, page, exportMenu->actions().value(0));
    } else {
        fileCodePage->setText(caption);
        for (ExportItem& item : exportItems)
            if (item.action == fileCodePage)
                item.encoding = page;
    }
    fileCodePage->setChecked(true);
}

void EncodingMenus::refused(const QString& file) {
    path = file;
    encoding.clear();
    reopenMenu->setEnabled(true);
    markReopen();
}

void EncodingMenus::markReopen() {
    QAction* marked = nullptr;
    for (QAction* action : reopenGroup->actions())
        if (action != otherEncoding && !encoding.empty() &&
            textfile::same_encoding(action->data().toString().toStdString(), encoding))
            marked = action;
    // An encoding from More…'s list is marked by an item of its own.
    otherEncoding->setVisible(!encoding.empty() && !marked);
    if (!encoding.empty() && !marked) {
        otherEncoding->setText(to_qstring(code_page_words(encoding)));
        otherEncoding->setData(QString::fromStdString(encoding));
        marked = otherEncoding;
    }
    if (marked) {
        marked->setChecked(true);
    } else if (QAction* checked = reopenGroup->checkedAction()) {
        // A refused file is in none of them.
        reopenGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
        checked->setChecked(false);
        reopenGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
}

QStringList EncodingMenus::iconvEncodings() {
    static const QStringList names = [] {
        QStringList found;
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("--list")});
        if (!iconv.waitForFinished(5000) || iconv.exitStatus() != QProcess::NormalExit ||
            iconv.exitCode() != 0) {
            iconv.kill();
            iconv.waitForFinished(1000);
            return found;
        }
        // One name a line when not on a terminal, aliases joined by commas,
        // each ending in "//".
        const QString listed = QString::fromLatin1(iconv.readAllStandardOutput());
        for (QString name :
             listed.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
            while (name.endsWith(u'/'))
                name.chop(1);
            if (!name.isEmpty() && !in_reopen_items(name.toStdString()))
                found << name;
        }
        found.removeDuplicates();
        found.sort(Qt::CaseInsensitive);
        return found;
    }();
    return names;
}

// Every other encoding iconv knows, in a list too long for a menu: chosen in
// a box that also takes a name typed in.
void EncodingMenus::chooseOther() {
    QInputDialog dialog(window);
    dialog.setWindowTitle(tr("Reopen with Encoding"));
    dialog.setLabelText(tr("Read %1 in the encoding:").arg(QDir::toNativeSeparators(path)));
    dialog.setComboBoxItems(iconvEncodings());
    dialog.setComboBoxEditable(true);
    dialog.setTextValue(QString::fromStdString(encoding));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString chosen = dialog.textValue().trimmed();
    if (chosen.isEmpty())
        return;
    reopen(path, chosen.toStdString());
    markReopen();
}
