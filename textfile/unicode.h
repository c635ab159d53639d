#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the text files need of ICU beyond what the transforms' own table
// holds: charset detection, the names and categories of characters for
// messages, and the character break iterator around characters that may join
// their neighbours. The windows link it in; the command line loads it as a
// module (tovrel-unicode.so beside the windows' module) the first time it is
// needed, so that a command that uses none of it never maps ICU's libraries
// or its data. The calls take and give plain types only: the module may be
// built apart from the program that loads it.
namespace textfile {

struct UnicodeCalls {
    // ICU's charset detector's matches for the sample, best first, each told
    // to `each` with its name and confidence.
    void (*detect)(const char* sample, std::size_t size, void* context,
                   void (*each)(void* context, const char* name, int confidence));
    // The general category of a code point, as ICU's UCharCategory.
    int (*category)(char32_t code);
    // The Unicode name of a code point into `name`, which has `size` bytes;
    // its length, or 0 when it has none.
    int (*name)(char32_t code, char* name, int size);
    // A character break iterator, to use on one thread; nullptr if none.
    void* (*open_breaks)();
    void (*close_breaks)(void* breaks);
    // [*first, *end) in units of text[0, size) of the character that holds
    // the code point of `length` units at `at`; false if ICU could not tell.
    bool (*character_around)(void* breaks, const char16_t* text, std::int32_t size, std::int32_t at,
                             std::int32_t length, std::int32_t* first, std::int32_t* end);
};

// The calls, linked in or loaded on this first use; nullptr when the module
// cannot be loaded.
const UnicodeCalls* unicode();

// Why unicode() has no calls, loading the module if it was not yet: the
// module's file and the system's reason, as in "/usr/lib/tovrel/tovrel-
// unicode.so: No such file or directory"; empty when it has them. A command
// that may need them asks before it writes anything, so that it fails whole
// rather than write a text that differs from what the full install writes.
std::string unicode_unavailable();

// The same for a command that may need the calls or not, as its text tells,
// without loading ICU for one that turns out not to: why the module's file
// cannot be read, or empty when it can (or the calls are linked in).
std::string unicode_module_missing();

} // namespace textfile

// The module's one entry point, a C name that dlsym finds.
extern "C" const textfile::UnicodeCalls* tovrel_unicode_calls();
