#!/usr/bin/env python3
"""The command line's messages and choices as a user meets them: a program
copied without its Unicode module, diffs that patch applies in the file's own
encoding, the sentence for a folder, words of any case, and --color's two
forms on a real terminal.

  messages_test.py --tovrel build/app/tovrel [unittest options]
"""

import argparse
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

TOVREL = None

OK, CHECK_FAILED, USAGE, UNREADABLE, INVALID, UNWRITABLE, WRITE_FAILED, NOT_INSTALLED = range(8)

# Traditional Chinese in Big5, with trail bytes that are ASCII's backslash and
# brace (許 B3 5C, 功 A5 5C, 蓋 BB 5C), and Simplified Chinese in GB18030 with
# a four-byte character (é). Long enough for --from auto to tell them.
BIG5_TEXT = ("許功蓋的筆記，第一行說明OK。\n"
             "今天我們去台北車站買票，然後坐火車回家。\n"
             "\n"
             "這一行沒有改變 ABC\n"
             "最後一行的文字，繁體中文的句子還有很多。\n") * 3
GB18030_TEXT = ("简体中文的笔记，第一行说明OK，café。\n"
                "今天我们去北京火车站买票，然后坐火车回家。\n"
                "\n"
                "这一行没有改变 ABC\n"
                "最后一行的文字，简体中文的句子还有很多。\n") * 3


