#pragma once

#include <string>
#include <string_view>

class QPlainTextEdit;

// The text box holds lines; the rest of the program sees its text with CR LF
// line breaks, exactly as it is handed to the transforms and written on export.
std::u16string text_of(const QPlainTextEdit& box);

// Replaces the whole text as one undoable step. Callers skip the call when the
// text would stay the same, so that nothing fires and nothing joins the undo
// history.
void replace_text(QPlainTextEdit& box, std::u16string_view text);
