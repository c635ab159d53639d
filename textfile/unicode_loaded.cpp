#include "unicode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// The command line's side of unicode.h: the module, loaded on first use from
// where it was installed beside the windows' module, relative to the program.

namespace textfile {

namespace {

struct Loaded {
    const UnicodeCalls* calls = nullptr;
    std::string unavailable; // why there are no calls
};

std::string module_path() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return TOVREL_UNICODE_MODULE;
    path.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(path.substr(0, path.rfind('/') + 1) + TOVREL_UNICODE_MODULE)
        .lexically_normal()
        .string();
}

Loaded load() {
    const std::string path = module_path();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const UnicodeCalls* (*)();
    const auto entry =
        handle ? reinterpret_cast<Entry>(::dlsym(handle, "tovrel_unicode_calls")) : nullptr;
    if (!entry) {
        // dlerror names the file itself, though not always first.
        const char* error = ::dlerror();
        std::string reason = error ? error : "cannot be loaded";
        if (reason.starts_with(path + ": "))
            reason.erase(0, path.size() + 2);
        return {nullptr, path + ": " + reason};
    }
    return {entry(), {}};
}

const Loaded& loaded() {
    // Jobs may ask from several threads at once.
    static const Loaded module = load();
    return module;
}

} // namespace

const UnicodeCalls* unicode() {
    const Loaded& module = loaded();
    // A command that surely needs the module asked for it before writing;
    // one that may need it on a rare path (a message that names a
    // character) goes on without it, and says so once.
    if (!module.calls) {
        static const bool said =
            std::fprintf(stderr, "tovrel: Cannot load %s.\n", module.unavailable.c_str()) > 0;
        (void)said;
    }
    return module.calls;
}

std::string unicode_unavailable() {
    return loaded().unavailable;
}

std::string unicode_module_missing() {
    const std::string path = module_path();
    if (::access(path.c_str(), R_OK) != 0)
        return path + ": " + std::strerror(errno);
    return {};
}

} // namespace textfile