def environment(extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NO_COLOR")}
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tovrel-messages-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tovrel(self, *args, program=None, stdin=b"", env=None, cwd=None):
        return subprocess.run([program or TOVREL, *args], input=stdin, capture_output=True,
                              env=environment(env), cwd=cwd or self.dir, timeout=60)


class MissingModule(Case):
    """A program copied without lib/tovrel/tovrel-unicode.so: a command that
    needs the module fails whole, naming the file, rather than write a text
    that differs from the full install's."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("bin"))
        self.alone = self.path("bin", "tovrel")
        shutil.copy(TOVREL, self.alone)

    def assert_names_module(self, r):
        self.assertEqual(r.returncode, NOT_INSTALLED, r.stderr)
        message = r.stderr.decode()
        self.assertEqual(message.count("\n"), 1, message)
        self.assertTrue(message.startswith("tovrel: "), message)
        named = re.search(r"(/\S*tovrel-unicode\.so)", message)
        self.assertTrue(named, message)
        # The place the program looked, beside the copy, with the reason.
        self.assertTrue(os.path.normpath(named.group(1)).startswith(self.dir + "/"), message)
        self.assertFalse(os.path.exists(named.group(1)))
        self.assertIn("No such file or directory", message)
        self.assertIn("Nothing was written", message)

    def test_the_full_install_writes_the_cluster_as_one_question_mark(self):
        r = self.run_tovrel("add-space", "--to", "BIG5", "--unwritable=question-mark",
                            stdin="e\u0301中\n".encode())
        self.assertEqual((r.returncode, r.stdout), (OK, "? 中 \n".encode("big5")), r.stderr)

    def test_a_command_that_needs_the_module_writes_nothing(self):
        big5 = BIG5_TEXT.encode("big5")
        cases = [
            ("standard output", ["--to", "BIG5", "--unwritable=question-mark"], None),
            ("refused characters", ["--to", "BIG5"], None),
            ("the locale's code page", ["--to", "locale"], {"LC_ALL": "C"}),
            ("-o", ["--to", "BIG5", "-o", "out.txt"], None),
            ("-o over a file", ["--to", "BIG5", "-o", "old.txt"], None),
            ("--in-place", ["--to", "BIG5", "-i", "in.txt"], None),
            ("--from auto", ["--from", "auto", "big5.txt"], None),
            ("--from auto to a file", ["--from", "auto", "-o", "out.txt", "big5.txt"], None),
            ("--from auto in place", ["--from", "auto", "-i", "big5.txt"], None),
            ("--from auto --diff", ["--from", "auto", "--diff", "big5.txt"], None),
            ("--from auto --check", ["--from", "auto", "--check", "big5.txt"], None),
        ]
        for what, args, env in cases:
            with self.subTest(what):
                self.make("old.txt", b"kept\n")
                self.make("in.txt", "e\u0301中\n".encode())
                self.make("big5.txt", big5)
                r = self.run_tovrel("add-space", *args, program=self.alone, env=env,
                                    stdin="e\u0301中\n".encode())
                self.assert_names_module(r)
                self.assertEqual(r.stdout, b"")
                self.assertFalse(os.path.exists(self.path("out.txt")))
                self.assertEqual(self.read("old.txt"), b"kept\n")
                self.assertEqual(self.read("in.txt"), "e\u0301中\n".encode())
                self.assertEqual(self.read("big5.txt"), big5)

    def test_a_command_that_needs_no_module_runs_without_it(self):
        self.make("big5.txt", "中文，OK\n".encode("big5"))
        cases = [
            (["add-space"], "中文，OK\n".encode(), "中 文 ， OK\n".encode()),
            (["add-space", "--to", "UTF-16LE"], "中文".encode(), "中 文".encode("utf-16le")),
            (["add-space", "--to", "GB18030"], "中文".encode(), "中 文".encode("gb18030")),
            (["add-space", "--from", "BIG5", "big5.txt"], b"", "中 文 ， OK\n".encode("big5")),
            (["remove-space", "--to", "UTF-8"], "中 文\n".encode(), "中文\n".encode()),
        ]
        for args, stdin, out in cases:
            with self.subTest(args=args):
                r = self.run_tovrel(*args, program=self.alone, stdin=stdin)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, out, b""))


class DiffsInTheFilesEncoding(Case):
    """--diff of a file in Big5 or GB18030 is written in the file's own bytes,
    so that the real patch applies it and leaves what --in-place writes."""

    def tree(self, name, encoding):
        """A folder of notes in the encoding, with a file in a subfolder, a
        file already spaced and a CRLF file."""
        root = self.path(name)
        files = {
            "notes/a.txt": BIG5_TEXT if encoding == "big5" else GB18030_TEXT,
            "notes/sub/b.txt": (BIG5_TEXT if encoding == "big5" else GB18030_TEXT)[::-1][1:],
            "notes/spaced.txt": re.sub(r"([^\x20-\x7e\n])", r"\1 ",
                                       BIG5_TEXT if encoding == "big5" else GB18030_TEXT),
            "notes/crlf.txt": (BIG5_TEXT if encoding == "big5" else GB18030_TEXT)
            .replace("\n", "\r\n"),
        }
        for path, text in files.items():
            self.make(os.path.join(name, path), text.encode(encoding))
        return root

    def contents(self, root):
        found = {}
        for folder, _, names in os.walk(root):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.relpath(os.path.join(folder, name), root)] = f.read()
        return found

    def test_patch_applies_the_diff_as_in_place_would_write(self):
        for encoding, name in (("big5", "BIG5"), ("gb18030", "GB18030")):
            for source in (name, "auto"):
                for command in ("add-space", "remove-space"):
                    with self.subTest(encoding=name, source=source, command=command):
                        tag = f"{name}-{source}-{command}"
                        patched = self.tree(tag + "-patched", encoding)
                        before = self.contents(patched)
                        if command == "remove-space":
                            # Spaced files, so that taking blanks away changes them.
                            r = self.run_tovrel("add-space", "-r", "-i", "--from", name, "notes",
                                                cwd=patched)
                            self.assertEqual(r.returncode, OK, r.stderr)
                            before = self.contents(patched)
                        rewritten = self.path(tag + "-rewritten")
                        shutil.copytree(patched, rewritten)

                        diff = self.run_tovrel(command, "-r", "--diff", "--from", source,
                                               "notes/", cwd=patched)
                        self.assertEqual(diff.returncode, CHECK_FAILED, diff.stderr)
                        # The lines taken away are the file's own bytes.
                        old = before["notes/a.txt"].split(b"\n")[0]
                        self.assertIn(b"\n-" + old + b"\n", diff.stdout)
                        applied = subprocess.run(["patch", "-p1", "--batch",
                                                  "--no-backup-if-mismatch"],
                                                 input=diff.stdout, cwd=patched,
                                                 capture_output=True, timeout=60)
                        self.assertEqual(applied.returncode, 0,
                                         applied.stdout + applied.stderr)

                        r = self.run_tovrel(command, "-r", "-i", "--from", source, "notes",
                                            cwd=rewritten)
                        self.assertEqual(r.returncode, OK, r.stderr)
                        after = self.contents(rewritten)
                        self.assertNotEqual(after, before)
                        self.assertEqual(self.contents(patched), after)
                        if command == "add-space":
                            # Nothing is left to add.
                            again = self.run_tovrel(command, "-r", "--diff", "--from", source,
                                                    "notes", cwd=patched)
                            self.assertEqual((again.returncode, again.stdout), (OK, b""),
                                             again.stderr)

    def test_other_encodings_with_ascii_line_breaks(self):
        # ソ and 表 end in the byte of a backslash in Shift_JIS.
        cases = [("SHIFT_JIS", "shift_jis", "ソフトの表、テスト。\n二行目です\n\n終わり"),
                 ("EUC-JP", "euc_jp", "日本語のテキスト、テスト。\n二行目です\n"),
                 ("EUC-KR", "euc_kr", "한국어 텍스트입니다.\n둘째 줄\n"),
                 ("ISO-8859-1", "latin-1", "café déjà vu\r\nnaïve\r\n"),
                 ("ISO-8859-7", "iso8859_7", "Καλημέρα κόσμε\n")]
        for name, codec, text in cases:
            with self.subTest(name):
                self.make(name + "/notes/a.txt", text.encode(codec))
                root = self.path(name)
                rewritten = self.path(name + "-rewritten")
                shutil.copytree(root, rewritten)
                diff = self.run_tovrel("add-space", "--diff", "--from", name, "notes/a.txt",
                                       cwd=root)
                self.assertEqual(diff.returncode, CHECK_FAILED, diff.stderr)
                self.assertIn(b"\n-" + text.encode(codec).split(b"\n")[0] + b"\n", diff.stdout)
                applied = subprocess.run(["patch", "-p1", "--batch"], input=diff.stdout,
                                         cwd=root, capture_output=True, timeout=60)
                self.assertEqual(applied.returncode, 0, applied.stdout + applied.stderr)
                r = self.run_tovrel("add-space", "-i", "--from", name, "notes/a.txt",
                                    cwd=rewritten)
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(self.contents(root), self.contents(rewritten))
                self.assertNotEqual(self.contents(root)["notes/a.txt"], text.encode(codec))

    def test_a_utf16_diff_is_for_reading(self):
        text = "中文，OK\n第二行\n"
        self.make("notes/a.txt", b"\xff\xfe" + text.encode("utf-16le"))
        diff = self.run_tovrel("add-space", "--diff", "notes/a.txt")
        self.assertEqual(diff.returncode, CHECK_FAILED, diff.stderr)
        self.assertIn("\n-\ufeff中文，OK\n".encode(), diff.stdout)
        self.assertIn("\n+\ufeff中 文 ， OK\n".encode(), diff.stdout)
        applied = subprocess.run(["patch", "-p1", "--batch", "--dry-run"], input=diff.stdout,
                                 cwd=self.dir, capture_output=True, timeout=60)
        self.assertNotEqual(applied.returncode, 0, applied.stdout)


class Messages(Case):
    def test_a_folder_without_r_says_how_to_walk_it(self):
        os.mkdir(self.path("notes"))
        self.make("notes/a.txt", "中文\n".encode())
        for args in (["notes"], ["-i", "notes"], ["--check", "notes"], ["--diff", "notes"],
                     ["-o", "out.txt", "notes"]):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", *args)
                self.assertEqual((r.returncode, r.stdout), (UNREADABLE, b""), r.stderr)
                self.assertEqual(r.stderr.decode(), "tovrel: notes is a folder, not a file; "
                                 "-r (--recursive) takes the files in it.\n")
                self.assertFalse(os.path.exists(self.path("out.txt")))
        r = self.run_tovrel("add-space", "-r", "notes")
        self.assertEqual((r.returncode, r.stdout), (OK, "中 文 \n".encode()), r.stderr)

    def test_words_are_taken_in_any_case(self):
        text = "中文，OK\r\n😀\n"
        cases = [
            (["--line-breaks", "crlf"], ["--line-breaks", "CRLF"], ["--line-breaks=Crlf"]),
            (["--line-breaks", "lf"], ["--line-breaks=LF"], ["--line-breaks", "lF"]),
            (["--line-breaks", "keep"], ["--line-breaks", "KEEP"]),
            (["--to", "BIG5", "--unwritable=question-mark"],
             ["--to", "BIG5", "--unwritable=QUESTION-MARK"],
             ["--to", "BIG5", "--unwritable", "Question-Mark"]),
            (["--to", "BIG5", "--unwritable=refuse"], ["--to", "BIG5", "--unwritable", "REFUSE"]),
            (["--diff", "--color=always"], ["--diff", "--color=ALWAYS"],
             ["--diff", "--color", "Always"]),
            (["--diff", "--color=never"], ["--diff", "--color", "NEVER"]),
            (["--from", "auto"], ["--from", "AUTO"], ["--from=Auto"]),
            (["--to", "locale"], ["--to", "LOCALE"], ["--to=Locale"]),
        ]
        self.make("in.txt", text.encode())
        for lower, *others in cases:
            expected = self.run_tovrel("add-space", *lower, "in.txt")
            self.assertIn(expected.returncode, (OK, CHECK_FAILED, UNWRITABLE), expected.stderr)
            for other in others:
                with self.subTest(other):
                    r = self.run_tovrel("add-space", *other, "in.txt")
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (expected.returncode, expected.stdout, expected.stderr))

    def test_a_word_of_none_of_the_values_is_refused_as_typed(self):
        for args, said in ((["--line-breaks", "CRLFX"], "not 'CRLFX'"),
                           (["--unwritable=Ask"], "not 'Ask'"),
                           (["--color=Sometimes"], "not 'Sometimes'")):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", *args, stdin=b"x\n")
                self.assertEqual((r.returncode, r.stdout), (USAGE, b""), r.stderr)
                self.assertIn(said, r.stderr.decode())

    def test_a_separate_word_is_never_taken_for_a_file(self):
        # A file named like a value of --unwritable or --color stays a file
        # only when the value is given after "=", as before; a name that is
        # no value is never taken.
        self.make("Always.txt", "中文\n".encode())
        r = self.run_tovrel("add-space", "--diff", "--color", "Always.txt")
        self.assertEqual(r.returncode, CHECK_FAILED, r.stderr)
        self.assertIn(b"\x1b[", r.stdout)
        self.assertIn(b"+++ b/Always.txt", r.stdout)

    def test_help_and_man_page_list_the_same_exit_statuses(self):
        help_text = self.run_tovrel("--help").stdout.decode()
        listed = re.findall(r"^  ([0-9])  ", help_text.split("Exit status:")[1], re.M)
        self.assertEqual(listed, [str(n) for n in range(8)])
        self.assertRegex(help_text, r"7  .*module")
        man_page = os.path.join(os.path.dirname(__file__), "..", "..", "data", "tovrel.1")
        with open(man_page, encoding="utf-8") as f:
            man = f.read()
        section = man.split(".SH EXIT STATUS")[1].split(".SH ")[0]
        self.assertEqual(re.findall(r"^\.B ([0-9])$", section, re.M), listed)
        self.assertIn("tovrel\\-unicode.so", section)


def run_on_terminal(args, env=None, cwd=None):
    """Runs the program with standard output on a pseudo-terminal, as in a
    terminal window; what it wrote there."""
    leader, follower = pty.openpty()
    try:
        process = subprocess.Popen([TOVREL, *args], stdin=subprocess.DEVNULL, stdout=follower,
                                   stderr=subprocess.PIPE, env=environment(env), cwd=cwd)
    finally:
        os.close(follower)
    out = b""
    try:
        while True:
            ready, _, _ = select.select([leader], [], [], 60)
            if not ready:
                process.kill()
                raise AssertionError("no output on the terminal within 60 s")
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # EIO: the program closed the terminal's last end
                break
            if not chunk:
                break
            out += chunk
    finally:
        os.close(leader)
    _, errors = process.communicate(timeout=60)
    if errors:
        raise AssertionError(errors.decode())
    return process.returncode, out


class ColorForms(Case):
    """--color auto as two arguments behaves as --color=auto: colour on a
    terminal, none on a pipe, none under NO_COLOR."""

    def test_separate_and_joined_auto_agree(self):
        self.make("a.txt", "中文\n".encode())
        for form in (["--color", "auto"], ["--color=auto"], ["--color", "AUTO"], []):
            with self.subTest(form=form):
                args = ["add-space", "--diff", *form, "a.txt"]
                status, shown = run_on_terminal(args, cwd=self.dir)
                self.assertEqual(status, CHECK_FAILED)
                self.assertIn(b"\x1b[32m+", shown)
                self.assertIn(b"+++ b/a.txt", shown)
                for no_color in ("1", "yes"):
                    status, shown = run_on_terminal(args, env={"NO_COLOR": no_color},
                                                    cwd=self.dir)
                    self.assertEqual(status, CHECK_FAILED)
                    self.assertNotIn(b"\x1b", shown)
                    self.assertIn(b"+++ b/a.txt", shown)
                piped = self.run_tovrel(*args)
                self.assertEqual(piped.returncode, CHECK_FAILED, piped.stderr)
                self.assertNotIn(b"\x1b", piped.stdout)
                self.assertIn(b"+++ b/a.txt", piped.stdout)


def main():
    global TOVREL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovrel", required=True)
    options, rest = parser.parse_known_args()
    TOVREL = os.path.abspath(options.tovrel)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
