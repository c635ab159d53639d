// The writer under faults that come from outside: other programs changing
// the directory while a save is under way, links into other directories and
// file systems, a full file system, and texts of tens of megabytes.

#include "export_file.h"
#include "export_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs once, just before the next rename of the program.
std::function<void(const char* from, const char* to)> before_rename;

} // namespace

// Stands in for the C library's rename throughout this test program, so that
// a test can act at the one moment the writer puts its new file in place:
// whatever another program does then, the writer must survive.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (before_rename)
        std::exchange(before_rename, nullptr)(from, to);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

const std::u16string text = u"中 文\r\nabc";
const std::string utf8 = "\xE4\xB8\xAD \xE6\x96\x87\r\nabc";

// --- The name changes under the writer ----------------------------------------

struct RaceCase {
    const char* name;
    bool existed;                 // out.txt held "old" when the save began
    std::function<void()> change; // what another program does meanwhile
    Status status;
    std::string error;
};

void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

// Either the new text is there in full, or the directory the other program
// made is as it left it.
void expect_outcome(const RaceCase& c, const ExportResult& r) {
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(narrow(r.error), c.error);
    if (c.status == Status::written) {
        EXPECT_EQ(read_file("out.txt"), utf8);
    } else {
        EXPECT_TRUE(fs::is_directory("out.txt"));
        EXPECT_TRUE(fs::is_empty("out.txt"));
    }
}

class ExportRaceTest : public ExportFileTest, public testing::WithParamInterface<RaceCase> {};

