#include "text_box.h"

#include "busy_cursor.h"
#include "carry.h"
#include "qt_text.h"

#include <QAbstractUndoItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <functional>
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

// Where the user is in the box, as places in its text: the cursor, the other
// end of its selection, and a place on the first line in view. A place, unlike
// a line number or the scroll bar's value (which counts lines as they wrap, so
// that wider lines after a click put another line at the top), can be carried
// through a transform to the same character.
struct View {
    std::size_t anchor = 0;
    std::size_t position = 0;
    std::size_t top = 0;
};

View view_of(const QPlainTextEdit& box) {
    const QTextCursor cursor = box.textCursor();
    // Half a line down, past the document's margin, and on the line whatever
    // part of it the view starts with.
    const QTextCursor top = box.cursorForPosition(QPoint(0, box.fontMetrics().lineSpacing() / 2));
    return {static_cast<std::size_t>(cursor.anchor()), static_cast<std::size_t>(cursor.position()),
            static_cast<std::size_t>(top.position())};
}

View carried(View view, const QString& before, const QString& after) {
    std::size_t places[] = {view.anchor, view.position, view.top};
    carry_places(u16view(before), u16view(after), places);
    return {places[0], places[1], places[2]};
}

// Set while the view is put back, when the cursor's own moves are ours.
bool restoring = false;

