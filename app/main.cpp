#include "arguments.h"
#include "command.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The folder this program was started from, with its final slash.
std::string own_folder() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// The toolkit gets its own arguments only: a file named "-reverse" after
// "--" must not turn the window around.
int start_windows(int argc, char* argv[]) {
    const std::string module = own_folder() + TOVREL_WINDOWS_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int*, char*[], int, char*[]);
    const auto entry =
        handle ? reinterpret_cast<Entry>(::dlsym(handle, "tovrel_windows_main")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "tovrel: cannot load its windows: %s.\n", ::dlerror());
        return 1;
    }
    cli::WindowsArguments split =
        cli::windows_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    // Each list outlives the windows, which return before it goes.
    std::vector<char*> toolkit(argv, argv + std::min(argc, 1));
    for (std::string& a : split.toolkit)
        toolkit.push_back(a.data());
    int toolkit_count = static_cast<int>(toolkit.size());
    toolkit.push_back(nullptr);
    std::vector<char*> files;
    for (std::string& f : split.files)
        files.push_back(f.data());
    files.push_back(nullptr);
    return entry(&toolkit_count, toolkit.data(), static_cast<int>(split.files.size()),
                 files.data());
}

} // namespace

// A command (add-space, remove-space, --help, ...) runs without any window
// toolkit; anything else starts the windows, with the toolkit's own options
// and a file to open.
int main(int argc, char* argv[]) {
    if (const std::optional<int> status = cli::run_command_line(argc, argv))
        return *status;
    return start_windows(argc, argv);
}
