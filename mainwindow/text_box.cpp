#include "text_box.h"

#include "qt_text.h"

#include <QAbstractUndoItem>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Up to this size a click is an ordinary edit of the document, and the undo
// history before it stays. Above it the document's own history costs too much:
// removing every line as an undoable edit takes several times as long as
// setting the text, and the document keeps every text removed that way in its
// buffer for good, even once the history is cleared. So a click on a larger
// text sets the text the way the box itself does, which drops the history and
// frees the old text, and then records itself as the one step to undo.
constexpr int large_text = 1 << 16;

QString transformed(const QString& text, BoxTransform transform) {
    // The box's blocks are separated by U+2029, which the transforms take as
    // the line break it stands for.
    const std::u16string_view in = u16view(text);
    // Written over, never read before: no need to fill it first.
    QString out(static_cast<qsizetype>(transform.room(in.size())), Qt::Uninitialized);
    const std::size_t length = transform.into(in, reinterpret_cast<char16_t*>(out.data()),
                                              LineBreaks::paragraph_separator);
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

// Replaces the text from inside the document's undo and redo, where the
// document records nothing and counts the removed text as garbage to free.
void put_text(QTextDocument& doc, const QString& text) {
    QTextCursor cursor(&doc);
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
}

// The click on a large text, as the one step undo goes back over. It keeps the
// text from before the click; redo makes the result again rather than holding
// a second large text.
class LargeReplace final : public QAbstractUndoItem {
public:
    LargeReplace(QTextDocument& doc, QString before, const BoxTransform* transform)
        : doc(doc), before(std::move(before)), transform(transform ? *transform : BoxTransform{}),
          clears(!transform) {}

    void undo() override { put_text(doc, before); }
    void redo() override { put_text(doc, clears ? QString() : transformed(before, transform)); }

private:
    QTextDocument& doc;
    const QString before;
    const BoxTransform transform;
    const bool clears;
};

// An ordinary edit of the document, which undo takes back in one step.
void replace_in_one_edit(QTextDocument& doc, const QString& text) {
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    // QTextCursor::insertText turns CR LF, a lone CR, a lone LF and U+2029
    // each into one block break.
    cursor.insertText(text);
    cursor.endEditBlock();
}

// A large text put in place of another, as the one step undo goes back over.
// Nothing can make either text again, so it keeps whichever one is not in the
// box at the moment: never two large texts besides the box's own.
class LargeSwap final : public QAbstractUndoItem {
public:
    LargeSwap(QTextDocument& doc, QString other) : doc(doc), other(std::move(other)) {}

    void undo() override { swap(); }
    void redo() override { swap(); }

private:
    void swap() {
        QString now = doc.toRawText();
        put_text(doc, other);
        other = std::move(now);
    }

    QTextDocument& doc;
    QString other;
};

void replace_text(QPlainTextEdit& box, const QString& before, const QString& after,
                  const BoxTransform* transform) {
    QTextDocument* doc = box.document();
    if (before.size() > large_text || after.size() > large_text) {
        box.setPlainText(after);
        doc->appendUndoItem(new LargeReplace(*doc, before, transform));
        return;
    }
    replace_in_one_edit(*doc, after);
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

void transform_text(QPlainTextEdit& box, BoxTransform transform) {
    const QString before = box.document()->toRawText();
    const QString after = transformed(before, transform);
    if (after != before)
        replace_text(box, before, after, &transform);
}

void clear_text(QPlainTextEdit& box) {
    QTextDocument* doc = box.document();
    if (doc->isEmpty())
        return;
    // The text is only read where undo needs a copy of it.
    replace_text(box, doc->characterCount() > large_text ? doc->toRawText() : QString(), QString(),
                 nullptr);
}

void set_text(QPlainTextEdit& box, const QString& text) {
    QTextDocument* doc = box.document();
    if (text.size() > large_text || doc->characterCount() > large_text) {
        QString before = doc->toRawText();
        box.setPlainText(text);
        doc->appendUndoItem(new LargeSwap(*doc, std::move(before)));
        return;
    }
    replace_in_one_edit(*doc, text);
}
