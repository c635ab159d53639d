/*
 * Tests of the export writer, run through the ExportFileTest fixture and its helpers (make_file,
 * read_file, entries, mode_of, run_in_child): the exact bytes each code page yields, the refusal
 * when the text holds characters the code page lacks and the second call that writes "?" instead,
 * the existence test, replacement that keeps mode, links, attributes and flags, failures that
 * leave every name as it was, and how the code page is read from the environment. StagedFile tests
 * follow its order of calls: prepare, any number of write calls, finish, then commit or abort,
 * with destruction or a signal removing whatever was never committed. Most tests end by comparing
 * entries() with the names expected, so a temporary file left behind fails them.
 */
#include "export_file.h"
#include "export_messages.h"
#include "export_test_support.h"
#include "staged_file.h"
#include "temporary_files.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// One character outside the Basic Multilingual Plane, held as a surrogate pair of two UTF-16
// units; the cases check that the pair counts, and is listed, as one character.
const std::u16string emoji = u"\U0001F600";

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps any current value before overwriting it, so the destructor can put it back; the third
    // argument 1 makes setenv replace an existing value.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The value is copied at once, because the pointer getenv returns may be overwritten by
        // the setenv just below.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // A variable that was unset before is unset again rather than left set to an empty string,
        // which locale lookup would read differently.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Not copied: the caller's string must outlive the object, and every caller here passes a
    // literal.
    const char* name_;
    // Empty when the variable was unset, which differs from a variable set to "".
    std::optional<std::string> old_;
};

// --- Bytes written -----------------------------------------------------------

struct BytesCase {
    // One row: the code page name given to the writer, the UTF-16 text, and the exact bytes the
    // file must hold afterwards.
    const char* name;
    const char* code_page;
    std::u16string text;
    std::string bytes;
};

// Lets googletest print only the case name in failure messages instead of the bytes of the whole
// row.
void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportBytesTest : public ExportFileTest, public testing::WithParamInterface<BytesCase> {};

