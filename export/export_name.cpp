#include "export_name.h"

bool export_name_ok(std::u16string_view name) {
    return !name.empty() && name.find_first_of(u"*/\\|\"") == std::u16string_view::npos;
}
