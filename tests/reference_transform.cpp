// The command line's transforms done the plain way, as an oracle for its
// tests: the whole of standard input, UTF-8, through the reference transform
// (ICU's character break iterator), to standard output. A byte-order mark
// that opens the input opens the output too, as the command line keeps it.
#include "tovrel_reference.h"

#include <unicode/ustring.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char* argv[]) {
    const std::string_view command = argc == 2 ? argv[1] : "";
    if (command != "add-space" && command != "remove-space") {
        std::cerr << "usage: reference_transform add-space|remove-space < in > out\n";
        return 2;
    }
    std::string bytes{std::istreambuf_iterator<char>(std::cin), {}};
    const std::string_view mark = "\xEF\xBB\xBF";
    const bool marked = std::string_view(bytes).starts_with(mark);
    if (marked)
        bytes.erase(0, mark.size());

    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), length, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()),
                  &status);
    if (U_FAILURE(status)) {
        std::cerr << "reference_transform: the input is not UTF-8\n";
        return 1;
    }
    const std::u16string result =
        command == "add-space" ? reference::tovrel(text) : reference::remove_tovrel(text);

    std::string out(marked ? mark : "");
    const std::size_t start = out.size();
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &length, result.data(), static_cast<int32_t>(result.size()), &status);
    out.resize(start + static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data() + start, length, nullptr, result.data(),
                static_cast<int32_t>(result.size()), &status);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return U_FAILURE(status) ? 1 : 0;
}
