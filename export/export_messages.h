#pragma once

// The sentences the writer's results turn into, in either language of the
// program's captions. Free of Qt, so the command line can say the same.

#include "export_file.h"

#include <string>
#include <string_view>

enum class Language { english, chinese };

// The code page as people know it ("Big5", "UTF-8"); for the C locale's
// ASCII, also what to do about it.
std::u16string code_page_words(std::string_view code_page, Language language);

// How many characters of the text cannot be written, and which.
std::u16string unwritable_message(const Unwritable& unwritable, Language language);

// Why a save failed, naming the file as `shown_name` (the name itself, or a
// shortened form of it that fits a message box).
std::u16string failure_message(const ExportResult& result, std::u16string_view shown_name,
                               Language language);
