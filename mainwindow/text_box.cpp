#include "text_box.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Above this size only the latest programmatic replace stays undoable: each
// one keeps the whole previous text in the document's history, and twenty
// clicks on a text of millions of characters must not hold twenty copies.
constexpr int large_text = 1 << 20;

} // namespace

std::u16string text_of(const QPlainTextEdit& box) {
    // toRawText, unlike toPlainText, leaves non-breaking spaces as they are;
    // blocks are separated by U+2029.
    const QString raw = box.document()->toRawText();
    std::u16string out;
    out.reserve(static_cast<std::size_t>(raw.size()) + raw.count(QChar::ParagraphSeparator));
    for (QChar c : raw) {
        if (c == QChar::ParagraphSeparator) {
            out.push_back(u'\r');
            out.push_back(u'\n');
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

void replace_text(QPlainTextEdit& box, std::u16string_view text) {
    QTextDocument* doc = box.document();
    if (doc->characterCount() > large_text || static_cast<qsizetype>(text.size()) > large_text)
        doc->clearUndoRedoStacks();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    // QTextCursor::insertText turns CR LF, a lone CR and a lone LF each into
    // one block break.
    cursor.insertText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    cursor.endEditBlock();
}
