#pragma once

// What the tests of the writer share: a fresh current directory per test,
// files made and read byte for byte, and a child process for the faults that
// need a limit or another user.

#include "export_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using Status = ExportResult::Status;

// Found by argument-dependent lookup, so beside the type.
inline void PrintTo(const UnwritableCharacter& c, std::ostream* os) {
    *os << "{U+" << std::hex << static_cast<unsigned>(c.character[0]) << std::dec << ", line "
        << c.line << "}";
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in.seekg(0, std::ios::end)) {
        bytes.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return bytes;
}

inline void make_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline mode_t mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// The ASCII part of a text, enough to compare the sentences the writer makes.
inline std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '#');
    return out;
}

// Each test runs in a fresh, empty current directory, so that export names
// resolve as they do in the program and every stray file shows.
class ExportFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(testing::TempDir()) / "tovrel-export-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        previous = fs::current_path();
        fs::current_path(dir);
    }

    void TearDown() override {
        fs::current_path(previous);
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.symlink_status().type() == fs::file_type::directory)
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    // Names in a directory, dot files included: a leftover temporary file
    // would show here.
    static std::set<std::string> entries(const fs::path& where = ".") {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(where))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir;
    fs::path previous;
};

// Failures that need a limit or a user other than root run the writer in a
// child process, so neither sticks to the test.
struct ChildResult {
    bool ran = false;
    std::string why_not;
    Status status = Status::written;
    std::string error;
};

inline ChildResult not_run(std::string why) {
    ChildResult r;
    r.why_not = std::move(why);
    return r;
}

// Writes the text to out.txt in UTF-8 from a child process, after prepare()
// and, when asked and possible, as the user nobody.
// With groups, nobody also belongs to them.
inline ChildResult run_in_child(const std::function<void()>& prepare, bool as_other_user,
                                std::u16string_view text, const std::vector<gid_t>& groups = {}) {
    int fds[2];
    if (pipe(fds) != 0)
        return not_run("no pipe");
    const pid_t pid = fork();
    if (pid < 0)
        return not_run("no fork");
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        if (as_other_user && geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgroups(groups.size(), groups.data()) != 0 ||
                setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                report = "-cannot run as the user nobody";
        }
        if (report.empty()) {
            prepare();
            const ExportResult r = write_export_file_in("UTF-8", u"out.txt", text);
            report = std::to_string(static_cast<int>(r.status)) + narrow(r.error);
        }
        const ssize_t written = write(fds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0 || report.empty())
        return not_run("the child process failed");
    if (report[0] == '-')
        return not_run(report.substr(1));
    ChildResult r;
    r.ran = true;
    r.status = static_cast<Status>(report[0] - '0');
    r.error = report.substr(1);
    return r;
}
