#include "unicode.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// The command line's side of unicode.h: the module, loaded on first use from
// where it was installed beside the windows' module, relative to the program.

namespace textfile {

namespace {

const UnicodeCalls* load() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
        path.resize(static_cast<std::size_t>(n));
        path = path.substr(0, path.rfind('/') + 1) + TOVREL_UNICODE_MODULE;
    } else {
        path = TOVREL_UNICODE_MODULE;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const UnicodeCalls* (*)();
    const auto entry =
        handle ? reinterpret_cast<Entry>(::dlsym(handle, "tovrel_unicode_calls")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "tovrel: cannot load its Unicode data: %s.\n", ::dlerror());
        return nullptr;
    }
    return entry();
}

} // namespace

const UnicodeCalls* unicode() {
    // Jobs may ask from several threads at once.
    static const UnicodeCalls* const calls = load();
    return calls;
}

} // namespace textfile
