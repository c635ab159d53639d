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
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs once, just before the next rename of the program.
std::function<void(const char* from, const char* to)> before_rename;

// Runs once, just before the next write of the program.
std::function<void(int fd)> before_write;

} // namespace

// Stands in for the C library's renameat (and rename) throughout this test
// program, so that a test can act at the one moment the writer puts its new
// file in place: whatever another program does then, the writer must
// survive. The writer renames within the folder it holds open, which is the
// current one here, so the names are the same relative to either.
extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
    if (before_rename)
        std::exchange(before_rename, nullptr)(from, to);
    return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, 0));
}

extern "C" int rename(const char* from, const char* to) noexcept {
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

// The same for write, to see the new file as another user would at the
// moment the first byte of the text goes in.
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    if (before_write)
        std::exchange(before_write, nullptr)(fd);
    return syscall(SYS_write, fd, buffer, size);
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

// What counts is the target's directory and the target itself, whatever the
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
        // The target itself may be written, so it is rewritten in place.
        OtherDirectoryCase{"only_the_link_directory_writable", 0777, 0555, Status::written, ""},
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

struct FullDiskCase {
    const char* name;
    std::size_t old_size;
    std::size_t new_size;
    std::string error; // empty when the text is written
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportFullDiskTest : public ExportFileTest,
                           public testing::WithParamInterface<FullDiskCase> {};

// A small file system of its own, mounted in a mount namespace of this test
// process alone, so nothing of it shows outside or outlives the process.
TEST_P(ExportFullDiskTest, OnASmallFileSystem) {
    const FullDiskCase& c = GetParam();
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
    const std::string old_content(c.old_size, 'o');
    make_file("out.txt", old_content, 0640);

    const ExportResult r =
        write_export_file_in("UTF-8", u"out.txt", std::u16string(c.new_size, u'x'));
    if (c.error.empty()) {
        EXPECT_EQ(r.status, Status::written) << narrow(r.error);
        EXPECT_TRUE(read_file("out.txt") == std::string(c.new_size, 'x'));
    } else {
        EXPECT_EQ(r.status, Status::failed);
        EXPECT_EQ(narrow(r.error), c.error);
        EXPECT_TRUE(read_file("out.txt") == old_content);
    }
    EXPECT_EQ(mode_of("out.txt"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFullDiskTest,
    testing::Values(FullDiskCase{"text_larger_than_the_disk", 11, 2u << 20,
                                 "Could not save \"out.txt\": No space left on device."},
                    // No room for a second copy, but room enough where the old one is.
                    FullDiskCase{"smaller_text_over_a_large_file", 700u << 10, 500u << 10, ""},
                    // Room for the old file and a little more, not for the new text: the
                    // reservation fails before a byte changes.
                    FullDiskCase{"larger_text_over_a_large_file", 700u << 10, 1200u << 10,
                                 "Could not save \"out.txt\": No space left on device."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Who may see the new file, and when ---------------------------------------------

const passwd* nobody_user() {
    return geteuid() == 0 ? getpwnam("nobody") : nullptr;
}

// Before the first byte of the text, the new file already belongs to the old
// file's owner and group and has its mode: a private file never shows its
// new text to anyone else, not even for a moment.
TEST_F(ExportFileTest, NewFileIsPrivateBeforeTheFirstByte) {
    const passwd* nobody = nobody_user();
    if (!nobody)
        GTEST_SKIP() << "giving the old file to another user needs root and the user nobody";
    make_file("out.txt", "old secret", 0600);
    if (chown("out.txt", nobody->pw_uid, nobody->pw_gid) != 0)
        GTEST_SKIP() << "cannot give a file to nobody here: " << std::strerror(errno);
    struct stat at_first_byte {};
    bool seen = false;
    before_write = [&](int fd) { seen = fstat(fd, &at_first_byte) == 0; };
    const ExportResult r = write_export_file_in("UTF-8", u"out.txt", text);
    before_write = nullptr;
    ASSERT_EQ(r.status, Status::written) << narrow(r.error);
    ASSERT_TRUE(seen);
    EXPECT_EQ(at_first_byte.st_mode & 07777, 0600u);
    EXPECT_EQ(at_first_byte.st_uid, nobody->pw_uid);
    EXPECT_EQ(at_first_byte.st_gid, nobody->pw_gid);
    EXPECT_EQ(read_file("out.txt"), utf8);
}

// A user who is not the owner cannot keep the owner, but keeps the group of
// a file shared through it.
TEST_F(ExportFileTest, OtherUserKeepsTheGroup) {
    const passwd* nobody = nobody_user();
    const group* shared = getgrnam("users");
    if (!nobody || !shared || shared->gr_gid == nobody->pw_gid)
        GTEST_SKIP() << "needs root, the user nobody and a group users";
    make_file("out.txt", "old", 0664);
    if (chown("out.txt", 0, shared->gr_gid) != 0)
        GTEST_SKIP() << "cannot give a file to the group users here: " << std::strerror(errno);
    ASSERT_EQ(chmod(".", 0777), 0);
    const ChildResult r = run_in_child([] {}, true, text, {shared->gr_gid});
    if (!r.ran)
        GTEST_SKIP() << r.why_not;
    ASSERT_EQ(r.status, Status::written) << r.error;
    struct stat st;
    ASSERT_EQ(stat("out.txt", &st), 0);
    EXPECT_EQ(st.st_gid, shared->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_file("out.txt"), utf8);
}

// --- Rewritten in place ---------------------------------------------------------------

struct InPlaceCase {
    const char* name;
    mode_t directory_mode; // of the current directory, which root owns
    mode_t file_mode;      // of out.txt, which root owns
};

void PrintTo(const InPlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportInPlaceTest : public ExportFileTest, public testing::WithParamInterface<InPlaceCase> {};

// The user may write the file but cannot put a new file in its place: the
// file itself gets the text and stays root's, with its mode.
TEST_P(ExportInPlaceTest, WritableFileIsRewritten) {
    const InPlaceCase& c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the directory to another user";
    make_file("out.txt", "old content that is longer than the new text", c.file_mode);
    ASSERT_EQ(chmod(".", c.directory_mode), 0);
    const ChildResult r = run_in_child([] {}, true, text);
    if (!r.ran)
        GTEST_SKIP() << r.why_not;
    ASSERT_EQ(r.status, Status::written) << r.error;
    EXPECT_EQ(read_file("out.txt"), utf8);
    EXPECT_EQ(mode_of("out.txt"), c.file_mode);
    struct stat st;
    ASSERT_EQ(stat("out.txt", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportInPlaceTest,
                         testing::Values(InPlaceCase{"directory_closed_to_the_user", 0555, 0666},
                                         // Like /tmp: anyone may add names, but only the owner may
                                         // take another's name away.
                                         InPlaceCase{"sticky_directory_with_another_users_file",
                                                     01777, 0666}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportFileTest, EveryHardLinkSeesTheNewText) {
    make_file("out.txt", "old", 0640);
    ASSERT_EQ(link("out.txt", "other-name.txt"), 0);
    struct stat before;
    ASSERT_EQ(stat("out.txt", &before), 0);
    const ExportResult r = write_export_file_in("UTF-8", u"out.txt", text);
    ASSERT_EQ(r.status, Status::written) << narrow(r.error);
    EXPECT_EQ(read_file("out.txt"), utf8);
    EXPECT_EQ(read_file("other-name.txt"), utf8);
    struct stat after;
    ASSERT_EQ(stat("out.txt", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(mode_of("out.txt"), 0640u);
    EXPECT_EQ(entries(), (std::set<std::string>{"other-name.txt", "out.txt"}));
}

// --- Links in shared folders ----------------------------------------------------------

struct SharedLinkCase {
    const char* name;
    mode_t folder_mode;
    bool link_of_nobody; // else root's, who owns the folder
    bool refused;
};

void PrintTo(const SharedLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportSharedLinkTest : public ExportFileTest,
                             public testing::WithParamInterface<SharedLinkCase> {};

// As the kernel's own protection has it: in a sticky folder anyone may write,
// a link is followed only when its owner is the one following it or the
// folder's owner.
TEST_P(ExportSharedLinkTest, FollowedOnlyWhereTheKernelWouldFollowIt) {
    const SharedLinkCase& c = GetParam();
    const passwd* nobody = nobody_user();
    if (!nobody)
        GTEST_SKIP() << "needs root and the user nobody to own the link";
    make_file("target.txt", "old", 0644);
    fs::create_directory("shared");
    fs::create_symlink("../target.txt", "shared/out.txt");
    if (c.link_of_nobody && lchown("shared/out.txt", nobody->pw_uid, nobody->pw_gid) != 0)
        GTEST_SKIP() << "cannot give a link to nobody here: " << std::strerror(errno);
    ASSERT_EQ(chmod("shared", c.folder_mode), 0);

    const ExportResult r = write_text_file("shared/out.txt", "UTF-8", text);
    if (c.refused) {
        EXPECT_EQ(r.status, Status::failed);
        EXPECT_EQ(narrow(r.error),
                  "Could not save \"shared/out.txt\": it is a symbolic link that another user put "
                  "in a shared folder; the system refuses to follow such links, and so does "
                  "Tovrel.");
        EXPECT_EQ(read_file("target.txt"), "old");
    } else {
        EXPECT_EQ(r.status, Status::written) << narrow(r.error);
        EXPECT_EQ(read_file("target.txt"), utf8);
    }
    EXPECT_TRUE(fs::is_symlink("shared/out.txt"));
    EXPECT_EQ(entries(), (std::set<std::string>{"shared", "target.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportSharedLinkTest,
    testing::Values(SharedLinkCase{"another_users_link_in_a_sticky_folder", 01777, true, true},
                    SharedLinkCase{"folder_owners_link_in_a_sticky_folder", 01777, false, false},
                    SharedLinkCase{"another_users_link_in_a_folder_not_sticky", 0777, true, false},
                    SharedLinkCase{"another_users_link_in_a_sticky_folder_not_for_all", 01775, true,
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
