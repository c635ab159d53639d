// The export writer against what a user could do instead: the iconv command on
// the same text in UTF-16, then a sync of the file it wrote. Both write to the
// disk and wait for it, so these are wall-clock times.
//
//   export_bench UNITS DIRECTORY    one line per code page: export, name, ours, floor (ms)
//                                   then, for texts with a share of characters Big5 cannot
//                                   hold, against the clean export of the same text:
//                                   unwritable, share (%), scan, "?" write, clean (ms)
#include "export_file.h"
#include "side_by_side.h"
#include "texts.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

template <class Action> double wall_ms(Action action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs a command to its end, its output into a file when one is named.
void run(std::vector<std::string> args, const char* output = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "export_bench: cannot run %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "export_bench: %s failed\n", argv[0]);
        std::exit(1);
    }
}

std::string contents(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 || chdir(argv[2]) != 0) {
        std::fputs("usage: export_bench UNITS DIRECTORY\n", stderr);
        return 2;
    }
    const std::u16string text = cjk_heavy_text(std::strtoull(argv[1], nullptr, 10));
    // The iconv command's input: the same text, as the box would hand it over.
    std::ofstream("input.utf16", std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(text.size() * sizeof(char16_t)));
    const struct {
        const char* name;
        const char* code_page;
    } pages[] = {{"Big5", "BIG5"}, {"UTF-8", "UTF-8"}};
    for (const auto& page : pages) {
        SideBySide times;
        for (int r = 0; r < 8; ++r) {
            // Each round writes new files, replacing nothing.
            std::remove("ours.txt");
            std::remove("iconv.txt");
            const auto write = [&] {
                const ExportResult result = write_export_file_in(page.code_page, u"ours.txt", text);
                if (result.status != ExportResult::Status::written) {
                    std::fprintf(stderr, "export_bench: the writer did not write %s\n", page.name);
                    std::exit(1);
                }
            };
            const auto command = [&] {
                run({"iconv", "-f", "UTF-16LE", "-t", page.code_page, "input.utf16"}, "iconv.txt");
                run({"sync", "iconv.txt"});
            };
            times.round([](auto action) { return wall_ms(action); }, write, command);
        }
        if (contents("ours.txt") != contents("iconv.txt")) {
            std::fprintf(stderr, "export_bench: the writer and iconv wrote different %s\n",
                         page.name);
            return 1;
        }
        std::printf("export\t%s\t%.3f\t%.3f\n", page.name, times.ours(), times.floor());
        std::fflush(stdout);
    }
    std::remove("ours.txt");
    std::remove("iconv.txt");
    std::remove("input.utf16");

    // The question about unwritable characters and the "?" write that may
    // follow, each against the clean export of the text before its
    // characters were replaced: their cost must not grow with the share.
    for (const int percent : {2, 15}) {
        std::u16string mixed = text;
        static constexpr char16_t simplified[] = u"简们这说发经过时国";
        std::uint32_t state = 12345;
        for (char16_t& unit : mixed) {
            state = state * 1664525u + 1013904223u;
            if ((unit < 0xD800 || unit > 0xDFFF) &&
                (state >> 8) % 100 < static_cast<unsigned>(percent))
                unit = simplified[(state >> 4) % (std::size(simplified) - 1)];
        }
        SideBySide scan;
        SideBySide replace;
        for (int r = 0; r < 8; ++r) {
            std::remove("ours.txt");
            std::remove("clean.txt");
            const auto clean = [&] {
                if (write_export_file_in("BIG5", u"clean.txt", text).status !=
                    ExportResult::Status::written)
                    std::exit(1);
            };
            scan.round([](auto action) { return wall_ms(action); },
                       [&] {
                           if (write_export_file_in("BIG5", u"ours.txt", mixed).status !=
                               ExportResult::Status::unwritable)
                               std::exit(1);
                       },
                       clean);
            std::remove("clean.txt");
            replace.round([](auto action) { return wall_ms(action); },
                          [&] {
                              if (write_export_file_in("BIG5", u"ours.txt", mixed,
                                                       Unrepresentable::write_question_mark)
                                      .status != ExportResult::Status::written)
                                  std::exit(1);
                          },
                          clean);
        }
        std::printf("unwritable\t%d\t%.3f\t%.3f\t%.3f\t%.3f\n", percent, scan.ours(), scan.floor(),
                    replace.ours(), replace.floor());
        std::fflush(stdout);
    }
    std::remove("ours.txt");
    std::remove("clean.txt");
    return 0;
}
