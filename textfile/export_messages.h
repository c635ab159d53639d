#pragma once

// The sentences the writer's results turn into. Free of Qt, so the command
// line says the same in English; the windows hand each English sentence, with
// places %1, %2... for what it names, to the toolkit's translation, which
// finds it in the program's .ts file.

#include "export_file.h"

#include <functional>
#include <string>
#include <string_view>

// Gives the sentence to show for an English one (UTF-8, with its places).
using Translate = std::function<std::u16string(const char* english)>;

// The context the translation files file these sentences under.
inline constexpr const char* export_messages_context = "ExportMessages";

// The command line's and the writer's own: English as it stands.
enum class Language { english };

// The code page as people know it ("Big5", "UTF-8"); for the C locale's
// ASCII, also what to do about it.
std::u16string code_page_words(std::string_view code_page, const Translate& translate = {});
inline std::u16string code_page_words(std::string_view code_page, Language) {
    return code_page_words(code_page, Translate{});
}

// What Export writes the text in, as Save File names it: the code page in
// words (the locale's when none is chosen), and the byte-order mark if any.
std::u16string export_encoding_words(const ExportEncoding& encoding);

// How many characters of the text cannot be written, and which.
std::u16string unwritable_message(const Unwritable& unwritable, const Translate& translate);
inline std::u16string unwritable_message(const Unwritable& unwritable, Language) {
    return unwritable_message(unwritable, Translate{});
}

// Why a save failed, naming the file as `shown_name` (the name itself, or a
// shortened form of it that fits a message box).
std::u16string failure_message(const ExportResult& result, std::u16string_view shown_name,
                               const Translate& translate);
inline std::u16string failure_message(const ExportResult& result, std::u16string_view shown_name,
                                      Language) {
    return failure_message(result, shown_name, Translate{});
}

// The system's reasons that the translation knows, by their English text as
// the system gives it; for the translation tools, which read these lists.
extern const char* const translated_system_reasons[];