void restore(QPlainTextEdit& box, View view) {
    const QScopedValueRollback<bool> ours(restoring, true);
    QTextDocument& doc = *box.document();
    const auto at = [end = std::size_t(doc.characterCount() - 1)](std::size_t place) {
        return static_cast<int>(std::min(place, end));
    };
    QTextCursor cursor(&doc);
    cursor.setPosition(at(view.anchor));
    cursor.setPosition(at(view.position), QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    // The scroll bar counts lines as far as the box has laid its blocks out,
    // estimating the rest; the value that puts the top line first is reckoned
    // from that same count, with the top block itself laid out.
    const QTextBlock block = doc.findBlock(at(view.top));
    doc.documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(at(view.top) - block.position());
    QScrollBar& bar = *box.verticalScrollBar();
    const int value = block.firstLineNumber() + (line.isValid() ? line.lineNumber() : 0);
    if (bar.value() == value && bar.value() > bar.minimum())
        bar.setValue(value - 1); // the box may not have followed the bar yet
    bar.setValue(value);
}

// Puts the view in place now, and again once the step that changed the text
// is over: after an undo or redo the box puts its cursor where the step's edit
// ended and scrolls there.
void settle(QPlainTextEdit& box, View view) {
    restore(box, view);
    auto moved = std::make_shared<QMetaObject::Connection>();
    *moved =
        QObject::connect(&box, &QPlainTextEdit::cursorPositionChanged, &box, [&box, view, moved] {
            if (restoring)
                return;
            QObject::disconnect(*moved);
            restore(box, view);
        });
    QMetaObject::invokeMethod(
        &box,
        [&box, view, moved] {
            QObject::disconnect(*moved);
            restore(box, view);
        },
        Qt::QueuedConnection);
}

// Replaces the text from inside the document's undo and redo, where the
// document records nothing and counts the removed text as garbage to free.
// The view to keep is reckoned once the new text is in.
void put_text(QPlainTextEdit& box, const QString& text, const std::function<View()>& view) {
    const BusyCursor busy;
    QTextCursor cursor(box.document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    settle(box, view());
}

// The view through an ordinary edit's undo and redo, which the document makes
// by itself: one mark goes before the edit and one after it, so that whichever
// runs first sees the view and the text as they are, and whichever runs last
// carries the view into the text that is there then.
class ViewKeeper {
public:
    ViewKeeper(QPlainTextEdit& box, std::optional<View> cleared) : box(box), cleared(cleared) {}

    void leave() {
        text = box.document()->toRawText();
        view = view_of(box);
    }
    void arrive(bool undoing) {
        // Clear leaves nothing to carry a place through; its undo returns to
        // the view it emptied.
        settle(box,
               undoing && cleared ? *cleared : carried(view, text, box.document()->toRawText()));
        text.clear();
    }

private:
    QPlainTextEdit& box;
    const std::optional<View> cleared;
    QString text;
    View view;
};

class ViewMark final : public QAbstractUndoItem {
public:
    ViewMark(std::shared_ptr<ViewKeeper> keeper, bool before_edit)
        : keeper(std::move(keeper)), before_edit(before_edit) {}

    void undo() override { before_edit ? keeper->arrive(true) : keeper->leave(); }
    void redo() override { before_edit ? keeper->leave() : keeper->arrive(false); }

private:
    const std::shared_ptr<ViewKeeper> keeper;
    const bool before_edit;
};

// A place in another text by line and column.
struct Place {
    int line;
    int column;
};

Place place_of(const QTextDocument& doc, std::size_t position) {
    const QTextBlock block = doc.findBlock(static_cast<int>(position));
    return {block.blockNumber(), static_cast<int>(position) - block.position()};
}

std::size_t position_of(const QTextDocument& doc, Place place) {
    const QTextBlock block = doc.findBlockByNumber(place.line);
    if (!block.isValid())
        return static_cast<std::size_t>(doc.characterCount() - 1);
    return static_cast<std::size_t>(block.position() + std::min(place.column, block.length() - 1));
}

// The click on a large text, as the one step undo goes back over. It keeps the
// text from before the click; redo makes the result again rather than holding
// a second large text.
class LargeReplace final : public QAbstractUndoItem {
public:
    LargeReplace(QPlainTextEdit& box, QString before, const BoxTransform* transform, View cleared)
        : box(box), before(std::move(before)), transform(transform ? *transform : BoxTransform{}),
          clears(!transform), cleared(cleared) {}

    void undo() override {
        if (clears) {
            put_text(box, before, [this] { return cleared; });
            return;
        }
        replace(before);
    }
    void redo() override { replace(clears ? QString() : transformed(before, transform)); }

private:
    void replace(const QString& text) {
        const View view = view_of(box);
        const QString now = box.document()->toRawText();
        put_text(box, text, [&] { return carried(view, now, text); });
    }

    // The box owns the document, which owns this item.
    QPlainTextEdit& box;
    const QString before;
    const BoxTransform transform;
    const bool clears;
    // Where the user was in the text that Clear emptied.
    const View cleared;
};

// An ordinary edit of the document, which undo takes back in one step. With
// a keeper the view stays through that undo and its redo.
void replace_in_one_edit(QTextDocument& doc, const QString& text,
                         const std::shared_ptr<ViewKeeper>& keeper = nullptr) {
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    if (keeper)
        doc.appendUndoItem(new ViewMark(keeper, true));
    cursor.select(QTextCursor::Document);
    // QTextCursor::insertText turns CR LF, a lone CR, a lone LF and U+2029
    // each into one block break.
    cursor.insertText(text);
    if (keeper)
        doc.appendUndoItem(new ViewMark(keeper, false));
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
    // Another text altogether: the cursor keeps its line and column, and the
    // view its first line, as far as the other text has them.
    void swap() {
        QString now = box.document()->toRawText();
        const QTextDocument& doc = *box.document();
        const View view = view_of(box);
        const Place anchor = place_of(doc, view.anchor);
        const Place position = place_of(doc, view.position);
        const Place top = place_of(doc, view.top);
        put_text(box, other, [&] {
            return View{position_of(doc, anchor), position_of(doc, position),
                        position_of(doc, top)};
        });
        other = std::move(now);
    }

    // The box owns the document, which owns this item.
    QPlainTextEdit& box;
    QString other;
};

// Replaces the box's text by a click's result, keeping the view: carried
// through a transform, or, for Clear, kept for its undo.
void replace_text(QPlainTextEdit& box, const QString& before, const QString& after,
                  const BoxTransform* transform) {
    QTextDocument* doc = box.document();
    const View view = view_of(box);
    if (before.size() > large_text || after.size() > large_text) {
        box.setPlainText(after);
        doc->appendUndoItem(new LargeReplace(box, before, transform, view));
    } else {
        replace_in_one_edit(*doc, after,
                            std::make_shared<ViewKeeper>(
                                box, transform ? std::nullopt : std::optional<View>(view)));
    }
    settle(box, carried(view, before, after));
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
