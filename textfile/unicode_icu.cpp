/*
 * Gives ICU's charset detection, character categories and names, and character-boundary lookup
 * through a table of plain function pointers, so a caller needs no ICU types. The table is
 * constant and handed out by the C entry point. Outside the module build, unicode() returns the
 * same table, and both availability checks report nothing missing. A handle from open_breaks is
 * reused by character_around for each text and then released by close_breaks.
 */
#include "unicode.h"

#include <memory>
#include <new>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/utext.h>

// ICU's side of unicode.h. Built twice: into the module the command line
// loads, and as objects that the windows and the tests link directly.

namespace {

void detect(const char* sample, std::size_t size, void* context,
            void (*each)(void* context, const char* name, int confidence)) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status),
                                                                              ucsdet_close);
    if (U_FAILURE(status))
        return;
    // ICU takes an int32_t length, so a longer sample is cut to its first INT32_MAX bytes.
    ucsdet_setText(detector.get(), sample,
                   static_cast<std::int32_t>(std::min<std::size_t>(size, INT32_MAX)), &status);
    std::int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    // A failing status stops the loop, so no match after the first error is told; a match without
    // a name is skipped.
    for (std::int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
        const char* name = ucsdet_getName(matches[i], &status);
        const int confidence = ucsdet_getConfidence(matches[i], &status);
        if (U_SUCCESS(status) && name)
            each(context, name, confidence);
    }
}

int category(char32_t code) {
    return u_charType(static_cast<UChar32>(code));
}

int name(char32_t code, char* out, int size) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_charName(static_cast<UChar32>(code), U_UNICODE_CHAR_NAME, out, size, &status);
    // A code point without a name yields length 0, which is reported the same way as a failure.
    return U_FAILURE(status) || length <= 0 ? 0 : length;
}

// The iterator is made once per handle, and window is reopened over each new text; opened records
// whether there is a UText for close_breaks to close.
struct Breaks {
    std::unique_ptr<icu::BreakIterator> iterator;
    UText window = UTEXT_INITIALIZER;
    bool opened = false;
};

void* open_breaks() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator)
        return nullptr;
    auto* breaks = new (std::nothrow) Breaks;
    if (!breaks)
        return nullptr;
    breaks->iterator = std::move(iterator);
    return breaks;
}

void close_breaks(void* b) {
    auto* breaks = static_cast<Breaks*>(b);
    if (!breaks)
        return;
    if (breaks->opened)
        utext_close(&breaks->window);
    delete breaks;
}

bool character_around(void* b, const char16_t* text, std::int32_t size, std::int32_t at,
                      std::int32_t length, std::int32_t* first, std::int32_t* end) {
    auto* breaks = static_cast<Breaks*>(b);
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&breaks->window, text, size, &status);
    breaks->opened = true;
    breaks->iterator->setText(&breaks->window, status);
    if (U_FAILURE(status))
        return false;
    *first = breaks->iterator->preceding(at + length);
    *end = breaks->iterator->following(at);
    // The boundaries are clamped so the span always covers [at, at + length). For example, with
    // "e" followed by a combining acute, at 0 and length 1, preceding(1) gives 0 and following(0)
    // gives 2, so the result is [0, 2).
    if (*first == icu::BreakIterator::DONE || *first > at)
        *first = at;
    if (*end == icu::BreakIterator::DONE || *end < at + length)
        *end = at + length;
    return true;
}

// The order must match the fields of UnicodeCalls, since the initialisation is positional.
constexpr textfile::UnicodeCalls calls{detect,      category,     name,
                                       open_breaks, close_breaks, character_around};

} // namespace

extern "C" __attribute__((visibility("default"))) const textfile::UnicodeCalls*
tovrel_unicode_calls() {
    return &calls;
}

namespace textfile {

#ifndef TOVREL_UNICODE_MODULE_BUILD
const UnicodeCalls* unicode() {
    return &calls;
}

std::string unicode_unavailable() {
    return {};
}

std::string unicode_module_missing() {
    return {};
}
#endif

} // namespace textfile
