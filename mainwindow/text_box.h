#pragma once

#include "tovrel.h"

#include <QString>

#include <string>
#include <string_view>

#include <QPlainTextEdit>

class QMimeData;

// The main text box. It holds lines and nothing else between them: a line
// separator (U+2028), which the toolkit would otherwise keep inside a line
// for Shift+Enter or a pasted one, becomes a line break like Enter's. What it
// gives to other programs, by copying or dragging, is its text as it stands,
// with no-break spaces kept and lines ending in LF as plain text does.
class TextBox : public QPlainTextEdit {
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

// The text box holds lines; the rest of the program sees its text with CR LF
// line breaks, exactly as it is handed to the transforms and written on export.
std::u16string text_of(const QPlainTextEdit& box);

// One of the transforms in the form that writes into room the caller provides,
// with the size of room it needs for a text of a given length.
struct BoxTransform {
    std::size_t (*into)(std::u16string_view, char16_t*, LineBreaks);
    std::size_t (*room)(std::size_t);
};

// Runs the transform over the box's whole text and puts the result back as one
// undoable step, or leaves the box alone (no change event, nothing to undo)
// when the text stays the same. The text is read once and transformed in the
// box's own line-break form straight into the string that goes back.
void transform_text(QPlainTextEdit& box, BoxTransform transform);

// Empties the box as one undoable step; an empty box is left alone.
void clear_text(QPlainTextEdit& box);

// Puts the text in place of the box's whole text as one undoable step, as
// opening a file does. Line breaks may be CR LF, LF, CR or U+2029.
void set_text(QPlainTextEdit& box, const QString& text);