// Between the test whether the file exists, which decides whether to ask,
// and the write.
TEST_P(ExportRaceTest, BetweenTheExistenceTestAndTheWrite) {
    const RaceCase& c = GetParam();
    if (c.existed)
        make_file("out.txt", "old");
    EXPECT_EQ(export_file_exists_in("UTF-8", u"out.txt"), c.existed);
    c.change();
    expect_outcome(c, write_export_file_in("UTF-8", u"out.txt", text));
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

// While the writer works: once the new file is complete, just before it
// takes the name. Until that moment the old file must be untouched.
TEST_P(ExportRaceTest, WhileTheNewFileIsPutInPlace) {
    const RaceCase& c = GetParam();
    if (c.existed)
        make_file("out.txt", "old");
    bool switched = false;
    before_rename = [&](const char* from, const char* to) {
        switched = true;
        EXPECT_EQ(fs::path(to), fs::path("out.txt"));
        EXPECT_EQ(fs::path(from).parent_path(), fs::path(to).parent_path());
        EXPECT_EQ(read_file(from), utf8);
        EXPECT_EQ(read_file("out.txt"), c.existed ? "old" : "");
        c.change();
    };
    const ExportResult r = write_export_file_in("UTF-8", u"out.txt", text);
    before_rename = nullptr;
    ASSERT_TRUE(switched);
    expect_outcome(c, r);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportRaceTest,
    testing::Values(RaceCase{"file_appears", false, [] { make_file("out.txt", "someone else's"); },
                             Status::written, ""},
                    RaceCase{"file_disappears", true, [] { fs::remove("out.txt"); },
                             Status::written, ""},
                    RaceCase{"file_is_replaced", true,
                             [] {
                                 fs::remove("out.txt");
                                 make_file("out.txt", "someone else's");
                             },
                             Status::written, ""},
                    RaceCase{"directory_appears", false, [] { fs::create_directory("out.txt"); },
                             Status::failed, "Could not save \"out.txt\": Is a directory."},
                    RaceCase{"file_becomes_a_directory", true,
                             [] {
                                 fs::remove("out.txt");
                                 fs::create_directory("out.txt");
                             },
                             Status::failed, "Could not save \"out.txt\": Is a directory."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A link to a file in another directory ---------------------------------------

// The new file is made beside the link's target, not beside the link: a
// rename cannot cross file systems, and it is the target's directory that
// must take the new entry.
TEST_F(ExportFileTest, LinkToAFileOnAnotherFileSystem) {
    struct stat here, shm;
    if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
    std::string pattern = "/dev/shm/tovrel-target-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path other = pattern;
    const fs::path target = other / "target.txt";
    make_file(target, "old", 0640);
    fs::create_symlink(target, "out.txt");

    const ExportResult r = write_export_file_in("UTF-8", u"out.txt", text);
    EXPECT_EQ(r.status, Status::written) << narrow(r.error);
    EXPECT_EQ(read_file(target), utf8);
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(fs::read_symlink("out.txt"), target);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
    EXPECT_EQ(entries(other), std::set<std::string>{"target.txt"});
    fs::remove_all(other);
}

struct OtherDirectoryCase {
    const char* name;
    mode_t here_mode;  // the current directory, where the link is
    mode_t other_mode; // the directory of the target
    Status status;
    std::string error;
};

void PrintTo(const OtherDirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportOtherDirectoryTest : public ExportFileTest,
                                 public testing::WithParamInterface<OtherDirectoryCase> {};

// What counts is whether the target's directory may be written, whatever the
// link's own directory allows. Run as a user other than root, whom no
// permission bit stops.
TEST_P(ExportOtherDirectoryTest, TargetDirectoryDecides) {
    const OtherDirectoryCase& c = GetParam();
    fs::create_directory("other");
    make_file("other/target.txt", "old", 0666);
    fs::create_symlink("other/target.txt", "out.txt");
    ASSERT_EQ(chmod("other", c.other_mode), 0);
    ASSERT_EQ(chmod(".", c.here_mode), 0);

    const ChildResult r = run_in_child([] {}, true, text);
    if (!r.ran)
        GTEST_SKIP() << r.why_not;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(read_file("other/target.txt"), c.status == Status::written ? utf8 : "old");
    EXPECT_EQ(mode_of("other/target.txt"), 0666u);
    EXPECT_EQ(fs::read_symlink("out.txt"), "other/target.txt");
    EXPECT_EQ(entries(), (std::set<std::string>{"other", "out.txt"}));
    EXPECT_EQ(entries("other"), std::set<std::string>{"target.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportOtherDirectoryTest,
    testing::Values(
        OtherDirectoryCase{"only_the_link_directory_writable", 0777, 0555, Status::failed,
                           "Could not save \"out.txt\": Permission denied."},
        OtherDirectoryCase{"only_the_target_directory_writable", 0555, 0777, Status::written, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Large texts --------------------------------------------------------------------

constexpr std::size_t fifty_megabytes = 50u << 20;

struct LargeCase {
    const char* name;
    const char* code_page;
    std::string line_bytes;    // the bytes of the line below in the code page
    std::u16string unwritable; // a character the code page cannot hold
};

void PrintTo(const LargeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::u16string line = u"第一行 中文，text 123\r\n";

class ExportLargeTest : public ExportFileTest, public testing::WithParamInterface<LargeCase> {};

// Fifty megabytes of text, whole and byte for byte, with characters the code
// page cannot hold at the very start, twice in a row in the middle and at the
// very end: each is found, on its line, and only those turn into "?".
TEST_P(ExportLargeTest, FiftyMegabytesWithUnwritableCharactersInSeveralPlaces) {
    const LargeCase& c = GetParam();
    const std::size_t lines = fifty_megabytes / c.line_bytes.size() + 1;
    const std::size_t half = lines / 2;
    const std::u16string& u = c.unwritable;
    std::u16string big;
    big.reserve(lines * line.size() + 4 * u.size());
    std::string expected;
    expected.reserve(lines * c.line_bytes.size() + 4);
    big += u;
    expected += '?';
    for (std::size_t i = 0; i < lines; ++i) {
        if (i == half) {
            big += u + u;
            expected += "??";
        }
        big += line;
        expected += c.line_bytes;
    }
    big += u;
    expected += '?';
    ASSERT_GE(expected.size(), fifty_megabytes);
    make_file("out.txt", "old");

    const ExportResult refused = write_export_file_in(c.code_page, u"out.txt", big);
    ASSERT_EQ(refused.status, Status::unwritable) << narrow(refused.error);
    EXPECT_EQ(refused.unwritable.count, 4u);
    EXPECT_EQ(refused.unwritable.first, (std::vector<UnwritableCharacter>{
                                            {u, 1}, {u, half + 1}, {u, half + 1}, {u, lines + 1}}));
    EXPECT_EQ(read_file("out.txt"), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});

    const ExportResult replaced =
        write_export_file_in(c.code_page, u"out.txt", big, Unrepresentable::write_question_mark);
    ASSERT_EQ(replaced.status, Status::written) << narrow(replaced.error);
    EXPECT_EQ(replaced.unwritable.count, 4u);
    EXPECT_TRUE(read_file("out.txt") == expected) << "the file differs from the text";
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportLargeTest,
    testing::Values(LargeCase{"big5", "BIG5",
                              "\xB2\xC4\xA4\x40\xA6\xE6 \xA4\xA4\xA4\xE5\xA1\x41text 123\r\n",
                              u"简"},
                    // Three bytes to a character: the converter outgrows its
                    // first buffer on the way.
                    LargeCase{"utf8", "UTF-8",
                              "\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C \xE4\xB8\xAD\xE6\x96\x87"
                              "\xEF\xBC\x8Ctext 123\r\n",
                              u"\xDC00"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A full file system ---------------------------------------------------------

// A small file system of its own, mounted in a mount namespace of this test
// process alone, so nothing of it shows outside or outlives the process.
TEST_F(ExportFileTest, NoSpaceLeftOnASmallFileSystem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root; the write-size limit test covers "
                        "the failure part way through";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own here: " << std::strerror(errno);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Out of the small file system before the fixture removes the directory.
    struct Unmount {
        fs::path back, mounted;
        ~Unmount() {
            fs::current_path(back);
            umount2(mounted.c_str(), MNT_DETACH);
        }
    } unmount{previous, dir};
    // Into the new file system; the old directory lies beneath it.
    fs::current_path(dir);
    make_file("out.txt", "old content", 0640);

    const ExportResult r =
        write_export_file_in("UTF-8", u"out.txt", std::u16string(2u << 20, u'x'));
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(narrow(r.error), "Could not save \"out.txt\": No space left on device.");
    EXPECT_EQ(read_file("out.txt"), "old content");
    EXPECT_EQ(mode_of("out.txt"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

} // namespace
