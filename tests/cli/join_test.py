#!/usr/bin/env python3
"""The command line's join and the separators of add-space and remove-space,
as a process: pipes, files, folders, encodings, every mode and bad input.

  join_test.py --tovrel build/app/tovrel [unittest options]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

TOVREL = None

OK, CHECK_FAILED, USAGE, UNREADABLE, INVALID = range(5)

THIN, HAIR = "\u2009", "\u200a"

# What join makes of each text, with the options given.
EXAMPLES = [
    ("北 京 是 中 华 人 民 共 和 国 的 首 都", [], "北京是中华人民共和国的首都"),
    ("我 今 天 去 Taipei 101 看 看 。", [], "我今天去 Taipei 101 看看。"),
    ("我 今 天 去 Taipei 101 看 看 。", ["--latin", "keep"], "我今天去 Taipei 101 看看。"),
    ("我 今 天 去 Taipei 101 看 看 。", ["--latin", "remove"], "我今天去Taipei 101看看。"),
    ("我 今 天 去 Taipei 101 看 看 。", ["--latin", "one"], "我今天去 Taipei 101 看看。"),
    ("我今天去Taipei 101看看。", ["--latin", "one"], "我今天去 Taipei 101 看看。"),
    ("我 今 天 去 Taipei", ["--latin=Remove"], "我今天去Taipei"),
    ("Taipei 。", [], "Taipei。"),
    ("「 Hello 」", [], "「Hello」"),
    ("한국어 문장", [], "한국어 문장"),
    ("한 국 어", [], "한 국 어"),
    ("ひ ら が な と カ タ カ ナ", [], "ひらがなとカタカナ"),
    ("中\t文", [], "中\t文"),
    ("中\u3000文", [], "中\u3000文"),
    ("  中 文  ", [], "  中文  "),
    ("hello world", [], "hello world"),
    ("北 京\n是 中\n", [], "北京\n是中\n"),
    ("北 京\n是 中\n", ["--lines"], "北京是中\n"),
    ("北 京 \r\n 是 中", ["--lines"], "北京是中"),
    ("北 京\n\n是 中", ["--lines"], "北京\n\n是中"),
    ("abc\n中 文", ["--lines"], "abc\n中文"),
]


class Tovrel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def make(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tovrel(self, *args, stdin=b"", env=None):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment.setdefault("LC_ALL", "C.UTF-8")
        environment.update(env or {})
        return subprocess.run([TOVREL, *args], input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=environment, cwd=self.dir.name,
                              timeout=120)

    def assert_error(self, result, status, *fragments):
        self.assertEqual(result.returncode, status, result.stderr)
        message = result.stderr.decode()
        self.assertRegex(message, r"^tovrel: [^\n]+\.\n$")
        for fragment in fragments:
            self.assertIn(fragment, message)


class Joining(Tovrel):
    def test_examples(self):
        # Both ways through the program: UTF-8 straight, and through UTF-16
        # as every other encoding goes.
        for path_env in ({}, {"TOVREL_UTF8_PATH": "off"}):
            for text, options, expected in EXAMPLES:
                with self.subTest(text=text, options=options, env=path_env):
                    r = self.run_tovrel("join", *options, stdin=text.encode(), env=path_env)
                    self.assertEqual((r.returncode, r.stdout.decode()), (OK, expected),
                                     r.stderr)

    def test_whole_text_and_stream_agree(self):
        # --check judges the whole text at once; the filter goes piece by
        # piece. What the filter writes is what --check finds finished.
        for text, options, _ in EXAMPLES:
            with self.subTest(text=text, options=options):
                joined = self.run_tovrel("join", *options, stdin=text.encode()).stdout
                r = self.run_tovrel("join", "--check", *options, stdin=joined)
                self.assertEqual(r.returncode, OK, r.stdout + r.stderr)

    def test_in_place_output_and_folders(self):
        a = self.make("a.txt", "中 文\n")
        self.make("b.txt", "日 本 語\n")
        r = self.run_tovrel("join", "-i", a, "b.txt")
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual((self.read("a.txt"), self.read("b.txt")),
                         ("中文\n".encode(), "日本語\n".encode()))

        self.make("c.txt", "北 京\n是\n")
        r = self.run_tovrel("join", "--lines", "-o", "out.txt", "c.txt")
        self.assertEqual((r.returncode, r.stdout), (OK, b""), r.stderr)
        self.assertEqual(self.read("out.txt"), "北京是\n".encode())
        self.assertEqual(self.read("c.txt"), "北 京\n是\n".encode())

        self.make("notes/one.txt", "一 二\n")
        self.make("notes/deep/two.md", "三 四\n")
        self.make("notes/skip.bin", "五 六\n")
        r = self.run_tovrel("join", "-r", "-i", "notes")
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(self.read("notes/one.txt"), "一二\n".encode())
        self.assertEqual(self.read("notes/deep/two.md"), "三四\n".encode())
        self.assertEqual(self.read("notes/skip.bin"), "五 六\n".encode())

    def test_check(self):
        self.make("done.txt", "中文 abc\n")
        self.make("spaced.txt", "abc\n中 文\n")
        r = self.run_tovrel("join", "--check", "done.txt")
        self.assertEqual((r.returncode, r.stdout), (OK, b""), r.stderr)
        r = self.run_tovrel("join", "--check", "done.txt", "spaced.txt")
        self.assertEqual(r.returncode, CHECK_FAILED, r.stderr)
        self.assertEqual(r.stdout, b"spaced.txt:2:2: not as join would leave it.\n")
        self.assertEqual(self.read("spaced.txt"), "abc\n中 文\n".encode())
        # --latin one finds a missing blank.
        r = self.run_tovrel("join", "--check", "--latin", "one", "done.txt")
        self.assertEqual(r.returncode, OK, r.stdout)
        self.make("tight.txt", "中文abc\n")
        r = self.run_tovrel("join", "--check", "--latin", "one", "tight.txt")
        self.assertEqual((r.returncode, r.stdout),
                         (CHECK_FAILED, b"tight.txt:1:3: not as join would leave it.\n"))

    def test_diff(self):
        self.make("a.txt", "abc\n中 文\nxyz\n")
        r = self.run_tovrel("join", "--diff", "a.txt")
        self.assertEqual(r.returncode, CHECK_FAILED, r.stderr)
        self.assertEqual(r.stdout.decode(),
                         "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n abc\n-中 文\n+中文\n xyz\n")
        # Lines that --lines makes one are one change, and the lines after
        # them pair up again.
        self.make("b.txt", "abc\n北 京\n是 中\n國\nxyz\n")
        r = self.run_tovrel("join", "--lines", "--diff", "b.txt")
        self.assertEqual(r.returncode, CHECK_FAILED, r.stderr)
        self.assertEqual(r.stdout.decode(),
                         "--- a/b.txt\n+++ b/b.txt\n@@ -1,5 +1,3 @@\n abc\n"
                         "-北 京\n-是 中\n-國\n+北京是中國\n xyz\n")
        # The diff applies: patch makes of the file what join writes.
        joined = self.run_tovrel("join", "--lines", "b.txt").stdout
        patch = subprocess.run(["patch", "-p1", "-s", "-o", "-", "b.txt"], input=r.stdout,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               cwd=self.dir.name)
        if patch.returncode == 127:
            self.skipTest("no patch")
        self.assertEqual(patch.stdout, joined, patch.stderr)

    def test_encodings(self):
        big5 = "中 文 字\r\n".encode("big5")
        r = self.run_tovrel("join", "--from", "BIG5", stdin=big5)
        self.assertEqual((r.returncode, r.stdout), (OK, "中文字\r\n".encode("big5")), r.stderr)
        r = self.run_tovrel("join", "--from", "BIG5", "--to", "UTF-8", stdin=big5)
        self.assertEqual((r.returncode, r.stdout), (OK, "中文字\r\n".encode()), r.stderr)
        r = self.run_tovrel("join", "--to", "BIG5", stdin="中 文 字 。\n".encode())
        self.assertEqual((r.returncode, r.stdout), (OK, "中文字。\n".encode("big5")), r.stderr)
        # A file --from auto tells is Big5 is written back in Big5.
        text = ("這 是 一 個 測 試 ， 我 們 今 天 去 台 北 看 看 電 影 。\n" * 40)
        self.make("b5.txt", text.encode("big5"))
        r = self.run_tovrel("join", "--from", "auto", "b5.txt")
        self.assertEqual((r.returncode, r.stdout),
                         (OK, ("這是一個測試，我們今天去台北看看電影。\n" * 40).encode("big5")),
                         r.stderr)

    def test_jobs(self):
        names = []
        for i in range(6):
            names.append(f"f{i}.txt")
            self.make(names[-1], f"第 {i} 個\n檔 案\n")
        expected = "".join(f"第 {i} 個\n檔案\n" for i in range(6)).encode()
        for jobs in ("1", "2"):
            r = self.run_tovrel("join", "--jobs", jobs, *names)
            self.assertEqual((r.returncode, r.stdout), (OK, expected), r.stderr)
        expected = "".join(f"第 {i} 個檔案\n" for i in range(6)).encode()
        r = self.run_tovrel("join", "--lines", "--jobs", "2", *names)
        self.assertEqual((r.returncode, r.stdout), (OK, expected), r.stderr)

    def test_big_input_with_lines(self):
        # Far more than one piece: every line break between the pieces goes
        # too, which a filter that cut the text after each piece's last line
        # feed without carrying would keep.
        count = 150_000
        text = "北 京\n是 中\n" * count
        for env in ({}, {"TOVREL_UTF8_PATH": "off"}):
            with self.subTest(env=env):
                r = self.run_tovrel("join", "--lines", stdin=text.encode(), env=env)
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(r.stdout, ("北京是中" * count + "\n").encode())
        r = self.run_tovrel("join", "--lines", "--from", "BIG5", stdin=text.encode("big5"))
        self.assertEqual((r.returncode, r.stdout),
                         (OK, ("北京是中" * count + "\n").encode("big5")), r.stderr)
        # One line longer than the reader hands on at once.
        line = "中 " * 400_000 + "a b\n"
        r = self.run_tovrel("join", stdin=line.encode())
        self.assertEqual((r.returncode, r.stdout), (OK, ("中" * 400_000 + " a b\n").encode()))
        # Without --lines every line stays a line.
        r = self.run_tovrel("join", stdin=text.encode())
        self.assertEqual((r.returncode, r.stdout), (OK, ("北京\n是中\n" * count).encode()))

    def test_invalid_input(self):
        bad = "中 文\n".encode() * 3 + b"ab \xff\n"
        self.make("bad.txt", bad)
        r = self.run_tovrel("join", "-o", "out.txt", "bad.txt")
        self.assert_error(r, INVALID, "bad.txt is not valid UTF-8: byte 27 (line 4)")
        self.assertFalse(os.path.exists(self.path("out.txt")))
        r = self.run_tovrel("join", "--lines", "-i", "bad.txt")
        self.assert_error(r, INVALID, "bad.txt is not valid UTF-8: byte 27 (line 4)")
        self.assertEqual(self.read("bad.txt"), bad)
        r = self.run_tovrel("join", stdin=bad)
        self.assert_error(r, INVALID, "standard input is not valid UTF-8: byte 27 (line 4)")
        r = self.run_tovrel("join", "--check", "bad.txt")
        self.assert_error(r, INVALID, "bad.txt is not valid UTF-8")
        self.assertEqual(r.stdout, b"")

    def test_wrong_arguments(self):
        for args, said in (
                (["join", "--latin", "some"], "--latin takes keep, remove or one, not 'some'"),
                (["join", "--latin"], "--latin needs keep, remove or one"),
                (["join", "--lines=yes"], "--lines takes no value"),
                (["add-space", "--lines"], "--lines goes with join, not with add-space"),
                (["remove-space", "--latin", "one"], "--latin goes with join"),
                (["join", "--separator", "thin"], "--separator goes with add-space"),
                (["add-space", "--separator", "wide"],
                 "--separator takes space, thin or hair, not 'wide'")):
            with self.subTest(args=args):
                self.assert_error(self.run_tovrel(*args), USAGE, said)

    def test_help(self):
        r = self.run_tovrel("--help")
        self.assertEqual(r.returncode, OK)
        for said in (b"tovrel join", b"--latin keep|remove|one", b"--lines",
                     b"--separator space|thin|hair"):
            self.assertIn(said, r.stdout)


class Separators(Tovrel):
    def test_separators(self):
        for name, separator in (("thin", THIN), ("hair", HAIR), ("HAIR", HAIR)):
            with self.subTest(separator=name):
                r = self.run_tovrel("add-space", "--separator", name,
                                    stdin="中文abc，好\n".encode())
                self.assertEqual(r.stdout.decode(),
                                 f"中{separator}文{separator}abc，{separator}好{separator}\n")
        r = self.run_tovrel("add-space", "--separator=space", stdin="中文\n".encode())
        self.assertEqual(r.stdout.decode(), "中 文 \n")

    def test_round_trips(self):
        texts = [
            "中文abc，好",
            "北京是中華人民共和國的首都。\r\nTaipei 101 很高\n\n  縮排\n",
            "e\u0301\u4e00\U0001F468\u200d\U0001F469\u200d\U0001F467\U0001F1F9\U0001F1FC字",
            "中 文\t字 a b",
            "中" * 300_000 + "\n" + "文" * 10,
        ]
        for separator in ("thin", "hair", "space"):
            for text in texts:
                for env in ({}, {"TOVREL_UTF8_PATH": "off"}):
                    with self.subTest(separator=separator, text=text[:20], env=env):
                        spaced = self.run_tovrel("add-space", "--separator", separator,
                                                 stdin=text.encode(), env=env)
                        self.assertEqual(spaced.returncode, OK, spaced.stderr)
                        back = self.run_tovrel("remove-space", "--separator", separator,
                                               stdin=spaced.stdout, env=env)
                        self.assertEqual(back.returncode, OK, back.stderr)
                        if separator != "space" or " " not in text:
                            self.assertEqual(back.stdout.decode(), text)
                        # Twice is once.
                        again = self.run_tovrel("add-space", "--separator", separator,
                                                stdin=spaced.stdout, env=env)
                        self.assertEqual(again.stdout, spaced.stdout)

    def test_files_and_encodings(self):
        self.make("a.txt", "中文\n")
        r = self.run_tovrel("add-space", "--separator", "thin", "-i", "a.txt")
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(self.read("a.txt").decode(), f"中{THIN}文{THIN}\n")
        r = self.run_tovrel("add-space", "--separator", "thin", "--check", "a.txt")
        self.assertEqual(r.returncode, OK, r.stdout)
        r = self.run_tovrel("add-space", "--check", "a.txt")
        self.assertEqual(r.returncode, CHECK_FAILED)
        r = self.run_tovrel("remove-space", "--separator", "thin", "--diff", "a.txt")
        self.assertEqual(r.stdout.decode(),
                         f"--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-中{THIN}文{THIN}\n+中文\n")
        # UTF-16 has bytes for the thin space; Big5 has none.
        r = self.run_tovrel("add-space", "--separator", "thin", "--to", "UTF-16LE",
                            stdin="中文".encode())
        self.assertEqual(r.stdout, f"中{THIN}文".encode("utf-16-le"))
        r = self.run_tovrel("add-space", "--separator", "thin", "--to", "BIG5",
                            stdin="中文".encode())
        self.assertEqual(r.returncode, 5, r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_invalid_input(self):
        self.make("bad.txt", b"\xe4\xb8\xad\n\xc3(")
        r = self.run_tovrel("add-space", "--separator", "thin", "-o", "out.txt", "bad.txt")
        self.assert_error(r, INVALID, "bad.txt is not valid UTF-8: byte 4 (line 2)")
        self.assertFalse(os.path.exists(self.path("out.txt")))


def main():
    global TOVREL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovrel", required=True)
    options, rest = parser.parse_known_args()
    TOVREL = os.path.abspath(options.tovrel)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
