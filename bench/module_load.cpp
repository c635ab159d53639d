// Loads the windows' module named on the command line, as the program does
// before it shows a window, and ends; without an argument it only ends. The
// toolkit's libraries are linked either way, so the two differ by the module
// alone. With "lazy" after the name, its symbols are bound when first called
// rather than all at once.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

int main(int argc, char* argv[]) {
    // Keeps the toolkit's libraries loaded, as a program with windows has them.
    volatile auto keep = &QApplication::exec;
    (void)keep;
    const int binding = argc > 2 && std::strcmp(argv[2], "lazy") == 0 ? RTLD_LAZY : RTLD_NOW;
    if (argc > 1 && !::dlopen(argv[1], binding | RTLD_LOCAL)) {
        std::fprintf(stderr, "module_load: %s\n", ::dlerror());
        return 1;
    }
    return 0;
}
