#pragma once

#include "tovrel.h"

#include <QString>

#include <string>
#include <string_view>

class QPlainTextEdit;

// The text box holds lines; the rest of the program sees its text with CR LF
// line breaks, exactly as it is handed to the transforms and written on export.
std::u16string text_of(const QPlainTextEdit& box);

// Replaces the whole text as one undoable step. Callers skip the call when the
// text would stay the same, so that nothing fires and nothing joins the undo
// history.
void replace_text(QPlainTextEdit& box, const QString& text);

// Runs one of the transforms over the box's whole text and puts the result back
// as one undoable step, or leaves the box alone when nothing changes. The text
// is read once and transformed in the box's own line-break form, straight into
// the string that goes back into the box.
using BoxTransform = std::size_t (*)(std::u16string_view, char16_t*, LineBreaks);
using TransformRoom = std::size_t (*)(std::size_t);
void transform_text(QPlainTextEdit& box, BoxTransform transform, TransformRoom room);