// Only the bytes are compared, with no byte order mark or final line break added; entries() shows
// that no temporary file is left beside out.txt.
TEST_P(ExportBytesTest, FileHoldsExactlyTheText) {
    const BytesCase& c = GetParam();
    const ExportResult r = write_export_file_in(c.code_page, u"out.txt", c.text);
    ASSERT_EQ(r.status, Status::written) << narrow(r.error);
    EXPECT_EQ(read_file("out.txt"), c.bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

// The byte order mark is written as its three UTF-8 bytes like any other character; its literal is
// split before "a" because a hex escape would otherwise swallow the hex digit a and form one wrong
// byte. The last row checks that an empty text yields an empty file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportBytesTest,
    testing::Values(
        BytesCase{"big5_two_lines", "BIG5", u"中 文\r\nabc", "\xA4\xA4 \xA4\xE5\r\nabc"},
        BytesCase{"utf8_two_lines", "UTF-8", u"中 文\r\nabc", "\xE4\xB8\xAD \xE6\x96\x87\r\nabc"},
        BytesCase{"big5_fullwidth_punctuation", "BIG5", u"，﹖", "\xA1\x41\xA1\x53"},
        BytesCase{"utf8_surrogate_pair", "UTF-8", emoji, "\xF0\x9F\x98\x80"},
        BytesCase{"closing_line_break_kept_not_added", "UTF-8", u"a\r\n", "a\r\n"},
        BytesCase{"leading_fffe_is_text_not_a_mark", "UTF-8", u"\uFEFFa",
                  "\xEF\xBB\xBF"
                  "a"},
        BytesCase{"empty", "BIG5", u"", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Characters the code page cannot hold ------------------------------------

struct UnwritableCase {
    // count is the total of characters the code page cannot hold, first holds each of the first
    // few with its line, counting from 1, and with_question_marks is the file after each such
    // character became one "?".
    const char* name;
    const char* code_page;
    std::u16string text;
    std::size_t count;
    std::vector<UnwritableCharacter> first;
    std::string with_question_marks;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportUnwritableTest : public ExportFileTest,
                             public testing::WithParamInterface<UnwritableCase> {};

// The default call must refuse with Status::unwritable and leave the old file and the directory
// untouched; only the second call, which names write_question_mark, writes.
TEST_P(ExportUnwritableTest, NothingIsWrittenUntilTheUserChooses) {
    const UnwritableCase& c = GetParam();
    make_file("out.txt", "old");

    const ExportResult refused = write_export_file_in(c.code_page, u"out.txt", c.text);
    ASSERT_EQ(refused.status, Status::unwritable);
    EXPECT_EQ(refused.unwritable.code_page, c.code_page);
    EXPECT_EQ(refused.unwritable.count, c.count);
    EXPECT_EQ(refused.unwritable.first, c.first);
    EXPECT_EQ(read_file("out.txt"), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});

    const ExportResult replaced =
        write_export_file_in(c.code_page, u"out.txt", c.text, Unrepresentable::write_question_mark);
    ASSERT_EQ(replaced.status, Status::written) << narrow(replaced.error);
    EXPECT_EQ(read_file("out.txt"), c.with_question_marks);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

std::u16string seven_lines_of_emoji() {
    std::u16string s;
    for (int i = 0; i < 7; ++i)
        s += (i ? u"\r\n" : u"") + emoji;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportUnwritableTest,
    testing::Values(
        UnwritableCase{
            "big5_simplified", "BIG5", u"中简\r\nabc", 1, {{u"简", 1}}, "\xA4\xA4?\r\nabc"},
        UnwritableCase{"big5_emoji_is_one_character",
                       "BIG5",
                       u"a\r\n文" + emoji + u"b",
                       1,
                       {{emoji, 2}},
                       "a\r\n\xA4\xE5?b"},
        // The converter writes nothing for it and reports success.
        UnwritableCase{
            "big5_tag_character", "BIG5", u"中\U000E0001a", 1, {{u"\U000E0001", 1}}, "\xA4\xA4?a"},
        UnwritableCase{"utf8_lone_surrogates",
                       "UTF-8",
                       u"x\r\ny\r\n\xDC00z\xD800",
                       2,
                       {{u"\xDC00", 3}, {u"\xD800", 3}},
                       "x\r\ny\r\n?z?"},
        UnwritableCase{"high_surrogate_before_ideograph",
                       "UTF-8",
                       u"\xD800中",
                       1,
                       {{u"\xD800", 1}},
                       "?\xE4\xB8\xAD"},
        UnwritableCase{"only_the_first_few_listed",
                       "BIG5",
                       seven_lines_of_emoji(),
                       7,
                       {{emoji, 1}, {emoji, 2}, {emoji, 3}, {emoji, 4}, {emoji, 5}},
                       "?\r\n?\r\n?\r\n?\r\n?\r\n?\r\n?"},
        // The buffer runs out just after the shift back to ASCII that comes
        // before the "?": the shift must not be lost.
        UnwritableCase{"stateful_code_page_shifts_back_before_question_mark",
                       "ISO-2022-JP",
                       u"abc中a中a中a中文\uFFFD",
                       1,
                       {{u"\uFFFD", 1}},
                       "abc\x1B$BCf\x1B(Ba\x1B$BCf\x1B(Ba\x1B$BCf\x1B(Ba\x1B$BCfJ8\x1B(B?"}),
    [](const auto& info) { return std::string(info.param.name); });

// The code page shows as "Big5", not "BIG5"; the first row reads singular "character" for a count
// of 1, and in the second 8 counted with 2 listed leaves "and 6 more".
TEST(UnwritableMessageTest, SaysHowManyAndWhich) {
    EXPECT_EQ(unwritable_message({"BIG5", 1, {{u"简", 2}}}),
              u"1 character of the text has no bytes in the code page Big5: U+7B80 \"简\" on "
              u"line 2.");
    // A lone surrogate cannot be shown, only named.
    EXPECT_EQ(unwritable_message({"BIG5", 8, {{emoji, 1}, {u"\xD800", 3}}}),
              u"8 characters of the text have no bytes in the code page Big5: U+1F600 \"" + emoji +
                  u"\" on line 1, U+D800 on line 3, and 6 more.");
}

// --- The existence test --------------------------------------------------------

TEST_F(ExportFileTest, EveryEntryButADirectoryCountsAsExisting) {
    make_file("a.txt", "x");
    make_file(".profile", "x");
    fs::create_directory("dir");
    fs::create_symlink("a.txt", "link");
    fs::create_symlink("nowhere", "dangling");
    fs::create_symlink("dir", "dirlink");
    // A dangling link counts as existing, since saving writes its target, while a directory or a
    // link to one does not; names match exactly, with no wildcards, case folding or trimming of
    // spaces, and a lone surrogate, which has no UTF-8 bytes, is reported as not existing.
    const struct {
        std::u16string name;
        bool exists;
    } cases[] = {
        {u"a.txt", true},  {u".profile", true}, {u"link", true},   {u"dangling", true},
        {u"dir", false},   {u"dirlink", false}, {u"b.txt", false}, {u"*.txt", false},
        {u"A.TXT", false}, {u"a.txt ", false},  {u"a?txt", false}, {u"\xD800", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_file_exists_in("UTF-8", c.name), c.exists) << narrow(c.name);
}

// --- Safe replace -----------------------------------------------------------

TEST_F(ExportFileTest, NewFileGetsTheUsualPermissions) {
    // The mask can only be read by setting it, so 022 is set and the old mask is put back at once;
    // with a mask of 022 the expected mode is 0666 & ~022, which is 0644.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(write_export_file_in("UTF-8", u"new.txt", u"abc").status, Status::written);
    EXPECT_EQ(mode_of("new.txt"), 0666 & ~mask);
}

TEST_F(ExportFileTest, ReplacedFileKeepsItsPermissionBits) {
    // The file is made with 0640, which differs from the 0644 the usual mask gives, so keeping the
    // mode is seen and not a coincidence.
    make_file("out.txt", "old content", 0640);
    ASSERT_EQ(write_export_file_in("UTF-8", u"out.txt", u"new").status, Status::written);
    EXPECT_EQ(read_file("out.txt"), "new");
    EXPECT_EQ(mode_of("out.txt"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

TEST_F(ExportFileTest, LinkKeepsPointingAtItsTargetWhichGetsTheText) {
    // A chain of two links, link.txt to sub/inner to target.txt, where inner's target is relative
    // to sub: both links must stay as they were and only the final file gets the text, keeping
    // 0600.
    fs::create_directory("sub");
    make_file("sub/target.txt", "old", 0600);
    fs::create_symlink("target.txt", "sub/inner");
    fs::create_symlink("sub/inner", "link.txt");

    ASSERT_EQ(write_export_file_in("UTF-8", u"link.txt", u"new").status, Status::written);
    EXPECT_EQ(fs::read_symlink("link.txt"), "sub/inner");
    EXPECT_EQ(fs::read_symlink("sub/inner"), "target.txt");
    EXPECT_EQ(read_file("sub/target.txt"), "new");
    EXPECT_EQ(mode_of("sub/target.txt"), 0600u);
    EXPECT_EQ(entries(), (std::set<std::string>{"link.txt", "sub"}));
    EXPECT_EQ(entries("sub"), (std::set<std::string>{"inner", "target.txt"}));
}

TEST_F(ExportFileTest, DanglingLinkGetsItsTargetCreated) {
    // The link points at a name that does not exist yet; the save creates that file through the
    // link, and the link itself stays a link.
    fs::create_symlink("made.txt", "link.txt");
    ASSERT_EQ(write_export_file_in("UTF-8", u"link.txt", u"new").status, Status::written);
    EXPECT_TRUE(fs::is_symlink("link.txt"));
    EXPECT_EQ(read_file("made.txt"), "new");
}

// --- Failures ------------------------------------------------------------------

struct FailureCase {
    // prepare runs before the snapshot of entries, so whatever it makes belongs to the state that
    // must survive the failed save.
    const char* name;
    const char* code_page;
    std::u16string export_name;
    std::function<void()> prepare;
    std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportFailureTest : public ExportFileTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailureTest, TellsWhyAndChangesNothing) {
    const FailureCase& c = GetParam();
    // keep.txt shows that a failing save touches no file other than its own.
    make_file("keep.txt", "old");
    c.prepare();
    const std::set<std::string> before = entries();

    const ExportResult r = write_export_file_in(c.code_page, c.export_name, u"中文 text");
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(narrow(r.error), c.error);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_file("keep.txt"), "old");
}

// The name with NUL is built with an explicit length of 3, since a literal would stop at the NUL,
// and the error repeats the name with its NUL byte. 300 bytes exceed the usual 255-byte limit on
// one name on Linux. The unknown code page fails before anything is made, with the C library's
// reason in brackets.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFailureTest,
    testing::Values(
        FailureCase{"directory_of_that_name", "UTF-8", u"out.txt",
                    [] { fs::create_directory("out.txt"); },
                    "Could not save \"out.txt\": Is a directory."},
        FailureCase{"link_to_a_directory", "UTF-8", u"out.txt",
                    [] {
                        fs::create_directory("d");
                        fs::create_symlink("d", "out.txt");
                    },
                    "Could not save \"out.txt\": Is a directory."},
        FailureCase{"current_directory", "UTF-8", u".", [] {},
                    "Could not save \".\": Is a directory."},
        FailureCase{"name_too_long", "UTF-8", std::u16string(300, u'a'), [] {},
                    "Could not save \"" + std::string(300, 'a') + "\": File name too long."},
        FailureCase{"name_with_nul", "UTF-8", std::u16string(u"a\0b", 3), [] {},
                    std::string("Could not save \"a") + '\0' + "b\": Invalid argument."},
        FailureCase{"link_into_missing_directory", "UTF-8", u"out.txt",
                    [] { fs::create_symlink("gone/out.txt", "out.txt"); },
                    "Could not save \"out.txt\": No such file or directory."},
        FailureCase{"link_loop", "UTF-8", u"out.txt",
                    [] {
                        // out.txt and b point at each other, so resolving either never ends and
                        // the system stops with "Too many levels of symbolic links".
                        fs::create_symlink("b", "out.txt");
                        fs::create_symlink("out.txt", "b");
                    },
                    "Could not save \"out.txt\": Too many levels of symbolic links."},
        FailureCase{"name_outside_the_code_page", "BIG5", u"简.txt", [] {},
                    "Could not save \"#.txt\": the code page Big5 has no bytes for some "
                    "characters of the name."},
        FailureCase{"unknown_code_page", "NO-SUCH-CODE-PAGE", u"out.txt", [] {},
                    "Could not save \"out.txt\": the system cannot convert text to the code page "
                    "NO-SUCH-CODE-PAGE (Invalid argument)."}),
    [](const auto& info) { return std::string(info.param.name); });

// prepare runs through run_in_child before the save there; when the child could not run as asked,
// the test is skipped with its why_not.
struct ChildFailureCase {
    const char* name;
    mode_t directory_mode;
    mode_t file_mode;
    bool as_other_user;
    std::function<void()> prepare;
    std::string error;
};

void PrintTo(const ChildFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportChildFailureTest : public ExportFileTest,
                               public testing::WithParamInterface<ChildFailureCase> {};

TEST_P(ExportChildFailureTest, TellsWhyAndLeavesTheOldFile) {
    const ChildFailureCase& c = GetParam();
    // The file is made before the directory's mode is set, because a mode such as 0555 would stop
    // it being created.
    make_file("out.txt", "old content", c.file_mode);
    ASSERT_EQ(chmod(".", c.directory_mode), 0);
    const std::set<std::string> before = entries();

    const ChildResult r = run_in_child(c.prepare, c.as_other_user, u"0123456789 中文");
    if (!r.ran)
        GTEST_SKIP() << r.why_not;
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(read_file("out.txt"), "old content");
    EXPECT_EQ(mode_of("out.txt"), c.file_mode);
    EXPECT_EQ(entries(), before);
}

// The first row shows that the writer tests write permission on the file itself even though the
// directory would allow a rename over it.
INSTANTIATE_TEST_SUITE_P(Cases, ExportChildFailureTest,
                         testing::Values(
                             // Renaming over a file needs no write permission on it, which is
                             // exactly why the writer checks.
                             ChildFailureCase{"read_only_file", 0777, 0444, true, [] {},
                                              "Could not save \"out.txt\": Permission denied."},
                             ChildFailureCase{"read_only_directory_and_file", 0555, 0444, true,
                                              [] {},
                                              "Could not save \"out.txt\": Permission denied."},
                             // A file size limit fails the write part way, as a full disk does.
                             ChildFailureCase{"no_space", 0755, 0644, false,
                                              [] {
                                                  // Ignoring SIGXFSZ makes a write past the size limit
                                                  // fail with EFBIG, "File too large", instead of
                                                  // ending the process.
                                                  signal(SIGXFSZ, SIG_IGN);
                                                  // A limit of 4 bytes against a text of 17 UTF-8
                                                  // bytes, ten digits, a space and two three-byte
                                                  // ideographs, fails the write part way through.
                                                  const rlimit limit{4, 4};
                                                  setrlimit(RLIMIT_FSIZE, &limit);
                                              },
                                              "Could not save \"out.txt\": File too large."}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The locale's code page ------------------------------------------------------

TEST(LocaleCodePageTest, ComesFromTheEnvironment) {
    const struct {
        const char* locale;
        const char* code_page;
    } cases[] = {
        {"C.UTF-8", "UTF-8"},
        {"C", "ANSI_X3.4-1968"},
        {"xx_NOWHERE.NOPE", "ANSI_X3.4-1968"},
    };
    // Each row's ScopedEnv restores LC_ALL at the end of its iteration; a locale that is not
    // installed gives ANSI_X3.4-1968, the C library's name for ASCII.
    for (const auto& c : cases) {
        ScopedEnv env("LC_ALL", c.locale);
        EXPECT_EQ(locale_code_page(), c.code_page) << c.locale;
    }
}

// Messages name the code page as people know it: "ASCII", never the C
// library's "ANSI_X3.4-1968", and when it comes from the locale, why: the
// locale is C, or the one the environment names is not installed here.
TEST(CodePageWordsTest, SayWhyTheLocaleGivesAscii) {
    const struct {
        const char* lc_all;
        const char* lang;
        const char* code_page;
        std::u16string english;
    } cases[] = {
        {"", "zh_TW.nonexistent", "ANSI_X3.4-1968",
         u"ASCII (the locale zh_TW.nonexistent that LANG names is not installed on this system, "
         u"so ASCII is used; install it, or start Tovrel under a UTF-8 or Big5 locale)"},
        {"xx_NOWHERE.NOPE", "C.UTF-8", "ANSI_X3.4-1968",
         u"ASCII (the locale xx_NOWHERE.NOPE that LC_ALL names is not installed on this system, "
         u"so ASCII is used; install it, or start Tovrel under a UTF-8 or Big5 locale)"},
        {"C", "", "ANSI_X3.4-1968",
         u"ASCII (the locale is C; start Tovrel under a UTF-8 or Big5 locale)"},
        {"", "", "ANSI_X3.4-1968",
         u"ASCII (the locale is C; start Tovrel under a UTF-8 or Big5 locale)"},
        // Asked for by name, not given by the locale.
        {"C.UTF-8", "", "ANSI_X3.4-1968", u"ASCII"},
        {"", "zh_TW.nonexistent", "US-ASCII", u"ASCII"},
    };
    // The explanation in brackets is added only when the ASCII code page is the one the locale
    // gives; the last two rows ask for ASCII by name and get the plain word.
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.lc_all);
        // LC_CTYPE is emptied in every row so that only LC_ALL and LANG decide which locale is
        // named.
        ScopedEnv ctype("LC_CTYPE", "");
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(code_page_words(c.code_page, Language::english), c.english) << c.lc_all << c.lang;
    }
}

// The whole path as the program takes it, under a Big5 locale. The test set-up
// makes the locale when it can.
TEST_F(ExportFileTest, WritesBig5UnderABig5Locale) {
    // newlocale only tests whether the locale is installed, without changing the process's locale,
    // and the handle is freed at once.
    if (locale_t big5 = newlocale(LC_CTYPE_MASK, "zh_TW.BIG5", static_cast<locale_t>(0)))
        freelocale(big5);
    else
        GTEST_SKIP() << "the zh_TW.BIG5 locale is not installed; as root, make it with "
                        "'localedef -i zh_TW -f BIG5 zh_TW.BIG5'";
    // The environment names Big5 while the process locale is set to UTF-8, so the writer must read
    // the code page from the environment to pass.
    ScopedEnv env("LC_ALL", "zh_TW.BIG5");
    // The process's own locale is not what counts.
    std::setlocale(LC_ALL, "C.UTF-8");

    ASSERT_EQ(locale_code_page(), "BIG5");
    const ExportResult r = write_export_file(u"中文.txt", u"中 文\r\nabc");
    ASSERT_EQ(r.status, Status::written) << narrow(r.error);
    // The file name is converted too: 中文 becomes the four Big5 bytes A4 A4 A4 E5 before ".txt".
    EXPECT_EQ(entries(), std::set<std::string>{"\xA4\xA4\xA4\xE5.txt"});
    EXPECT_EQ(read_file("\xA4\xA4\xA4\xE5.txt"), "\xA4\xA4 \xA4\xE5\r\nabc");
    EXPECT_TRUE(export_file_exists(u"中文.txt"));
    // 简 has no Big5 bytes, so a name holding it fails.
    EXPECT_EQ(write_export_file(u"简.txt", u"x").status, Status::failed);

    // The process locale goes back to C so that later tests do not run under UTF-8.
    std::setlocale(LC_ALL, "C");
}

} // namespace

namespace {

// --- Staged files ------------------------------------------------------------------

TEST_F(ExportFileTest, StagedFilesChangeNothingUntilCommitted) {
    // prepare takes the path, the name shown in messages, the code page and the policy for a file
    // that is not regular; write returns 0 on success. Until commit both old files keep their
    // text, and the two temporary files lie beside them.
    make_file("a.txt", "old a", 0640);
    make_file("b.txt", "old b");
    StagedFile a, b;
    ASSERT_EQ(a.prepare("a.txt", u"a.txt", "UTF-8", NotRegular::refuse).status, Status::written);
    ASSERT_EQ(b.prepare("b.txt", u"b.txt", "UTF-8", NotRegular::refuse).status, Status::written);
    ASSERT_EQ(a.write("new "), 0);
    ASSERT_EQ(a.write("a"), 0);
    ASSERT_EQ(b.write("new b"), 0);
    ASSERT_EQ(a.finish().status, Status::written);
    ASSERT_EQ(b.finish().status, Status::written);
    EXPECT_EQ(read_file("a.txt"), "old a");
    EXPECT_EQ(read_file("b.txt"), "old b");
    EXPECT_EQ(entries().size(), 4u); // two temporary files beside the two
    // Only a is committed, keeping its 0640; abort removes b's temporary file and leaves b.txt as
    // it was.
    EXPECT_EQ(a.commit().status, Status::written);
    b.abort();
    EXPECT_EQ(read_file("a.txt"), "new a");
    EXPECT_EQ(mode_of("a.txt"), 0640u);
    EXPECT_EQ(read_file("b.txt"), "old b");
    EXPECT_EQ(entries(), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ExportFileTest, DroppedStagedFileLeavesNothing) {
    {
        // Destroyed without commit: the temporary file goes too, and new.txt, which never existed,
        // is not made.
        StagedFile staged;
        ASSERT_EQ(staged.prepare("new.txt", u"new.txt", "UTF-8", NotRegular::refuse).status,
                  Status::written);
        ASSERT_EQ(staged.write("text"), 0);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(ExportFileTest, FifoIsWrittenIntoOrRefusedNeverReplaced) {
    // A pipe is not a regular file: with NotRegular::refuse the save fails, and the pipe is never
    // replaced by a new file.
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    const ExportResult refused = write_export_file_in("UTF-8", u"fifo", u"中文");
    EXPECT_EQ(refused.status, Status::failed);
    EXPECT_EQ(narrow(refused.error), "Could not save \"fifo\": it is not a regular file but a "
                                     "device, a pipe or a socket, which Save File does not "
                                     "replace.");
    // A reader on the other end gets the text when asked to write into it.
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ExportResult written =
        write_text_file("fifo", "UTF-8", u"中文", Unrepresentable::refuse, NotRegular::write_into);
    EXPECT_EQ(written.status, Status::written);
    // Zeroed and larger than the 6 bytes of two three-byte ideographs, so the string built from it
    // ends at the first NUL after them.
    char buffer[16] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer), "中文");
    close(reader);
    struct stat st;
    // lstat confirms that the name still holds the pipe itself.
    ASSERT_EQ(lstat("fifo", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), std::set<std::string>{"fifo"});
}

TEST_F(ExportFileTest, FilePlantedInASharedFolderIsNotTakenOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody here";
    // A sticky folder open to all, holding a file of nobody's: root's save refuses it with
    // Failure::protected_file and leaves its text and owner as they were.
    fs::create_directory("shared");
    ASSERT_EQ(chmod("shared", 01777), 0);
    make_file("shared/out.txt", "planted", 0666);
    ASSERT_EQ(chown("shared/out.txt", nobody->pw_uid, nobody->pw_gid), 0);
    const ExportResult r = write_export_file_in("UTF-8", u"shared/out.txt", u"root's text");
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(r.failure, ExportResult::Failure::protected_file);
    EXPECT_EQ(read_file("shared/out.txt"), "planted");
    struct stat st;
    ASSERT_EQ(stat("shared/out.txt", &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(entries("shared"), std::set<std::string>{"out.txt"});
    // The folder's owner's own files, and the user's, are written as ever.
    make_file("shared/mine.txt", "old");
    EXPECT_EQ(write_export_file_in("UTF-8", u"shared/mine.txt", u"new").status, Status::written);
    EXPECT_EQ(read_file("shared/mine.txt"), "new");
}

TEST_F(ExportFileTest, SignalRemovesTemporaryFiles) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        make_file("out.txt", "old");
        // The child sets up the handlers, stages a replacement of out.txt and a new file, then
        // raises the signal; exit code 3 marks a failed set-up and 4 a raise that returned. The
        // parent expects death by that very signal and only the old out.txt left.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            remove_temporary_files_on_signals();
            StagedFile a, b;
            if (a.prepare("out.txt", u"out.txt", "UTF-8", NotRegular::refuse).status !=
                    Status::written ||
                b.prepare("new.txt", u"new.txt", "UTF-8", NotRegular::refuse).status !=
                    Status::written ||
                a.write("part") != 0)
                _exit(3);
            raise(signal);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
        EXPECT_EQ(read_file("out.txt"), "old");
    }
}

// More files than any fixed table would hold wait for their commit at once,
// as --in-place over a large folder has them: a signal removes every one.
TEST_F(ExportFileTest, SignalRemovesMoreTemporaryFilesThanATableWouldHold) {
    // 1100 staged files at once in a single child process.
    constexpr int count = 1100;
    for (int i = 0; i < count; ++i)
        make_file("f" + std::to_string(i), "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        remove_temporary_files_on_signals();
        // Each keeps its file open; finish() would close it, but sync it
        // first, a thousand times over.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        // The soft limit on open descriptors is raised to the hard one; if that leaves room for
        // all 1100 plus 64, every file stays open, otherwise each is finished to close its
        // descriptor. All use the shown name "f".
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        const bool open_all = files.rlim_cur > count + 64;
        std::vector<StagedFile> staged(count);
        for (int i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i);
            if (staged[i].prepare(name, u"f", "UTF-8", NotRegular::refuse).status !=
                    Status::written ||
                staged[i].write("new") != 0 ||
                (!open_all && staged[i].finish().status != Status::written))
                _exit(3);
        }
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // Only the 1100 original names remain, so every temporary file was removed.
    EXPECT_EQ(entries().size(), std::size_t{count});
    EXPECT_EQ(read_file("f0"), "old");
}

// --- What the file has beside its bytes ---------------------------------------------

TEST_F(ExportFileTest, ReplacedFileKeepsItsExtendedAttributes) {
    make_file("out.txt", "old", 0640);
    // The value "x\0y" holds a NUL within its 3 bytes, so it must be copied by length; user.other
    // has an empty value of length 0, which must survive as well.
    if (setxattr("out.txt", "user.note", "x\0y", 3, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
    ASSERT_EQ(setxattr("out.txt", "user.other", "", 0, 0), 0);
    ASSERT_EQ(write_export_file_in("UTF-8", u"out.txt", u"new").status, Status::written);
    EXPECT_EQ(read_file("out.txt"), "new");
    char value[8] = {};
    EXPECT_EQ(getxattr("out.txt", "user.note", value, sizeof value), 3);
    EXPECT_EQ(std::string(value, 3), std::string("x\0y", 3));
    EXPECT_EQ(getxattr("out.txt", "user.other", value, sizeof value), 0);
    EXPECT_EQ(mode_of("out.txt"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

struct FlagCase {
    const char* name;
    // The bit that is set through FS_IOC_SETFLAGS and cleared again afterwards.
    int flag; // FS_IOC_SETFLAGS
    ExportResult::Failure failure;
    std::string error;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportFlagTest : public ExportFileTest, public testing::WithParamInterface<FlagCase> {};

// Neither replaced nor rewritten: refused before anything is made, with the
// reason.
TEST_P(ExportFlagTest, FileThatMayNotChangeIsRefusedAtOnce) {
    const FlagCase& c = GetParam();
    make_file("out.txt", "old");
    const int fd = open("out.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The flag is only ORed in and set when reading the flags succeeded; errno is taken straight
    // away, before close could change it.
    const bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= c.flag, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const int error = errno;
    if (!set) {
        close(fd);
        GTEST_SKIP() << "cannot set the attribute here (it needs root and a file system that "
                        "keeps it): "
                     << std::strerror(error);
    }
    StagedFile staged;
    const ExportResult r = staged.prepare("out.txt", u"out.txt", "UTF-8", NotRegular::refuse);
    // The flag is cleared before any expectation is checked, so that the file can again be changed
    // or removed whatever those checks find.
    flags &= ~c.flag;
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    close(fd);
    // prepare alone must refuse, with the reason naming the flag, before any temporary file is
    // made, as entries() shows.
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(narrow(r.error), c.error);
    EXPECT_EQ(read_file("out.txt"), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFlagTest,
    testing::Values(FlagCase{"append_only", FS_APPEND_FL, ExportResult::Failure::append_only,
                             "Could not save \"out.txt\": it is append-only (chattr +a): text may "
                             "be added to its end, but it cannot be rewritten or replaced."},
                    FlagCase{"immutable", FS_IMMUTABLE_FL, ExportResult::Failure::immutable,
                             "Could not save \"out.txt\": it is immutable (chattr +i): it cannot "
                             "be changed, replaced or removed."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
