#include "text_box.h"

#include "busy_cursor.h"
#include "qt_text.h"

#include <QAbstractUndoItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <optional>

void TextBox::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        textCursor().insertBlock();
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextBox::insertFromMimeData(const QMimeData* source) {
    if (source->hasText() && source->text().contains(QChar::LineSeparator)) {
        // insertText makes a line break of every LF.
        insertPlainText(source->text().replace(QChar::LineSeparator, u'\n'));
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

QMimeData* TextBox::createMimeDataFromSelection() const {
    // selectedText, unlike the toolkit's own copy, keeps U+00A0; it separates
    // lines with U+2029.
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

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

// A place in the box by line and column: a click changes lines in length but
// not in number (bar blank lines at the very ends), so the cursor stays on its
// line.
struct Place {
    int line;
    int column;
};

Place place_of(const QTextDocument& doc, int position) {
    const QTextBlock block = doc.findBlock(position);
    return {block.blockNumber(), position - block.position()};
}

int position_of(const QTextDocument& doc, Place place) {
    const QTextBlock block = doc.findBlockByNumber(place.line);
    if (!block.isValid())
        return doc.characterCount() - 1;
    return block.position() + std::min(place.column, block.length() - 1);
}

// Where the user was in the box: the cursor, its selection and the first line
// in view. Replacing the whole text of a large box would otherwise move the
// cursor to one end and the view to the top.
struct View {
    Place anchor;
    Place position;
    int scroll;
};

View view_of(const QPlainTextEdit& box) {
    const QTextCursor cursor = box.textCursor();
    return {place_of(*box.document(), cursor.anchor()),
            place_of(*box.document(), cursor.position()), box.verticalScrollBar()->value()};
}

void restore(QPlainTextEdit& box, View view) {
    QTextCursor cursor(box.document());
    cursor.setPosition(position_of(*box.document(), view.anchor));
    cursor.setPosition(position_of(*box.document(), view.position), QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    box.verticalScrollBar()->setValue(view.scroll);
}

// Replaces the text from inside the document's undo and redo, where the
// document records nothing and counts the removed text as garbage to free.
void put_text(QPlainTextEdit& box, const QString& text) {
    const BusyCursor busy;
    const View view = view_of(box);
    QTextCursor cursor(box.document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    restore(box, view);
    // Once the step is done the box puts its cursor at the end of what the
    // step changed, which is the whole text, and scrolls there; the view is
    // put back when it does, and only then.
    auto moved = std::make_shared<QMetaObject::Connection>();
    *moved =
        QObject::connect(&box, &QPlainTextEdit::cursorPositionChanged, &box, [&box, view, moved] {
            QObject::disconnect(*moved);
            restore(box, view);
        });
    QMetaObject::invokeMethod(
        &box, [moved] { QObject::disconnect(*moved); }, Qt::QueuedConnection);
}

// The click on a large text, as the one step undo goes back over. It keeps the
// text from before the click; redo makes the result again rather than holding
// a second large text.
class LargeReplace final : public QAbstractUndoItem {
public:
    LargeReplace(QPlainTextEdit& box, QString before, const BoxTransform* transform)
        : box(box), before(std::move(before)), transform(transform ? *transform : BoxTransform{}),
          clears(!transform) {}

    void undo() override { put_text(box, before); }
    void redo() override { put_text(box, clears ? QString() : transformed(before, transform)); }

private:
    // The box owns the document, which owns this item.
    QPlainTextEdit& box;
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
    LargeSwap(QPlainTextEdit& box, QString other) : box(box), other(std::move(other)) {}

    void undo() override { swap(); }
    void redo() override { swap(); }

private:
    void swap() {
        QString now = box.document()->toRawText();
        put_text(box, other);
        other = std::move(now);
    }

    // The box owns the document, which owns this item.
    QPlainTextEdit& box;
    QString other;
};

void replace_text(QPlainTextEdit& box, const QString& before, const QString& after,
                  const BoxTransform* transform) {
    QTextDocument* doc = box.document();
    if (before.size() > large_text || after.size() > large_text) {
        const View view = view_of(box);
        box.setPlainText(after);
        restore(box, view);
        doc->appendUndoItem(new LargeReplace(box, before, transform));
        return;
    }
    replace_in_one_edit(*doc, after);
}

// Above the size where a click starts to take a noticeable time.
bool takes_a_while(const QPlainTextEdit& box) {
    return box.document()->characterCount() > large_text;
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
    std::optional<BusyCursor> busy;
    if (takes_a_while(box))
        busy.emplace();
    const QString before = box.document()->toRawText();
    const QString after = transformed(before, transform);
    if (after != before)
        replace_text(box, before, after, &transform);
}

void clear_text(QPlainTextEdit& box) {
    QTextDocument* doc = box.document();
    if (doc->isEmpty())
        return;
    std::optional<BusyCursor> busy;
    if (takes_a_while(box))
        busy.emplace();
    // The text is only read where undo needs a copy of it.
    replace_text(box, doc->characterCount() > large_text ? doc->toRawText() : QString(), QString(),
                 nullptr);
}

void set_text(QPlainTextEdit& box, const QString& text) {
    QTextDocument* doc = box.document();
    if (text.size() > large_text || doc->characterCount() > large_text) {
        QString before = doc->toRawText();
        box.setPlainText(text);
        doc->appendUndoItem(new LargeSwap(box, std::move(before)));
        return;
    }
    replace_in_one_edit(*doc, text);
}
