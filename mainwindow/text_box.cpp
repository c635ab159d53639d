#include "text_box.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Above this size only the latest programmatic replace stays undoable: each
// one keeps the whole previous text in the document's history, and twenty
// clicks on a text of millions of characters must not hold twenty copies.
constexpr int large_text = 1 << 20;

std::u16string_view view_of(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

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

void replace_text(QPlainTextEdit& box, const QString& text) {
    QTextDocument* doc = box.document();
    if (doc->characterCount() > large_text || text.size() > large_text) {
        // Clearing the undo stacks alone frees nothing: the document keeps
        // every removed piece of text in its buffer until undo is switched
        // off, which is what compacts the buffer.
        doc->setUndoRedoEnabled(false);
        doc->setUndoRedoEnabled(true);
    }
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    // QTextCursor::insertText turns CR LF, a lone CR, a lone LF and U+2029
    // each into one block break.
    cursor.insertText(text);
    cursor.endEditBlock();
}

void transform_text(QPlainTextEdit& box, BoxTransform transform, TransformRoom room) {
    // The box's blocks are separated by U+2029, which the transforms take as
    // the line break it stands for.
    const QString before = box.document()->toRawText();
    const std::u16string_view text = view_of(before);
    // Written over, never read before: no need to fill it first.
    QString after(static_cast<qsizetype>(room(text.size())), Qt::Uninitialized);
    const std::size_t length =
        transform(text, reinterpret_cast<char16_t*>(after.data()), LineBreaks::paragraph_separator);
    after.truncate(static_cast<qsizetype>(length));
    if (after != before)
        replace_text(box, after);
}
