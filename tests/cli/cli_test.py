#!/usr/bin/env python3
"""The command line as scripts meet it: pipes, files, in-place, encodings and
every error with its exit status.

  cli_test.py --tovrel build/app/tovrel --version 1.2 [unittest options]
"""

import argparse
import atexit
import os
import select
import signal
import pwd
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOVREL = None
VERSION = None
REFERENCE = None  # the plain transform as a filter, built from ICU's break iterator

# Exit statuses, as --help and the man page list them.
OK, CHECK_FAILED, USAGE, UNREADABLE, INVALID, UNWRITABLE, WRITE_FAILED = range(7)

ZH = "中文"
SPACED = "中 文"


def reference(text, command):
    """The two transforms for texts whose clusters are single code points."""
    if command == "add-space":
        text = re.sub(r"([^\x20-\x7e\r\n])(?! )", r"\1 ", text)
    else:
        text = re.sub(r"([^\x20-\x7e\r\n]) ", r"\1", text)
    return text.strip(" ")


def oracle(command, data):
    """What the plain transform, one character at a time by ICU's break
    iterator, makes of UTF-8 bytes."""
    if not REFERENCE:
        raise unittest.SkipTest("no --reference transform given")
    return subprocess.run([REFERENCE, command], input=data, stdout=subprocess.PIPE,
                          check=True, timeout=120).stdout


_nobody_copy = None


def program_for(user):
    """The program as the child's user can reach it. A tree under a folder
    that only its owner may enter (root's home, as on a fresh machine) is out
    of an unprivileged user's reach, so such a user runs a copy, with the
    Unicode module where the copy looks for it, as installed."""
    global _nobody_copy
    if user is None:
        return TOVREL
    if _nobody_copy is None:
        folder = tempfile.mkdtemp(prefix="tovrel-cli-")
        built = os.path.dirname(os.path.dirname(TOVREL))
        modules = sorted((os.path.join(d, "tovrel-unicode.so") for d, _, names in os.walk(built)
                          if "tovrel-unicode.so" in names), key=len)
        module = os.path.relpath(modules[0], os.path.dirname(TOVREL)) if modules else ""
        # As deep as the module's path climbs from the program's folder.
        program = os.path.join(folder, *["bin"] * max(1, module.split(os.sep).count("..")))
        os.makedirs(program)
        _nobody_copy = os.path.join(program, "tovrel")
        shutil.copy(TOVREL, _nobody_copy)
        if module:
            os.makedirs(os.path.dirname(os.path.normpath(os.path.join(program, module))),
                        exist_ok=True)
            shutil.copy(modules[0], os.path.normpath(os.path.join(program, module)))
        for d, _, _ in os.walk(folder):
            os.chmod(d, 0o755)
        os.chmod(_nobody_copy, 0o755)
        atexit.register(shutil.rmtree, folder, True)
    return _nobody_copy


def nobody():
    """Runs the child as an unprivileged user, for whom permissions count."""
    if os.geteuid() != 0:
        return None
    user = pwd.getpwnam("nobody")

    def drop():
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return drop


class Tovrel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        os.chmod(self.dir.name, 0o777)  # nobody may write here too
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def make(self, name, data, mode=0o644):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(path, mode)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tovrel(self, *args, stdin=b"", env=None, stdout=subprocess.PIPE, user=None,
                   timeout=60):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment.setdefault("LC_ALL", "C.UTF-8")
        environment.update(env or {})
        return subprocess.run([program_for(user), *args], input=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=environment, cwd=self.dir.name,
                              timeout=timeout, preexec_fn=user)

    def assert_error(self, result, status, *fragments):
        """One sentence on standard error, starting with the program's name."""
        self.assertEqual(result.returncode, status, result.stderr)
        message = result.stderr.decode()
        self.assertRegex(message, r"^tovrel: [^\n]+\.\n$")
        for fragment in fragments:
            self.assertIn(fragment, message)


class Filtering(Tovrel):
    def test_pipe_through(self):
        cases = [
            ("add-space", "中文a\r\n你好，我", "中 文 a\r\n你 好 ， 我"),
            ("remove-space", "你 好 ， 我 今 天", "你好，我今天"),
            ("add-space", "  abc  ", "abc"),
            ("add-space", "", ""),
            ("remove-space", "中  文", "中 文"),
            ("add-space", "😀x", "😀 x"),
        ]
        for command, text, expected in cases:
            for args in ((command,), (command, "-")):
                with self.subTest(args=args, text=text):
                    r = self.run_tovrel(*args, stdin=text.encode())
                    self.assertEqual(r.returncode, OK, r.stderr)
                    self.assertEqual(r.stdout.decode(), expected)
                    self.assertEqual(r.stderr, b"")

    def test_files_one_after_another(self):
        self.make("a.txt", "中文\n")
        self.make("b.txt", "  好")
        r = self.run_tovrel("add-space", "a.txt", "-", "b.txt", stdin="天".encode())
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(r.stdout.decode(), "中 文 \n天好")

    def test_large_text_in_pieces(self):
        # Long enough to go through in many pieces, with blanks that open
        # lines, a line far longer than a piece, and CR LF and LF breaks.
        lines = []
        for i in range(40000):
            lines.append(("  " if i % 7 == 0 else "") + "中文，word " * (i % 5) + "好" * (i % 3))
        lines.append("長" * 200000 + " ")
        text = "\r\n".join(lines[:20000]) + "\n" + "\n".join(lines[20000:]) + "  "
        self.make("big.txt", text)
        for command in ("add-space", "remove-space"):
            with self.subTest(command=command):
                expected = reference(text, command).encode()
                r = self.run_tovrel(command, "big.txt")
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(r.stdout, expected)
                r = self.run_tovrel(command, "big.txt", "-o", "out.txt")
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(self.read("out.txt"), expected)

    def test_every_way_in_and_out(self):
        # Files and pipes on either side take different roads: read as it
        # goes or kept whole, checked first or cut back on an error.
        text = "\n".join("  中文，word 好" * (i % 9) for i in range(30000)) + "  "
        for encoding in ("utf-8", "utf-16-le"):
            mark = "\ufeff" if encoding == "utf-16-le" else ""
            data = (mark + text).encode(encoding)
            expected = (mark + reference(text, "add-space")).encode(encoding)
            self.make("in.txt", data)
            for from_file in (False, True):
                for to_file in (False, True):
                    with self.subTest(encoding=encoding, from_file=from_file, to_file=to_file):
                        args = ["add-space"] + (["in.txt"] if from_file else [])
                        stdin = b"" if from_file else data
                        if to_file:
                            with open(self.path("out.txt"), "wb") as out:
                                r = self.run_tovrel(*args, stdin=stdin, stdout=out)
                            got = self.read("out.txt")
                        else:
                            r = self.run_tovrel(*args, stdin=stdin)
                            got = r.stdout
                        self.assertEqual(r.returncode, OK, r.stderr)
                        self.assertEqual(got, expected)

    def test_clusters_across_pieces(self):
        # Characters of several code points at the start and end of lines, so
        # at the edges of the pieces a large text goes through: streamed to
        # standard output and transformed whole for -o, they agree.
        line = "\u0301a 🇹🇼e\u0301 中\ufe0f文 ❤\ufe0f\t\u0301 👨\u200d👩\u200d👧"
        text = "\n".join(line * (i % 4) + " " * (i % 3) for i in range(40000))
        self.make("in.txt", text)
        for command in ("add-space", "remove-space"):
            with self.subTest(command=command):
                with open(self.path("streamed.txt"), "wb") as out:
                    r = self.run_tovrel(command, "in.txt", stdout=out)
                self.assertEqual(r.returncode, OK, r.stderr)
                r = self.run_tovrel(command, "in.txt", "-o", "whole.txt")
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(self.read("streamed.txt"), self.read("whole.txt"))
                self.assertNotEqual(self.read("whole.txt"), text.encode())

    def test_output_file(self):
        self.make("in.txt", ZH)
        for args in (["-o", "out.txt"], ["-oout.txt"], ["--output=out.txt"],
                     ["--output", "out.txt"]):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", "in.txt", *args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))
                self.assertEqual(self.read("out.txt"), SPACED.encode())
                os.remove(self.path("out.txt"))

    def test_output_may_be_the_input(self):
        self.make("in.txt", ZH)
        r = self.run_tovrel("add-space", "in.txt", "-o", "in.txt")
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(self.read("in.txt"), SPACED.encode())

    def test_in_place(self):
        self.make("a.txt", ZH, mode=0o640)
        self.make("b.txt", "\ufeff好 ")
        r = self.run_tovrel("add-space", "--in-place", "a.txt", "b.txt")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))
        self.assertEqual(self.read("a.txt"), SPACED.encode())
        self.assertEqual(stat.S_IMODE(os.stat(self.path("a.txt")).st_mode), 0o640)
        # Each file keeps its own encoding, byte-order mark included.
        self.assertEqual(self.read("b.txt"), "\ufeff好".encode())
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["a.txt", "b.txt"])

    def test_in_place_rewrites_nothing_when_one_file_fails(self):
        self.make("a.txt", ZH)
        self.make("b.txt", b"\xff")
        r = self.run_tovrel("add-space", "-i", "a.txt", "b.txt")
        self.assert_error(r, INVALID, "b.txt")
        self.assertEqual(self.read("a.txt"), ZH.encode())

    def test_encodings(self):
        utf16le = "\ufeff中文\r\n".encode("utf-16-le")
        utf16be = "\ufeff中文".encode("utf-16-be")
        big5 = "中文\r\n".encode("big5")
        cases = [
            # input, arguments, expected output
            (utf16le, [], "\ufeff中 文 \r\n".encode("utf-16-le")),
            (utf16be, [], "\ufeff中 文".encode("utf-16-be")),
            (utf16le, ["--to", "UTF-8"], "中 文 \r\n".encode()),
            ("\ufeff中文".encode(), [], "\ufeff中 文".encode()),
            ("\ufeff中文".encode(), ["--to", "utf8"], "中 文".encode()),
            (big5, ["--from", "BIG5"], "中 文 \r\n".encode("big5")),
            (big5, ["--from", "big5", "--to", "UTF-8"], "中 文 \r\n".encode()),
            ("中文".encode(), ["--to", "BIG5"], "中 文".encode("big5")),
            ("中文".encode(), ["--to", "UTF-16"], "\ufeff中 文".encode("utf-16-le")),
            ("中文".encode(), ["--to", "UTF-16BE"], "中 文".encode("utf-16-be")),
            ("中文".encode(), ["--to", "GB18030"], "中 文".encode("gb18030")),
        ]
        for data, args, expected in cases:
            with self.subTest(data=data, args=args):
                r = self.run_tovrel("add-space", *args, stdin=data)
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(r.stdout, expected)
                self.make("in.txt", data)
                r = self.run_tovrel("add-space", *args, "in.txt", "-o", "out.txt")
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(self.read("out.txt"), expected)

    def test_locale_code_page(self):
        # Skipped only where the locale is not there, which is asked of the
        # system, not told by the program's own failure.
        import locale
        try:
            saved = locale.setlocale(locale.LC_CTYPE)
            locale.setlocale(locale.LC_CTYPE, "zh_TW.BIG5")
            locale.setlocale(locale.LC_CTYPE, saved)
        except locale.Error:
            self.skipTest("no zh_TW.BIG5 locale on this machine (tests/big5-locale.sh makes it "
                          "as root)")
        r = self.run_tovrel("add-space", "--to", "locale", stdin="中文".encode(),
                            env={"LC_ALL": "zh_TW.BIG5"})
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(r.stdout, "中 文".encode("big5"))

    def test_line_breaks(self):
        text = "中\r\n文\nx\r".encode()
        for mode, expected in (("crlf", "中 \r\n文 \r\nx\r"), ("lf", "中 \n文 \nx\r"),
                               ("keep", "中 \r\n文 \nx\r")):
            with self.subTest(mode=mode):
                r = self.run_tovrel("add-space", "--line-breaks", mode, stdin=text)
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(r.stdout, expected.encode())
                r = self.run_tovrel("add-space", f"--line-breaks={mode}", "--to", "BIG5",
                                    stdin=text)
                self.assertEqual(r.stdout, expected.encode("big5"))

    def test_question_marks(self):
        r = self.run_tovrel("add-space", "--to", "BIG5", "--unwritable=question-mark",
                            stdin="中😀文".encode())
        self.assertEqual(r.returncode, OK)
        self.assertEqual(r.stdout, "中 ? 文".encode("big5"))
        self.assertIn("U+1F600", r.stderr.decode())

    def test_check(self):
        self.make("good.txt", "中 文 \nabc")
        self.make("bad.txt", "abc\n中 文 \n好的")
        r = self.run_tovrel("add-space", "--check", "good.txt")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))
        r = self.run_tovrel("add-space", "--check", "good.txt", "bad.txt")
        self.assertEqual((r.returncode, r.stderr), (CHECK_FAILED, b""))
        self.assertEqual(r.stdout.decode(), "bad.txt:3:2: not as add-space would leave it.\n")
        r = self.run_tovrel("remove-space", "--check", stdin="中 文".encode())
        self.assertEqual((r.returncode, r.stderr), (CHECK_FAILED, b""))
        self.assertEqual(r.stdout.decode(),
                         "standard input:1:2: not as remove-space would leave it.\n")
        self.assertEqual(self.read("bad.txt"), "abc\n中 文 \n好的".encode())

    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["add-space", "--help"]):
            r = self.run_tovrel(*args)
            self.assertEqual(r.returncode, OK)
            self.assertIn(b"Usage: tovrel add-space", r.stdout)
            self.assertIn(b"Exit status:", r.stdout)
            for option in (b"--diff", b"--check", b"--quiet", b"--color", b"--recursive",
                           b"--include GLOB", b"--verbose", b"--files0-from=FILE"):
                self.assertIn(option, r.stdout)
        r = self.run_tovrel("--version")
        self.assertEqual((r.returncode, r.stdout), (OK, f"tovrel {VERSION}\n".encode()))

    def test_no_toolkit_loaded(self):
        r = self.run_tovrel("add-space", stdin=b"x", env={"LD_DEBUG": "libs"})
        self.assertEqual(r.returncode, OK)
        loaded = re.findall(r"calling init: (\S+)", r.stderr.decode())
        self.assertTrue(loaded, "LD_DEBUG shows no library")
        self.assertFalse([lib for lib in loaded if "Qt" in lib or "libGL" in lib], loaded)

    def test_icu_loaded_only_when_needed(self):
        # ICU's libraries and its 30 MB of data cost a command more than its
        # work: they are loaded only for detecting a code page, naming a
        # character in a message, or finding a character around one that
        # joins others and cannot be written. LD_DEBUG lists dlopen's too.
        self.make("in.txt", "中文 text, « déjà » — “vu” … 12 €\n")
        french = "Le café crème était servi à la fenêtre de l'hôtel, déjà froid.\n" * 20
        cases = [
            (["add-space"], "中文 déjà « »\n".encode(), OK, False),
            (["remove-space", "in.txt"], b"", OK, False),
            (["add-space", "--check", "in.txt"], b"", CHECK_FAILED, False),
            (["add-space", "--to", "BIG5"], "中文，字\n".encode(), OK, False),
            (["add-space", "--from", "UTF-8"], b"plain\n", OK, False),
            (["add-space", "--from", "auto"], Detection.SUBTITLES.encode("big5"), OK, True),
            # The message on bytes that are not UTF-8 says what they look like.
            (["add-space"], french.encode("latin-1"), INVALID, True),
            (["add-space", "--to", "BIG5"], "a\u200bb\n".encode(), UNWRITABLE, True),
            (["add-space", "--to", "BIG5"], "e\u0301\n".encode(), UNWRITABLE, True),
        ]
        for args, stdin, status, icu in cases:
            with self.subTest(args=args, stdin=stdin):
                r = self.run_tovrel(*args, stdin=stdin, env={"LD_DEBUG": "libs"})
                self.assertEqual(r.returncode, status, r.stderr)
                loaded = re.findall(r"calling init: (\S+)", r.stderr.decode())
                self.assertTrue(loaded, "LD_DEBUG shows no library")
                self.assertEqual(any("libicu" in lib for lib in loaded), icu, loaded)


class Errors(Tovrel):
    def test_usage(self):
        cases = [
            (["frobnicate"], "Unknown command"),
            (["add-space", "--frob"], "Unknown option '--frob'"),
            (["add-space", "-o"], "needs a file name"),
            (["add-space", "-o", "a", "-o", "b", "x"], "given twice"),
            (["add-space", "--in-place"], "needs files"),
            (["add-space", "--in-place", "-"], "needs files"),
            (["add-space", "-i", "x", "-o", "y"], "cannot go together"),
            (["add-space", "--check", "-o", "y"], "writes nothing"),
            (["add-space", "-i", "x", "x"], "same file twice"),
            (["add-space", "--line-breaks", "cr"], "crlf, lf or keep"),
            (["add-space", "--unwritable=drop"], "question-mark or refuse"),
            (["add-space", "--check=yes"], "takes no value"),
            (["add-space", "--from", "NO-SUCH"], "Unknown encoding 'NO-SUCH' for --from"),
            (["add-space", "--to", "NO-SUCH"], "Unknown encoding 'NO-SUCH' for --to"),
            (["add-space", "--diff", "--check"], "cannot go together"),
            (["add-space", "--diff", "-i", "x"], "--diff writes nothing"),
            (["add-space", "--diff", "-o", "y"], "--diff writes nothing"),
            (["add-space", "-q"], "goes with --check or --diff"),
            (["add-space", "--diff", "--color=red"], "always, auto or never"),
            (["add-space", "--include=*.txt", "x"], "needs -r"),
            (["add-space", "--files0-from=-", "-"], "cannot name it as a file too"),
            (["add-space", "--files0-from"], "needs a file name"),
            (["add-space", "-r=yes"], "Unknown option"),
            (["add-space", "--recursive=yes"], "takes no value"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.run_tovrel(*args, stdin=b"x")
                self.assert_error(r, USAGE, fragment)
                self.assertEqual(r.stdout, b"")

    def test_a_file_first_is_for_the_windows(self):
        """A file's name alone starts the windows (which say here that there
        is no desktop), whether the file is there or not; a word that names
        nothing and could be a mistyped command is told on the terminal."""
        self.make("notes", ZH)
        self.make("add-space", ZH)
        windows = (1, "tovrel needs a desktop session")
        cases = [
            (["notes"], windows),
            (["missing.srt"], windows),
            (["sub/missing"], windows),
            (["--", "add-space"], windows),
            (["notes", "-platform", "offscreen"], windows),
            (["add-spac"], (USAGE, "tovrel: Unknown command 'add-spac'.")),
            (["notes", "add-space"], (USAGE, "tovrel: Unknown command 'notes'.")),
        ]
        for args, (status, start) in cases:
            with self.subTest(args=args):
                r = self.run_tovrel(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(r.stderr.decode().startswith(start), r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_the_window_opens_one_file(self):
        self.make("a.txt", ZH)
        self.make("b.txt", ZH)
        runtime = tempfile.mkdtemp(dir=self.dir.name)
        os.chmod(runtime, 0o700)
        for args in (["a.txt", "b.txt"], ["-platform", "offscreen", "a.txt", "b.txt"],
                     ["a.txt", "--", "b.txt"]):
            with self.subTest(args=args):
                r = self.run_tovrel(*args, env={"QT_QPA_PLATFORM": "offscreen",
                                                "XDG_RUNTIME_DIR": runtime})
                self.assert_error(r, USAGE, "the window opens one file at a time")

    def test_unreadable_inputs(self):
        self.make("secret.txt", ZH, mode=0)
        os.mkdir(self.path("folder"))
        cases = [
            (["missing.txt"], "missing.txt does not exist"),
            ([""], "'' does not exist: a file name cannot be empty"),
            (["folder"], "folder is a folder"),
            (["secret.txt"], "Cannot read secret.txt: Permission denied"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", *args, "-o", "out.txt", user=nobody())
                self.assert_error(r, UNREADABLE, fragment)
                self.assertFalse(os.path.exists(self.path("out.txt")))
        folder = os.open(self.path("folder"), os.O_RDONLY)
        self.addCleanup(os.close, folder)
        r = subprocess.run([TOVREL, "add-space"], stdin=folder, capture_output=True)
        self.assert_error(r, UNREADABLE, "standard input is a folder")

    def test_invalid_input(self):
        cases = [
            (b"ab\ncd\x80", [], "standard input is not valid UTF-8: byte 5 (line 2)"),
            (b"\xe4\xb8", [], "byte 0 (line 1)"),
            (b"\xff\xfe\x00\xd8", [], "not valid UTF-16LE: byte 2 (line 1)"),
            (b"a\n\xff", ["--from", "BIG5"], "not valid Big5: byte 2 (line 2)"),
        ]
        for data, args, fragment in cases:
            with self.subTest(data=data):
                r = self.run_tovrel("add-space", *args, stdin=data)
                self.assert_error(r, INVALID, fragment)
                self.assertEqual(r.stdout, b"")
        # A later input's fault stops output to a file before its first
        # byte; a pipe has had the earlier input's text by then.
        self.make("good.txt", ZH)
        self.make("bad.txt", b"x\xc0\xaf")
        with open(self.path("out.txt"), "wb") as out:
            r = self.run_tovrel("add-space", "good.txt", "bad.txt", stdout=out)
        self.assert_error(r, INVALID, "bad.txt is not valid UTF-8: byte 1 (line 1)")
        self.assertEqual(self.read("out.txt"), b"")
        r = self.run_tovrel("add-space", "good.txt", "bad.txt")
        self.assert_error(r, INVALID, "bad.txt is not valid UTF-8: byte 1 (line 1)")
        self.assertEqual(r.stdout, SPACED.encode())

    def test_fault_late_in_a_large_input_leaves_no_output(self):
        # Far past the first pieces, so that output has begun where it can be
        # taken back, and must be; a pipe has had the lines before the fault.
        data = ("中文 abc\n" * 200000).encode() + b"\xff\n"
        self.make("in.txt", data)
        for from_file in (False, True):
            with self.subTest(from_file=from_file):
                args = ["add-space"] + (["in.txt"] if from_file else [])
                with open(self.path("out.txt"), "wb") as out:
                    r = self.run_tovrel(*args, stdin=b"" if from_file else data, stdout=out)
                self.assert_error(r, INVALID, "byte 2200000 (line 200001)")
                self.assertEqual(self.read("out.txt"), b"")
                r = self.run_tovrel(*args, stdin=b"" if from_file else data)
                self.assert_error(r, INVALID, "byte 2200000 (line 200001)")
                self.assertTrue(reference("中文 abc\n" * 200000, "add-space").encode()
                                .startswith(r.stdout))

    def test_input_that_is_the_output(self):
        self.make("a.txt", ZH)
        with open(self.path("a.txt"), "ab") as out:
            r = self.run_tovrel("add-space", "a.txt", stdout=out)
        self.assert_error(r, USAGE, "a.txt is standard output too")
        self.assertEqual(self.read("a.txt"), ZH.encode())

    def test_unwritable_characters(self):
        self.make("out.txt", "old")
        for args in (["--to", "BIG5"], ["--to", "BIG5", "-o", "out.txt"],
                     ["--to", "locale"]):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", *args, stdin="中😀\n文é".encode(),
                                    env={"LC_ALL": "C"})
                self.assert_error(r, UNWRITABLE, "U+1F600", "on line 1")
                self.assertEqual(r.stdout, b"")
                self.assertEqual(self.read("out.txt"), b"old")

    def test_unwritable_characters_as_a_reader_sees_them(self):
        # An emoji with its skin tone and a family joined by U+200D are one
        # character each; a joiner that stands alone is named, not shown.
        text = "中\U0001F44D\U0001F3FD文\n\U0001F468\u200d\U0001F469\u200d\U0001F467\n\u200dx"
        r = self.run_tovrel("remove-space", "--to", "BIG5", stdin=text.encode())
        self.assert_error(r, UNWRITABLE, "3 characters of the text have no bytes in the code page "
                          "Big5: U+1F44D U+1F3FD \"\U0001F44D\U0001F3FD\" on line 1, U+1F468 U+200D "
                          "U+1F469 U+200D U+1F467 \"\U0001F468\u200d\U0001F469\u200d\U0001F467\" on "
                          "line 2, U+200D ZERO WIDTH JOINER on line 3.")
        self.assertNotIn('""', r.stderr.decode())
        self.assertEqual(r.stdout, b"")
        r = self.run_tovrel("remove-space", "--to", "BIG5", "--unwritable=question-mark",
                            stdin=text.encode())
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(r.stdout, b"\xa4\xa4?\xa4\xe5\n?\n?x")
        self.assertIn("3 characters", r.stderr.decode())
        # CP1258 reads a letter and its mark back as one precomposed letter,
        # which is not what the text holds; the precomposed letter itself is.
        r = self.run_tovrel("remove-space", "--to", "CP1258", stdin="\u00c1A\u0301".encode())
        self.assert_error(r, UNWRITABLE, "1 character", "U+0041 U+0301")
        self.assertEqual(r.stdout, b"")
        r = self.run_tovrel("remove-space", "--to", "CP1258", "--unwritable=question-mark",
                            stdin="\u00c1A\u0301".encode())
        self.assertEqual(r.stdout, b"\xc1?")

    def test_refusal_says_what_became_of_the_output(self):
        # Far into a text the output encoding cannot write: a pipe has had
        # the lines before the piece that holds it, a file nothing.
        data = "中文 abc\n" * 100000 + "😀\n"
        self.make("big.txt", data)
        r = self.run_tovrel("add-space", "--to", "BIG5", "big.txt")
        self.assertEqual(r.returncode, UNWRITABLE, r.stderr)
        self.assertGreater(len(r.stdout), 0)
        message = r.stderr.decode()
        self.assertNotIn("Nothing was written", message)
        stopped = int(re.search(r"Writing stopped at line (\d+), and what came before it was "
                                r"written; --unwritable=question-mark", message).group(1))
        self.assertEqual(r.stdout, ("中 文 abc\n" * (stopped - 1)).encode("big5"))
        for out in (["-o", "out.txt"], []):
            with self.subTest(out=out):
                with open(self.path("file.txt"), "wb") as f:
                    r = self.run_tovrel("add-space", "--to", "BIG5", "big.txt", *out, stdout=f)
                self.assert_error(r, UNWRITABLE, "on line 100001. Nothing was written; --unwritable")
                self.assertEqual(self.read("file.txt"), b"")
                self.assertFalse(os.path.exists(self.path("out.txt")))

    def test_messages_about_a_text_name_its_file_among_several(self):
        self.make("a.txt", "中文\n")
        self.make("e.txt", "x😀\n")
        cases = [
            (["--unwritable=question-mark", "a.txt", "e.txt"], OK),
            (["--unwritable=question-mark", "--jobs", "2", "a.txt", "e.txt"], OK),
            (["a.txt", "e.txt"], UNWRITABLE),
            (["--jobs", "2", "a.txt", "e.txt"], UNWRITABLE),
            (["-o", "out.txt", "a.txt", "e.txt"], UNWRITABLE),
            (["--unwritable=question-mark", "-i", "e.txt", "a.txt"], OK),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", "--to", "BIG5", *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stderr.decode(),
                                 r"^tovrel: e\.txt: 1 character of the text has no bytes in the "
                                 r"code page Big5: U\+1F600 \"😀\" on line 1\. [^\n]+\n$")
        # One input is named by the sentence's place alone, as before.
        self.assertEqual(self.read("e.txt"), b"x? \n")
        self.make("e.txt", "x😀\n")
        r = self.run_tovrel("add-space", "--to", "BIG5", "--unwritable=question-mark", "e.txt")
        self.assertTrue(r.stderr.decode().startswith("tovrel: 1 character"), r.stderr)

    def test_code_pages_named_in_words(self):
        # The C library calls ASCII "ANSI_X3.4-1968"; people do not. A
        # locale that is named but not installed is named as such.
        missing = {"LC_ALL": "", "LC_CTYPE": "", "LANG": "zh_TW.nonexistent"}
        because = ("ASCII (the locale zh_TW.nonexistent that LANG names is not installed on "
                   "this system, so ASCII is used; install it, or start Tovrel under a UTF-8 or "
                   "Big5 locale)")
        cases = [
            (["add-space", "--to", "locale"], "中".encode(), missing, UNWRITABLE,
             "1 character of the text has no bytes in the code page " + because + ": U+4E2D"),
            (["add-space", "--from", "locale"], b"a\xff", missing, INVALID,
             "standard input is not valid " + because + ": byte 1 (line 1)"),
            (["add-space", "--to", "locale"], "中".encode(), {"LC_ALL": "C"}, UNWRITABLE,
             "the code page ASCII (the locale is C; start Tovrel under a UTF-8 or Big5 locale)"),
            (["add-space", "--to", "ANSI_X3.4-1968"], "中".encode(), {}, UNWRITABLE,
             "the code page ASCII: U+4E2D"),
        ]
        for args, data, env, status, fragment in cases:
            with self.subTest(args=args, env=env):
                r = self.run_tovrel(*args, stdin=data, env=env)
                self.assert_error(r, status, fragment)
                self.assertNotIn("ANSI_X3.4-1968", r.stderr.decode())

    def test_unwritable_output(self):
        self.make("in.txt", ZH)
        os.mkdir(self.path("locked"), 0o555)
        self.make("locked/out.txt", "old", mode=0o444)
        cases = [
            ("missing-folder/out.txt", "missing-folder/out.txt"),
            ("locked/out.txt", "locked/out.txt"),
        ]
        for output, fragment in cases:
            with self.subTest(output=output):
                r = self.run_tovrel("add-space", "in.txt", "-o", output, user=nobody())
                self.assert_error(r, WRITE_FAILED, fragment)
        self.assertEqual(self.read("locked/out.txt"), b"old")
        self.assertEqual(os.listdir(self.path("locked")), ["out.txt"])
        with open("/dev/full", "wb") as full:
            r = self.run_tovrel("add-space", "in.txt", stdout=full)
        self.assert_error(r, WRITE_FAILED, "standard output", "No space left on device")


def slow_producer(lines, pause):
    """A child that writes one line, then waits, and so on."""
    script = ("import sys, time\n"
              f"for line in {lines!r}:\n"
              "    sys.stdout.buffer.write(line.encode()); sys.stdout.flush()\n"
              f"    time.sleep({pause})\n")
    return subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)


def read_until(fd, wanted, deadline):
    """What fd gives until it holds `wanted` or the deadline (time.monotonic)
    passes, whichever comes first."""
    got = b""
    while wanted not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        got += chunk
    return got


class Edges(Tovrel):
    """Outputs that are not a folder of plain files, and a file system that
    moves under the program."""

    def environment(self):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment["LC_ALL"] = "C.UTF-8"
        return environment

    def test_output_into_a_fifo(self):
        self.make("in.txt", "中文\n" * 50000)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        reader.start()
        r = self.run_tovrel("add-space", "in.txt", "-o", "fifo")
        reader.join(30)
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(got, [reference("中文\n" * 50000, "add-space").encode()])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["fifo", "in.txt"])

    def test_input_from_a_fifo_waits_for_its_writer(self):
        """A FIFO among the inputs is read as cat reads it: whatever its writer
        sends, however late the writer comes, in its place among the files."""
        self.make("a.txt", "甲\n")
        self.make("b.txt", "乙\n")
        fifo = self.path("fifo")
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                os.mkfifo(fifo)

                def write_late():
                    time.sleep(0.5)
                    with open(fifo, "wb") as f:
                        f.write("管道\n".encode())

                writer = threading.Thread(target=write_late, daemon=True)
                writer.start()
                r = self.run_tovrel("add-space", "--jobs", jobs, "a.txt", "fifo", "b.txt")
                writer.join(30)
                os.unlink(fifo)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(r.stdout.decode(), "甲 \n管 道 \n乙 \n")

    def test_fifos_filled_one_after_another(self):
        """Two FIFOs whose writer fills the first, and opens the second only
        once the first is read to its end, as cat reads them: each input is
        opened when its turn comes."""
        first = "甲乙\n" * 30000  # more than a pipe holds
        second = "丙丁\n"
        expected = reference(first + second, "add-space")
        for args in (["--jobs", "1"], ["--jobs", "2"], ["-o", "out.txt"], ["--check"],
                     ["--diff"]):
            with self.subTest(args=args):
                for name in ("f1", "f2"):
                    os.mkfifo(self.path(name))
                failures = []

                def write_in_turn():
                    try:
                        with open(self.path("f1"), "wb") as f:
                            f.write(first.encode())
                            f.flush()
                            deadline = time.monotonic() + 30
                            while pipe_pending(f.fileno()) and time.monotonic() < deadline:
                                time.sleep(0.001)
                        with open(self.path("f2"), "wb") as f:
                            f.write(second.encode())
                    except OSError as e:
                        failures.append(e)

                writer = threading.Thread(target=write_in_turn, daemon=True)
                writer.start()
                try:
                    r = self.run_tovrel("add-space", *args, "f1", "f2", timeout=30)
                finally:
                    # Whatever happened, the writer is let go.
                    for name in ("f1", "f2"):
                        try:
                            fd = os.open(self.path(name), os.O_RDONLY | os.O_NONBLOCK)
                            os.close(fd)
                        except OSError:
                            pass
                    writer.join(30)
                    for name in ("f1", "f2"):
                        os.unlink(self.path(name))
                self.assertEqual(failures, [])
                if "--check" in args:
                    self.assertEqual((r.returncode, r.stdout.decode()),
                                     (CHECK_FAILED, "f1:1:2: not as add-space would leave "
                                      "it.\nf2:1:2: not as add-space would leave it.\n"))
                elif "--diff" in args:
                    self.assertEqual(r.returncode, CHECK_FAILED, r.stderr)
                    self.assertEqual(re.findall(r"^\+\+\+ b/(.*)$", r.stdout.decode(), re.M),
                                     ["f1", "f2"])
                else:
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
                    got = self.read("out.txt") if "-o" in args else r.stdout
                    self.assertEqual(got.decode(), expected)

    def test_output_into_a_character_device(self):
        self.make("in.txt", ZH)
        if os.geteuid() != 0:
            self.skipTest("making a device node needs root")
        os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        r = self.run_tovrel("add-space", "in.txt", "-o", "null")
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["in.txt", "null"])

    def test_output_into_a_socket(self):
        import socket
        self.make("in.txt", ZH)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.bind(self.path("sock"))
        server.listen(1)
        got = []

        def serve():
            connection, _ = server.accept()
            with connection:
                data = b""
                while chunk := connection.recv(65536):
                    data += chunk
                got.append(data)
        reader = threading.Thread(target=serve)
        reader.start()
        r = self.run_tovrel("add-space", "in.txt", "-o", "sock")
        reader.join(30)
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(got, [SPACED.encode()])
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.path("sock")).st_mode))

    def test_output_to_dev_stdout(self):
        self.make("in.txt", ZH)
        r = self.run_tovrel("add-space", "in.txt", "-o", "/dev/stdout")
        self.assertEqual((r.returncode, r.stdout), (OK, SPACED.encode()), r.stderr)
        with open(self.path("out.txt"), "ab") as out:
            out.write(b"kept ")
            out.flush()
            r = self.run_tovrel("add-space", "in.txt", "-o", "/dev/stdout", stdout=out)
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(self.read("out.txt"), b"kept " + SPACED.encode())

    def test_output_into_a_descriptor_that_is_a_pipe_or_a_socket(self):
        # /dev/fd/N and /dev/stderr lead to a pipe or a socket that has no
        # name of its own: written into, as 5>&1 in a shell would. Standard
        # output is elsewhere, so that it is not what is written into.
        import socket
        self.make("in.txt", "中文\n")
        self.make("b.txt", "好\n")
        for kind in ("pipe", "socket"):
            for name in ("/dev/fd/5", "/dev/stderr", "/proc/self/fd/7"):
                for jobs in ("1", "2"):
                    with self.subTest(kind=kind, name=name, jobs=jobs):
                        script = ('exec 5>&1 7>&1 2>&1 >/dev/null; '
                                  f'exec "$0" add-space --jobs {jobs} in.txt b.txt -o {name}')
                        if kind == "pipe":
                            r = subprocess.run(["sh", "-c", script, TOVREL],
                                               stdout=subprocess.PIPE, cwd=self.dir.name,
                                               timeout=60)
                            status, got = r.returncode, r.stdout
                        else:
                            ours, theirs = socket.socketpair()
                            p = subprocess.Popen(["sh", "-c", script, TOVREL], stdout=theirs,
                                                 cwd=self.dir.name)
                            theirs.close()
                            with ours, ours.makefile("rb") as reader:
                                got = reader.read()
                            status = p.wait(timeout=60)
                        self.assertEqual((status, got.decode()), (OK, "中 文 \n好 \n"))

    def test_several_inputs_without_unnamed_files_in_tmpdir(self):
        # Later files wait in unnamed files; where $TMPDIR cannot hold one
        # (a folder that is not there, a file system without O_TMPFILE)
        # they wait in memory.
        names = [self.make(f"{i}.txt", "中文" * (i % 5) + "\n") for i in range(12)]
        expected = "".join(reference("中文" * (i % 5) + "\n", "add-space") for i in range(12))
        for tmpdir in (self.path("not-there"), "/proc/self"):
            for jobs in ("1", "2", "4"):
                with self.subTest(tmpdir=tmpdir, jobs=jobs):
                    r = self.run_tovrel("add-space", "--jobs", jobs, *names,
                                        env={"TMPDIR": tmpdir})
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
                    self.assertEqual(r.stdout.decode(), expected)
                    # Standard output opened in the middle of a file waits
                    # whole in one.
                    self.make("out.txt", "0123456789")
                    with open(self.path("out.txt"), "r+b") as out:
                        out.seek(2)
                        r = self.run_tovrel("add-space", "--jobs", jobs, *names, stdout=out,
                                            env={"TMPDIR": tmpdir})
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
                    self.assertEqual(self.read("out.txt"), b"01" + expected.encode())

    def test_in_place_refuses_what_is_not_a_regular_file(self):
        self.make("a.txt", ZH)
        os.mkfifo(self.path("fifo"))
        r = self.run_tovrel("add-space", "-i", "a.txt", "fifo", stdin=b"")
        self.assertEqual(r.returncode, WRITE_FAILED, r.stderr)
        self.assertIn(b"fifo in place: it is not a regular file", r.stderr)
        self.assertEqual(self.read("a.txt"), ZH.encode())
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))

    def test_in_place_all_or_nothing(self):
        # Each file's fault is found and named; none is rewritten, and no
        # temporary file stays.
        self.make("a.txt", ZH, mode=0o666)
        self.make("b.txt", ZH, mode=0o444)
        self.make("c.txt", "中😀".encode(), mode=0o666)
        self.make("d.txt", b"\xff", mode=0o666)
        r = self.run_tovrel("add-space", "--to", "BIG5", "-i", "a.txt", "b.txt", "c.txt",
                            "d.txt", user=nobody())
        errors = r.stderr.decode()
        # The status is that of the first file's fault: b.txt cannot be
        # written by its user.
        self.assertEqual(r.returncode, WRITE_FAILED, errors)
        if nobody():
            self.assertIn("b.txt", errors)
        self.assertIn("c.txt: ", errors)
        self.assertIn("U+1F600", errors)
        self.assertIn("d.txt is not valid UTF-8", errors)
        self.assertTrue(errors.endswith("No file was rewritten.\n"), errors)
        self.assertEqual(self.read("a.txt"), ZH.encode())
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["a.txt", "b.txt", "c.txt", "d.txt"])

    def test_in_place_unwritable_second_file_leaves_the_first(self):
        if not nobody():
            self.skipTest("permissions do not hold for root, and nobody is not there")
        self.make("a.txt", ZH, mode=0o666)
        os.mkdir(self.path("locked"), 0o755)
        self.make("locked/b.txt", ZH)
        os.chmod(self.path("locked/b.txt"), 0o444)
        r = self.run_tovrel("add-space", "-i", "a.txt", "locked/b.txt", user=nobody())
        self.assert_error(r, WRITE_FAILED, "locked/b.txt", "Permission denied",
                          "No file was rewritten")
        self.assertEqual(self.read("a.txt"), ZH.encode())
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["a.txt", "locked"])
        self.assertEqual(os.listdir(self.path("locked")), ["b.txt"])

    def test_in_place_in_a_closed_folder_and_with_hard_links(self):
        # Rewritten in place, after every check: every name sees the text.
        self.make("a.txt", ZH, mode=0o666)
        os.link(self.path("a.txt"), self.path("a-link.txt"))
        os.mkdir(self.path("closed"), 0o777)
        self.make("closed/b.txt", ZH, mode=0o666)
        os.chmod(self.path("closed"), 0o555)
        r = self.run_tovrel("add-space", "-i", "a.txt", "closed/b.txt", user=nobody())
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(self.read("a-link.txt"), SPACED.encode())
        self.assertEqual(self.read("closed/b.txt"), SPACED.encode())

    def test_file_planted_in_a_shared_folder(self):
        if os.geteuid() != 0:
            self.skipTest("giving a file to another user needs root")
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        planted = os.path.join(shared, "out.txt")
        with open(planted, "wb") as f:
            f.write(b"planted")
        os.chmod(planted, 0o666)
        user = pwd.getpwnam("nobody")
        os.chown(planted, user.pw_uid, user.pw_gid)
        self.make("in.txt", "秘密")
        for args in (["in.txt", "-o", "shared/out.txt"], ["-i", "shared/out.txt"]):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", *args)
                self.assert_error(r, WRITE_FAILED, "shared/out.txt", "another user")
                self.assertEqual(os.stat(planted).st_uid, user.pw_uid)
                with open(planted, "rb") as f:
                    self.assertEqual(f.read(), b"planted")
                self.assertEqual(os.listdir(shared), ["out.txt"])

    def test_standard_output_opened_in_the_middle_of_a_file(self):
        # 1<> in the shell: written from its start, the file cannot be cut
        # back, so the output waits until it is whole.
        old = b"x" * 3000000
        self.make("out.txt", old)
        data = ("中文 abc\n" * 200000).encode() + b"\xff\n"
        with open(self.path("out.txt"), "r+b") as out:
            r = self.run_tovrel("add-space", stdin=data, stdout=out)
        self.assert_error(r, INVALID, "byte 2200000 (line 200001)")
        self.assertEqual(self.read("out.txt"), old)
        with open(self.path("out.txt"), "r+b") as out:
            r = self.run_tovrel("add-space", stdin=ZH.encode(), stdout=out)
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(self.read("out.txt"), SPACED.encode() + old[len(SPACED.encode()):])

    def test_slow_pipe_streams(self):
        producer = slow_producer(["中文\n", "第二\n", "三\n"], 3)
        self.addCleanup(producer.wait)
        tovrel = subprocess.Popen([TOVREL, "add-space"], stdin=producer.stdout,
                                  stdout=subprocess.PIPE, env=self.environment())
        producer.stdout.close()
        self.addCleanup(tovrel.wait)
        self.addCleanup(tovrel.stdout.close)
        got = read_until(tovrel.stdout.fileno(), b"\n", time.monotonic() + 2)
        self.assertEqual(got, "中 文 \n".encode())
        rest = read_until(tovrel.stdout.fileno(), b"never", time.monotonic() + 30)
        self.assertEqual(got + rest, reference("中文\n第二\n三\n", "add-space").encode())

    def test_error_late_in_a_pipe_ends_with_its_status(self):
        data = ("中文 abc\n" * 200000).encode() + b"\xff\n"
        r = self.run_tovrel("add-space", stdin=data)
        self.assert_error(r, INVALID, "byte 2200000 (line 200001)")
        # The lines before the fault went out as they came.
        self.assertGreater(len(r.stdout), 1000000)
        self.assertTrue(reference(("中文 abc\n" * 200000), "add-space").encode()
                        .startswith(r.stdout))

    def test_signal_leaves_no_temporary_file(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum):
                producer = slow_producer(["中文\n"] * 2000, 0.01)
                tovrel = subprocess.Popen([TOVREL, "add-space", "-o", "out.txt"],
                                          stdin=producer.stdout, cwd=self.dir.name,
                                          env=self.environment())
                producer.stdout.close()
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and not [
                        n for n in os.listdir(self.dir.name) if n.startswith(".tovrel-")]:
                    time.sleep(0.01)
                self.assertTrue([n for n in os.listdir(self.dir.name)
                                 if n.startswith(".tovrel-")], "no temporary file was seen")
                time.sleep(0.2)
                tovrel.send_signal(signum)
                self.assertEqual(tovrel.wait(10), -signum)
                producer.kill()
                producer.wait()
                self.assertEqual(os.listdir(self.dir.name), [])

    def test_signal_while_files_take_their_names_waits_for_the_last(self):
        """--in-place over many files, interrupted right after the first file
        was replaced: the others are replaced too, then the signal ends it."""
        names = [f"f{i:03}.txt" for i in range(600)]
        for name in names:
            self.make(name, ZH)
        # Hard links are rewritten in place, after the renames: a signal then
        # must not leave a file half written either.
        os.link(self.path(names[-1]), self.path("link"))
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum):
                first = os.stat(self.path(names[0])).st_ino
                tovrel = subprocess.Popen([TOVREL, "add-space", "-i", *names],
                                          cwd=self.dir.name, env=self.environment(),
                                          stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and tovrel.poll() is None:
                    try:
                        if os.stat(self.path(names[0])).st_ino != first:
                            break
                    except FileNotFoundError:
                        pass
                tovrel.send_signal(signum)
                _, errors = tovrel.communicate(timeout=30)
                self.assertIn(tovrel.returncode, (-signum, OK), errors)
                self.assertEqual(errors, b"")
                spaced = reference(ZH, "add-space").encode()
                unchanged = [n for n in names if self.read(n) != spaced]
                self.assertEqual(unchanged, [])
                self.assertEqual(self.read("link"), spaced)
                self.assertEqual(sorted(os.listdir(self.dir.name)), sorted(names + ["link"]))
                for name in names:
                    self.make(name, ZH)

    def test_check_of_a_file_cut_short_while_it_is_read(self):
        """A log rotated by truncating it while --check or --diff reads it
        ends the command with a verdict or a message, never with SIGBUS."""
        for mode in ("--check", "--diff"):
            with self.subTest(mode=mode):
                path = self.make("big.log", "中文abc\n" * 6000000)
                tovrel = subprocess.Popen([TOVREL, "add-space", mode, "big.log"],
                                          cwd=self.dir.name, env=self.environment(),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                # Cut it as soon as the program has it open: mapped, or read
                # from.
                proc = f"/proc/{tovrel.pid}"
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and tovrel.poll() is None:
                    try:
                        if path in open(f"{proc}/maps").read():
                            break
                        started = False
                        for fd in os.listdir(f"{proc}/fd"):
                            if os.readlink(f"{proc}/fd/{fd}") == path:
                                pos = open(f"{proc}/fdinfo/{fd}").readline().split()[1]
                                started = started or int(pos) > 0
                        if started:
                            break
                    except (FileNotFoundError, ProcessLookupError):
                        pass
                os.truncate(path, 0)
                _, errors = tovrel.communicate(timeout=60)
                # Cut in the middle of a character, what was read is no
                # longer UTF-8, and it says so.
                self.assertIn(tovrel.returncode, (OK, CHECK_FAILED, INVALID), errors)
                os.unlink(path)

    def test_in_place_leaves_a_file_it_would_not_change_as_it_was(self):
        """A file whose result is the file itself keeps its inode, time and
        links; the others are rewritten as ever."""
        self.make("spaced.txt", SPACED)
        self.make("marked.txt", b"\xef\xbb\xbf" + SPACED.encode())
        self.make("linked.txt", SPACED)
        os.link(self.path("linked.txt"), self.path("other-name.txt"))
        self.make("ascii.txt", "plain\r\n")
        self.make("crlf.txt", SPACED.replace("\n", "\r\n"))
        self.make("unspaced.txt", ZH)
        unchanged = ["spaced.txt", "marked.txt", "linked.txt", "ascii.txt"]
        past = 1_000_000_000
        for name in unchanged + ["crlf.txt", "unspaced.txt"]:
            os.utime(self.path(name), ns=(past, past))
        before = {name: (os.stat(self.path(name)).st_ino, self.read(name)) for name in unchanged}
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                r = self.run_tovrel("add-space", "-i", "--jobs", jobs, "--line-breaks", "lf",
                                    *unchanged[:3], "crlf.txt", "unspaced.txt")
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                r = self.run_tovrel("add-space", "-i", "--jobs", jobs, "--to", "BIG5",
                                    "ascii.txt")
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                for name in unchanged:
                    info = os.stat(self.path(name))
                    self.assertEqual((info.st_ino, self.read(name)), before[name], name)
                    self.assertEqual(info.st_mtime_ns, past, name)
                self.assertEqual(self.read("crlf.txt"), SPACED.encode())
                self.assertEqual(self.read("unspaced.txt"), reference(ZH, "add-space").encode())
                self.assertNotEqual(os.stat(self.path("unspaced.txt")).st_mtime_ns, past)
                self.assertEqual(sorted(os.listdir(self.dir.name)),
                                 sorted(unchanged + ["other-name.txt", "crlf.txt", "unspaced.txt"]))

    def test_in_place_keeps_what_another_program_wrote_meanwhile(self):
        """A log that grows after --in-place has read it is not replaced by
        the result of what was read: the lines added would be lost."""
        # A large file first keeps the command busy, so that the log's line
        # comes after the log was read and before any file took its name.
        big = "中文abc\n" * 3000000
        self.make("big.txt", big)
        text = "中文\n" * 1000
        path = self.make("grows.log", text)
        tovrel = subprocess.Popen([TOVREL, "add-space", "-i", "--jobs", "1", "big.txt",
                                   "grows.log"], cwd=self.dir.name, env=self.environment(),
                                  stderr=subprocess.PIPE)
        size = len(text.encode())
        proc = f"/proc/{tovrel.pid}"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and tovrel.poll() is None:
            try:
                done = False
                for fd in os.listdir(f"{proc}/fd"):
                    if os.readlink(f"{proc}/fd/{fd}") == path:
                        pos = open(f"{proc}/fdinfo/{fd}").readline().split()[1]
                        done = done or int(pos) >= size
                if done:
                    break
            except (FileNotFoundError, ProcessLookupError):
                pass
        with open(path, "ab") as f:
            f.write("追加\n".encode())
        _, errors = tovrel.communicate(timeout=60)
        # Whatever the timing, the line added is there.
        self.assertTrue(self.read("grows.log").endswith("追加\n".encode()), errors)
        if tovrel.returncode != OK:
            self.assert_error(subprocess.CompletedProcess(tovrel.args, tovrel.returncode,
                                                          None, errors),
                              WRITE_FAILED, "grows.log in place: it changed while it was read",
                              "No file was rewritten")
            self.assertEqual(self.read("grows.log"), (text + "追加\n").encode())
            self.assertEqual(self.read("big.txt"), big.encode())
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["big.txt", "grows.log"])

    def test_byte_order_as_it_came(self):
        cases = [
            ("中文".encode("utf-16-be"), ["--from", "UTF-16"], "中 文".encode("utf-16-be")),
            ("\ufeff中文".encode("utf-16-be"), ["--from", "UTF-16"],
             "\ufeff中 文".encode("utf-16-be")),
            ("\ufeff中文".encode("utf-16-le"), ["--from", "UTF-16"],
             "\ufeff中 文".encode("utf-16-le")),
            (b"\xef\xbb\xbf", [], b"\xef\xbb\xbf"),
            (b"\xff\xfe", [], b"\xff\xfe"),
        ]
        for data, args, expected in cases:
            with self.subTest(data=data, args=args):
                r = self.run_tovrel("add-space", *args, stdin=data)
                self.assertEqual((r.returncode, r.stdout), (OK, expected), r.stderr)
                self.make("in.txt", data)
                for way in (["-o", "out.txt"], ["-i"]):
                    self.make("out.txt", data)
                    target = "in.txt" if way == ["-i"] else "out.txt"
                    r = self.run_tovrel("add-space", *args, "in.txt", *way)
                    self.assertEqual(r.returncode, OK, r.stderr)
                    self.assertEqual(self.read(target), expected)

    def test_options_before_the_command(self):
        self.make("f.txt", ZH)
        r = self.run_tovrel("--in-place", "add-space", "f.txt")
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(self.read("f.txt"), SPACED.encode())
        r = self.run_tovrel("--to", "BIG5", "remove-space", stdin=SPACED.encode())
        self.assertEqual((r.returncode, r.stdout), (OK, ZH.encode("big5")), r.stderr)
        for args in (["--in-place", "f.txt"], ["--frob", "add-space"]):
            with self.subTest(args=args):
                r = self.run_tovrel(*args)
                self.assertEqual(r.returncode, USAGE, r.stderr)

    def test_unwritable_takes_no_file_name(self):
        self.make("a.txt", ZH)
        r = self.run_tovrel("add-space", "--unwritable", "a.txt")
        self.assert_error(r, USAGE, "--unwritable=refuse or --unwritable=question-mark")
        r = self.run_tovrel("add-space", "--unwritable", "question-mark", "a.txt")
        self.assertEqual((r.returncode, r.stdout), (OK, SPACED.encode()))
        r = self.run_tovrel("--help")
        self.assertIn(b"--unwritable=refuse|question-mark", r.stdout)

    def test_long_line_in_every_encoding(self):
        # No line feed at all: cut where the characters allow, the same text
        # comes out as from the whole.
        text = "中文，word 好 😀x  " * 40000
        expected = reference(text, "add-space")
        for encoding, args in (("utf-8", []), ("utf-16-le", ["--from", "UTF-16LE"]),
                               ("utf-16-be", ["--from", "UTF-16BE"]),
                               ("gb18030", ["--from", "GB18030"])):
            with self.subTest(encoding=encoding):
                data = text.encode(encoding)
                r = self.run_tovrel("add-space", *args, "--to", "UTF-8", stdin=data)
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertEqual(r.stdout.decode(), expected)

    def test_utf8_path_gives_what_the_utf16_path_gives(self):
        # UTF-8 in and out goes through the transform on bytes; with
        # TOVREL_UTF8_PATH=off the same input goes through UTF-16. Random
        # mixed text with every kind of character the transforms treat
        # apart, in short lines and in lines far longer than a piece that no
        # line feed ends, on both vector paths.
        rng = random.Random(18)
        kinds = ["a", "word", " ", "  ", "中", "文，", "。", "\n", "\r\n", "\r", "\t", "é",
                 "e\u0301", "\u0301", "😀", "👍🏽", "❤\ufe0f", "👩\u200d💻", "🇹🇼", "\ufeff",
                 "\u1100\u1161", "한", "\u0e01\u0e33", "\u0915\u094d\u0937", "\u00a0",
                 "\u3000", "\ufffd", "1\ufe0f\u20e3", "\U0001f3f3\ufe0f\u200d\U0001f308"]

        def text(length, line_feeds=True):
            pool = kinds if line_feeds else [k for k in kinds if "\n" not in k]
            return "".join(rng.choice(pool) for _ in range(length))

        texts = {
            "short lines": text(60000),
            "leading and trailing blanks": "  \n " + text(2000) + "  \n  ",
            "byte-order mark": "\ufeff" + text(3000),
            "long line": text(200000, line_feeds=False) + "\n" + text(3000),
            "long line to the end": " " + text(250000, line_feeds=False) + "   ",
            "blanks": " " * 300000 + "中" + " " * 300000,
        }
        for name, content in texts.items():
            data = content.encode()
            self.make("in.txt", data)
            for command in ("add-space", "remove-space"):
                for breaks in ([], ["--line-breaks", "crlf"], ["--line-breaks", "lf"]):
                    for wide in ("on", "off"):
                        for source in ("pipe", "file"):
                            args = [command, *breaks] + (["in.txt"] if source == "file" else [])
                            stdin = data if source == "pipe" else b""
                            with self.subTest(text=name, args=args, wide=wide):
                                bytes_path = self.run_tovrel(*args, stdin=stdin,
                                                             env={"TOVREL_WIDE_PATH": wide})
                                units_path = self.run_tovrel(*args, stdin=stdin, env={
                                    "TOVREL_WIDE_PATH": wide, "TOVREL_UTF8_PATH": "off"})
                                self.assertEqual(bytes_path.returncode, OK, bytes_path.stderr)
                                self.assertEqual(units_path.returncode, OK, units_path.stderr)
                                self.assertTrue(bytes_path.stdout == units_path.stdout)
                                # Both paths could share a fault: the plain
                                # transform, which neither calls, says what is right.
                                if not breaks and wide == "on" and source == "pipe":
                                    self.assertTrue(bytes_path.stdout == oracle(command, data))

    def test_utf8_path_reports_bad_bytes_where_decoding_does(self):
        # A wrong byte in a long line, across a read, at the very end, in a
        # character cut by the end of the input: the same sentence both ways.
        long_line = "中文" * 200000
        cases = [
            long_line.encode() + b"\xff" + b"x\n",
            ("中\n" * 50000).encode() + b"\xe4\xb8",
            ("a" * 65535).encode() + b"\xe4\xb8\x41\n",
            ("a" * 65534).encode() + b"\xe4\xb8\xad\xed\xa0\x80",
            b"\xef\xbb\xbf" + "中\n".encode() * 3 + b"\xc0\xaf",
            # In accented prose, which the blocks take whole: a letter cut
            # short, a lone continuation byte, a surrogate, an overlong form.
            ("« Où est la bibliothèque ? » Ça coûte 12 € — “très cher”…\n" * 3000).encode()
            + "déj".encode() + b"\xc3" + "  là\n".encode(),
            ("Ça coûte 12 € — “très cher”… " * 5000).encode() + b"\xa9" + "té\n".encode(),
            ("été à Noël\n" * 20000).encode() + b"\xed\xa0\x80" + "é\n".encode(),
            ("Ελληνικά и русский " * 4000).encode() + b"\xc1\x81" + "\n".encode(),
        ]
        for data in cases:
            self.make("bad.txt", data)
            for args in (["add-space"], ["add-space", "bad.txt"]):
                with self.subTest(size=len(data), args=args):
                    stdin = data if len(args) == 1 else b""
                    a = self.run_tovrel(*args, stdin=stdin)
                    b = self.run_tovrel(*args, stdin=stdin, env={"TOVREL_UTF8_PATH": "off"})
                    self.assertEqual(a.returncode, INVALID, a.stderr)
                    self.assertEqual((a.returncode, a.stderr), (b.returncode, b.stderr))

    def jobs_files(self, folder):
        """Files in a folder of their own: some fine, some already as the
        transform leaves them, one not UTF-8, some with characters Big5 has
        no bytes for, one large."""
        os.makedirs(self.path(folder), exist_ok=True)
        contents = [ZH * 3, SPACED + "\n", "plain\n", "😀中\n" * 3, ZH + "\n" + ZH,
                    "中文\n" * 100000, "a\nb\n中\xff", "😀\n\n😀文", "", "中 文 😀 \n"]
        names = []
        for n, text in enumerate(contents):
            data = text.encode().replace("\xff".encode(), b"\xff")
            names.append(os.path.join(folder, f"f{n}.txt"))
            self.make(names[-1], data)
        return names

    def test_jobs_keep_the_order_of_the_files(self):
        # Output, messages and status are the same whether the files are
        # worked on one at a time or four at once.
        for args in (["--check"], ["--to", "BIG5", "--unwritable=question-mark"], [],
                     ["--in-place", "--to", "BIG5", "--unwritable=question-mark"],
                     ["--in-place"]):
            for command in ("add-space", "remove-space"):
                results = []
                for jobs in ("1", "4"):
                    names = self.jobs_files(f"jobs{jobs}")
                    if args == ["--in-place"]:
                        names = [n for n in names if "f6" not in n]  # a run that succeeds
                    r = self.run_tovrel(command, "--jobs", jobs, *args, *names)
                    written = [self.read(n) for n in names]
                    folder = f"jobs{jobs}".encode()
                    results.append((r.returncode, r.stdout.replace(folder, b"X"),
                                    r.stderr.replace(folder, b"X"), written))
                with self.subTest(args=args, command=command):
                    self.assertEqual(results[0], results[1])
                    # Several files have something to say, or all went well.
                    if args == ["--in-place"]:
                        self.assertEqual(results[0][:3:2], (OK, b""))
                    else:
                        # --check names the files on standard output.
                        said = results[0][2].count(b"tovrel: ")
                        if args == ["--check"]:
                            said += results[0][1].count(b"would leave it.")
                        self.assertGreaterEqual(said, 2 if args else 1, results[0][2])

    def test_jobs_write_later_files_in_the_first_files_encoding(self):
        # Files after the first are transformed beside it before its
        # encoding, which the output takes, is known.
        self.make("a.txt", "\ufeff中文\n".encode("utf-16-le"))
        self.make("b.txt", "文字😀\n" * 20000)
        self.make("c.txt", b"\xef\xbb\xbf" + "好".encode())
        results = [self.run_tovrel("add-space", "--jobs", jobs, "a.txt", "b.txt", "c.txt")
                   for jobs in ("1", "4")]
        self.assertEqual(results[0].returncode, OK, results[0].stderr)
        self.assertEqual(results[0].stdout, results[1].stdout)
        self.assertEqual(results[1].stdout.decode("utf-16"),
                         "中 文 \n" + "文 字 😀 \n" * 20000 + "好")

    def test_jobs_in_place_rewrites_nothing_when_one_file_fails(self):
        names = self.jobs_files("all")
        before = [self.read(n) for n in names]
        r = self.run_tovrel("add-space", "--jobs", "4", "--in-place", *names)
        self.assert_error(r, INVALID, "f6.txt is not valid UTF-8: byte 7 (line 3)",
                          "No file was rewritten.")
        self.assertEqual([self.read(n) for n in names], before)
        self.assertEqual(sorted(os.listdir(self.path("all"))),
                         sorted(os.path.basename(n) for n in names))

    def test_jobs_takes_a_count(self):
        self.make("a.txt", ZH)
        for value in ("0", "x", "", "-1", "99999"):
            with self.subTest(value=value):
                r = self.run_tovrel("add-space", "--jobs", value, "a.txt")
                self.assert_error(r, USAGE, "--jobs")
        r = self.run_tovrel("add-space", "--jobs=3", "a.txt")
        self.assertEqual((r.returncode, r.stdout), (OK, SPACED.encode()), r.stderr)


ESCAPE = re.compile(rb"\x1b\[[0-9;]*m")


def on_a_terminal(test, *args, env=None):
    """Runs tovrel with a pseudo-terminal as standard output, as a user at a
    shell has it; returns the status and what the terminal got."""
    import pty
    main, child = pty.openpty()
    environment = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    environment.update({"LC_ALL": "C.UTF-8", **(env or {})})
    process = subprocess.Popen([TOVREL, *args], stdout=child, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, env=environment, cwd=test.dir.name)
    os.close(child)
    got = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal is gone once the child has ended
            break
        if not chunk:
            break
        got += chunk
    os.close(main)
    process.wait(timeout=60)
    return process.returncode, got.replace(b"\r\n", b"\n")


class Detection(Tovrel):
    """--from auto: each input in the encoding it most likely is in."""

    SUBTITLES = ("1\n00:00:01,000 --> 00:00:03,500\n我們明天早上在車站見面，好嗎？\n\n"
                 "2\n00:00:04,000 --> 00:00:06,000\n沒問題，我會準時到的。\n\n"
                 "3\n00:00:06,500 --> 00:00:09,000\n別忘了帶你的護照和車票。\n")
    SIMPLIFIED = ("1\n00:00:01,000 --> 00:00:03,500\n这是一个简单的例子，说明程序如何处理中文。\n\n"
                  "2\n00:00:04,000 --> 00:00:06,000\n我们希望每个字后面都有一个空格。\n")
    # Name, text, Python's codec, what --verbose calls it.
    MIXED = [
        ("a_big5.srt", SUBTITLES, "big5", "Big5"),
        ("b_gb18030.srt", SIMPLIFIED, "gb18030", "GB18030"),
        ("c_utf8.srt", SUBTITLES, "utf-8", "UTF-8"),
        ("d_utf16le.srt", SUBTITLES, "utf-16-le", "UTF-16LE without a byte-order mark"),
        ("e_utf16be.srt", SIMPLIFIED, "utf-16-be", "UTF-16BE without a byte-order mark"),
        ("f_marked.srt", "\ufeff" + SIMPLIFIED, "utf-16-le", "UTF-16LE"),
    ]

    def test_folder_of_mixed_encodings_spaced_in_place_each_in_its_own(self):
        os.makedirs(self.path("subs"))
        for name, text, codec, _ in self.MIXED:
            self.make("subs/" + name, text.encode(codec))
        # Without --from the files that are not UTF-8 fail the run, UTF-16
        # without a mark among them.
        r = self.run_tovrel("add-space", "-r", "-i", "subs")
        self.assertEqual(r.returncode, INVALID, r.stderr)
        self.assertIn("No file was rewritten.", r.stderr.decode())
        for args in (["--jobs", "1"], []):
            with self.subTest(args=args):
                for name, text, codec, _ in self.MIXED:
                    self.make("subs/" + name, text.encode(codec))
                r = self.run_tovrel("add-space", "-r", "-i", "--from", "auto", "--verbose",
                                    *args, "subs")
                self.assertEqual(r.returncode, OK, r.stderr)
                said = r.stderr.decode().splitlines()
                self.assertEqual([line for line in said if ".srt: " in line],
                                 [f"tovrel: subs/{name}: {words}"
                                  for name, _, _, words in self.MIXED])
                for name, text, codec, _ in self.MIXED:
                    mark = "\ufeff" if text.startswith("\ufeff") else ""
                    spaced = mark + reference(text.removeprefix(mark), "add-space")
                    self.assertEqual(self.read("subs/" + name), spaced.encode(codec), name)

    def test_any_output_encoding(self):
        for text, codec in ((self.SUBTITLES, "big5"), (self.SIMPLIFIED, "gb18030"),
                            (self.SUBTITLES, "utf-16-le")):
            with self.subTest(codec=codec):
                data = text.encode(codec)
                spaced = reference(text, "add-space")
                r = self.run_tovrel("add-space", "--from", "auto", "--to", "UTF-8", stdin=data)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(r.stdout, spaced.encode())
                # Without --to, in its own encoding; --check reads it alike.
                r = self.run_tovrel("add-space", "--from", "auto", stdin=data)
                self.assertEqual((r.returncode, r.stdout), (OK, spaced.encode(codec)), r.stderr)
                self.make("spaced.srt", spaced.encode(codec))
                r = self.run_tovrel("add-space", "--check", "--from", "auto", "spaced.srt")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))

    def test_unsure_refuses_the_file_and_names_what_it_may_be(self):
        os.makedirs(self.path("subs"))
        good = self.make("subs/good.srt", self.SUBTITLES.encode("big5"))
        short = self.make("subs/short.srt", "中文\n".encode("big5"))
        for args in (["-r", "-i", "subs"], ["--check", "subs/short.srt"], ["subs/short.srt"]):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", "--from", "auto", *args)
                self.assertEqual(r.returncode, INVALID, r.stderr)
                self.assertIn(
                    "subs/short.srt is not valid UTF-8: byte 0 (line 1) is not part of a "
                    "character; it may be Big5, GB18030 or EUC-KR, which --from auto cannot "
                    "tell apart: try --from BIG5, --from GB18030 or --from EUC-KR.",
                    r.stderr.decode())
                self.assertEqual(r.stdout, b"")
        self.assertEqual(self.read(good), self.SUBTITLES.encode("big5"))
        self.assertEqual(self.read(short), "中文\n".encode("big5"))
        r = self.run_tovrel("add-space", "--from", "BIG5", "subs/short.srt")
        self.assertEqual((r.returncode, r.stdout), (OK, "中 文 \n".encode("big5")), r.stderr)

    def test_later_bytes_that_do_not_fit_fail_cleanly(self):
        # The detector looks at the first 64 KiB; a fault past them is the
        # encoding's, said as always, and the file is left as it was.
        data = (self.SUBTITLES * 400).encode("big5")
        self.assertGreater(len(data), 65536)
        self.make("long.srt", data + b"\n\xff\n")
        r = self.run_tovrel("add-space", "-i", "--from", "auto", "long.srt")
        self.assert_error(r, INVALID, f"long.srt is not valid Big5: byte {len(data) + 1} "
                          f"(line {self.SUBTITLES.count(chr(10)) * 400 + 2})",
                          "No file was rewritten.")
        self.assertEqual(self.read("long.srt"), data + b"\n\xff\n")

    def test_not_utf8_suggests_auto_or_the_code_page(self):
        big5 = self.SUBTITLES.encode("big5")
        utf16 = self.SUBTITLES.encode("utf-16-le")
        tail = "is not part of a character; "
        cases = [
            (big5, "byte 32 (line 3) " + tail + "it looks like Big5: try --from auto or "
             "--from BIG5."),
            (self.SIMPLIFIED.encode("gb18030"), "byte 32 (line 3) " + tail + "it looks like "
             "GB18030: try --from auto or --from GB18030."),
            (utf16, "byte 72 (line 3) " + tail + "it looks like UTF-16LE without a "
             "byte-order mark: try --from auto or --from UTF-16LE."),
            (b"ab\ncd\xff\n", "byte 5 (line 2) " + tail + "if it is in another encoding, try "
             "--from auto, or name it with --from."),
        ]
        for data, said in cases:
            self.make("sub.srt", data)
            # Streamed as bytes or decoded, from a file or a pipe, or whole.
            for args, stdin, env, name in (
                    (["sub.srt"], b"", None, "sub.srt"),
                    ([], data, None, "standard input"),
                    (["sub.srt"], b"", {"TOVREL_UTF8_PATH": "off"}, "sub.srt"),
                    (["-"], data, {"TOVREL_UTF8_PATH": "off"}, "standard input"),
                    (["--to", "UTF-16LE", "sub.srt"], b"", None, "sub.srt"),
                    (["--check", "sub.srt"], b"", None, "sub.srt")):
                with self.subTest(data=data[:8], args=args, env=env):
                    r = self.run_tovrel("add-space", *args, stdin=stdin, env=env)
                    self.assert_error(r, INVALID, f"{name} is not valid UTF-8: {said}")


class Diffs(Tovrel):
    def test_diff_of_a_small_case(self):
        self.make("a.txt", "abc\n中文\nxyz\n")
        self.make("done.txt", "abc\n中 文 \nxyz\n")
        r = self.run_tovrel("add-space", "--diff", "a.txt", "done.txt")
        self.assertEqual((r.returncode, r.stderr), (CHECK_FAILED, b""))
        self.assertEqual(r.stdout.decode(), "--- a/a.txt\n"
                                            "+++ b/a.txt\n"
                                            "@@ -1,3 +1,3 @@\n"
                                            " abc\n"
                                            "-中文\n"
                                            "+中 文 \n"
                                            " xyz\n")
        self.assertEqual(self.read("a.txt"), "abc\n中文\nxyz\n".encode())
        r = self.run_tovrel("add-space", "--diff", "done.txt")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))
        r = self.run_tovrel("add-space", "--diff", "-q", "a.txt")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (CHECK_FAILED, b"", b""))
        # Standard input is named as diff names it; an error in one file
        # still lets the others be shown, and the error's status wins.
        r = self.run_tovrel("remove-space", "--diff", stdin="中 文".encode())
        self.assertEqual(r.stdout.decode(), "--- a/-\n+++ b/-\n@@ -1 +1 @@\n-中 文\n"
                                            "\\ No newline at end of file\n+中文\n"
                                            "\\ No newline at end of file\n")
        self.make("bad.txt", b"\xff")
        r = self.run_tovrel("add-space", "--diff", "bad.txt", "a.txt")
        self.assertEqual(r.returncode, INVALID)
        self.assertIn(b"+++ b/a.txt", r.stdout)

    def test_diff_is_what_diff_u_prints(self):
        # Real files, written by the transform and compared by diff -u: the
        # lines pair one for one (CR LF kept, no line break added or taken
        # away) except for blanks stripped at the very end of a text.
        filler = [f"line {i}" for i in range(40)]
        texts = {
            "far.txt": "\n".join(filler[:5] + ["中文"] + filler[5:30] + ["好的"] + filler[30:]),
            "near.txt": "\n".join(filler[:5] + ["中文"] + filler[5:11] + ["好"] +
                                  filler[11:18] + ["天"] + filler[18:]) + "\n",
            "crlf.srt": "1\r\n00:00:01,000 --> 00:00:02,000\r\n你好，世界\r\n\r\n"
                        "2\r\n00:00:03,000 --> 00:00:04,000\r\nOK\r\n",
            "ends.txt": "  中文\nabc\n\n好\n   ",
            "blank-end.txt": "中\n  \n",
            "lone-cr.txt": "中\r文\nx\n",
            "spaced.txt": "中 文 ， 好 \nabc 天 \n",
            "top-and-tail.txt": "中\n" + "\n".join(filler) + "\n文",
            "only-blanks.txt": "   ",
            "empty.txt": "",
            "blank-lines.txt": "  \n\n中\n\n\n",
        }
        # diff's search pairs a line emptied of its blanks with the empty
        # line after it; ours pairs line n with line n, as the transform does.
        pairs_otherwise = {"blank-lines.txt"}
        for command in ("add-space", "remove-space"):
            for name, text in texts.items():
                with self.subTest(command=command, file=name):
                    self.make(name, text)
                    r = self.run_tovrel(command, name, "-o", "after")
                    self.assertEqual(r.returncode, OK, r.stderr)
                    after = self.read("after").decode()
                    before_lines = text.splitlines(keepends=True)
                    after_lines = after.splitlines(keepends=True)
                    self.assertIn(len(before_lines) - len(after_lines), (0, 1))
                    if len(after_lines) < len(before_lines):
                        self.assertEqual(before_lines[-1].strip(" "), "")
                    for old, new in zip(before_lines, after_lines):
                        ending = re.compile(r"(\r\n|\n)?$")
                        if new is not after_lines[-1]:
                            self.assertEqual(ending.search(old).group(), ending.search(new).group())
                    expected = subprocess.run(["diff", "-u", name, "after"], cwd=self.dir.name,
                                              capture_output=True).stdout.decode()
                    r = self.run_tovrel(command, "--diff", name)
                    self.assertEqual(r.returncode, CHECK_FAILED if expected else OK, r.stderr)
                    if expected:
                        body = expected.split("\n", 2)[2]
                        expected = f"--- a/{name}\n+++ b/{name}\n{body}"
                    ours = r.stdout.decode()
                    if name in pairs_otherwise:
                        # Same hunks, same lines, another pairing.
                        self.assertEqual(sorted(ours.splitlines()), sorted(expected.splitlines()))
                    else:
                        self.assertEqual(ours, expected)
                    # Whatever the pairing, the diff is a patch that makes the result.
                    if ours:
                        p = subprocess.run(["patch", "-s", "-o", "patched", name],
                                           input=r.stdout, cwd=self.dir.name,
                                           capture_output=True)
                        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                        self.assertEqual(self.read("patched"), self.read("after"))
                        os.remove(self.path("patched"))

    def test_diffs_apply_to_marked_files_and_odd_names(self):
        # A byte-order mark on the first line, names with a blank, a line
        # feed, a tab, a quote and a backslash: patch -p1 applies every diff
        # and gives the bytes --in-place gives.
        files = {
            "mark.txt": "\ufeff中文\nabc\n".encode(),
            "mark only first.txt": "\ufeff中文".encode(),
            "with blank.txt": "中文\n".encode(),
            "new\nline.txt": "中文\n".encode(),
            "tab\there.txt": "中文\n".encode(),
            'quote"and\\back.txt': "中文\n".encode(),
            "中文 name.txt": "好\n".encode(),
        }
        for command in ("add-space", "remove-space"):
            with self.subTest(command=command):
                for folder in ("patched", "rewritten"):
                    os.makedirs(self.path(folder), exist_ok=True)
                    for name, data in files.items():
                        data = data if command == "add-space" else \
                            data.decode().replace("中文", "中 文").encode()
                        self.make(os.path.join(folder, name), data)
                r = subprocess.run([TOVREL, command, "--diff", *files], capture_output=True,
                                   cwd=self.path("patched"), timeout=60)
                self.assertEqual(r.returncode, CHECK_FAILED, r.stderr)
                p = subprocess.run(["patch", "-p1", "--batch", "--no-backup-if-mismatch"],
                                   input=r.stdout, capture_output=True,
                                   cwd=self.path("patched"), timeout=60)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                r = subprocess.run([TOVREL, command, "-i", *files], capture_output=True,
                                   cwd=self.path("rewritten"), timeout=60)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                for name in files:
                    self.assertEqual(self.read(os.path.join("patched", name)),
                                     self.read(os.path.join("rewritten", name)), name)
                    self.assertNotEqual(self.read(os.path.join("patched", name)),
                                        files[name] if command == "add-space" else b"", name)
                self.assertEqual(sorted(os.listdir(self.path("patched"))), sorted(files))
                shutil.rmtree(self.path("patched"))
                shutil.rmtree(self.path("rewritten"))

    def test_colour(self):
        self.make("a.txt", "abc\n中文\n")
        red, green, cyan = b"\x1b[31m-", b"\x1b[32m+", b"\x1b[36m@@"
        status, got = on_a_terminal(self, "add-space", "--diff", "a.txt")
        self.assertEqual(status, CHECK_FAILED)
        for code in (red, green, cyan):
            self.assertIn(code, got)
        self.assertIn("\x1b[31m-中文\x1b[m\n".encode(), got)
        self.assertEqual(ESCAPE.sub(b"", got).decode(),
                         "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n abc\n-中文\n+中 文 \n")
        cases = [
            # (on a terminal, arguments, environment, coloured)
            (True, ["--color=never"], {}, False),
            (True, [], {"NO_COLOR": "1"}, False),
            (True, ["--color=auto"], {"NO_COLOR": "yes"}, False),
            (True, [], {"NO_COLOR": ""}, True),
            (False, [], {}, False),
            (False, ["--color=always"], {}, True),
            (False, ["--color", "always"], {"NO_COLOR": "1"}, True),
            (False, ["--color=auto"], {}, False),
        ]
        for terminal, args, env, coloured in cases:
            with self.subTest(terminal=terminal, args=args, env=env):
                if terminal:
                    status, got = on_a_terminal(self, "add-space", "--diff", *args, "a.txt",
                                                env=env)
                else:
                    r = self.run_tovrel("add-space", "--diff", *args, "a.txt",
                                        env={"NO_COLOR": "", **env})
                    status, got = r.returncode, r.stdout
                self.assertEqual(status, CHECK_FAILED)
                self.assertEqual(bool(ESCAPE.search(got)), coloured, got)
                self.assertIn(b"+\xe4\xb8\xad \xe6\x96\x87 ", ESCAPE.sub(b"", got))

    def test_check_names_every_file(self):
        self.make("good.txt", "中 文 \nabc")
        self.make("emoji.txt", "ok\nx😀中 \n")  # column counts the emoji as one
        self.make("blanks.txt", "  中 ")
        r = self.run_tovrel("add-space", "--check", "emoji.txt", "good.txt", "blanks.txt")
        self.assertEqual((r.returncode, r.stderr), (CHECK_FAILED, b""))
        self.assertEqual(r.stdout.decode(),
                         "emoji.txt:2:3: not as add-space would leave it.\n"
                         "blanks.txt:1:1: not as add-space would leave it.\n")
        for quiet in ("-q", "--quiet"):
            r = self.run_tovrel("add-space", "--check", quiet, "emoji.txt", "good.txt")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (CHECK_FAILED, b"", b""))
        r = self.run_tovrel("add-space", "--check", "-q", "good.txt")
        self.assertEqual((r.returncode, r.stdout), (OK, b""))
        # --line-breaks is part of what would be written.
        r = self.run_tovrel("add-space", "--check", "--line-breaks", "crlf", "good.txt")
        self.assertEqual(r.stdout.decode(), "good.txt:1:5: not as add-space would leave it.\n")


    def test_check_and_diff_look_at_every_input(self):
        # A missing, unreadable or folder input is said in its place, every
        # other input is still looked at, and the status is the worst.
        self.make("a.txt", "中文\n")
        self.make("ok.txt", "中 文 \n")
        self.make("secret.txt", "中文", mode=0)
        self.make("bad.txt", b"\xff")
        os.mkdir(self.path("folder"))
        user = nobody()
        unreadable = ["secret.txt"] if user or os.geteuid() != 0 else []
        names = ["a.txt", "missing.txt", "ok.txt", "folder", *unreadable, "a.txt"]
        said = ["tovrel: missing.txt does not exist.",
                "tovrel: folder is a folder, not a file; -r (--recursive) takes the files in it."]
        if unreadable:
            said.append("tovrel: Cannot read secret.txt: Permission denied.")
        r = self.run_tovrel("add-space", "--check", *names, user=user)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode().splitlines()),
                         (UNREADABLE, "a.txt:1:2: not as add-space would leave it.\n" * 2, said))
        r = self.run_tovrel("add-space", "--diff", *names, user=user)
        self.assertEqual((r.returncode, r.stderr.decode().splitlines()), (UNREADABLE, said))
        self.assertEqual(re.findall(r"^\+\+\+ b/(.*)$", r.stdout.decode(), re.M),
                         ["a.txt", "a.txt"])
        # Bytes that are no text outrank a missing file, whatever the order.
        for names in (["bad.txt", "missing.txt", "a.txt"], ["missing.txt", "a.txt", "bad.txt"]):
            for mode in ("--check", "--diff"):
                with self.subTest(names=names, mode=mode):
                    r = self.run_tovrel("add-space", mode, "-q", *names)
                    self.assertEqual((r.returncode, r.stdout, len(r.stderr.splitlines())),
                                     (INVALID, b"", 2), r.stderr)

class Folders(Tovrel):
    def mixed_folder(self):
        os.makedirs(self.path("notes/sub"))
        os.makedirs(self.path("notes/.git"))
        self.make("notes/a.txt", "中文\nabc\n")
        self.make("notes/sub/movie.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\n你好\r\n")
        self.make("notes/sub/wide.txt", "\ufeff中文".encode("utf-16-le"))
        self.make("notes/spaced.md", "中 文 \n")
        self.make("notes/.git/config.txt", "中文")
        self.make("notes/.hidden.txt", "中文")
        self.make("notes/nul.txt", "中文\0")
        self.make("notes/data.bin", "中文")
        return {name: self.read(name) for name in (
            "notes/a.txt", "notes/sub/movie.srt", "notes/sub/wide.txt", "notes/spaced.md",
            "notes/.git/config.txt", "notes/.hidden.txt", "notes/nul.txt", "notes/data.bin")}

    def test_folder_previewed_then_spaced_in_place(self):
        before = self.mixed_folder()
        os.symlink("gone.txt", self.path("notes/dangling.txt"))
        r = self.run_tovrel("add-space", "-r", "--diff", "notes")
        self.assertEqual((r.returncode, r.stderr), (CHECK_FAILED, b""))
        self.assertEqual(re.findall(r"^\+\+\+ b/(.*)$", r.stdout.decode(), re.M),
                         ["notes/a.txt", "notes/sub/movie.srt", "notes/sub/wide.txt"])
        self.assertEqual({name: self.read(name) for name in before}, before)

        r = self.run_tovrel("add-space", "--recursive", "--in-place", "--verbose", "notes")
        self.assertEqual(r.returncode, OK, r.stderr)
        said = r.stderr.decode()
        for skipped in ("notes/.git: hidden", "notes/.hidden.txt: hidden",
                        "notes/nul.txt: it holds NUL bytes",
                        "notes/data.bin: not matched by --include",
                        "notes/dangling.txt: a link to nothing"):
            self.assertIn(f"tovrel: Skipped {skipped}.\n", said)
        self.assertIn("4 files taken from folders; skipped 2 hidden, 1 holding NUL bytes, "
                      "1 not matched by --include", said)
        self.assertEqual(self.read("notes/a.txt"), "中 文 \nabc\n".encode())
        self.assertEqual(self.read("notes/sub/movie.srt"),
                         "1\r\n00:00:01,000 --> 00:00:02,000\r\n你 好 \r\n".encode())
        self.assertEqual(self.read("notes/sub/wide.txt"), "\ufeff中 文".encode("utf-16-le"))
        for untouched in ("notes/spaced.md", "notes/.git/config.txt", "notes/.hidden.txt",
                          "notes/nul.txt", "notes/data.bin"):
            self.assertEqual(self.read(untouched), before[untouched], untouched)
        r = self.run_tovrel("add-space", "-r", "--check", "notes")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))

    def test_order_and_include(self):
        os.makedirs(self.path("d/b"))
        for name, text in (("d/c.txt", "c"), ("d/a.txt", "a"), ("d/b/z.txt", "z"),
                           ("d/b.txt", "b"), ("d/b/x.LOG", "x"), ("d/b/y.log", "y")):
            self.make(name, text + "\n")
        self.make("first.txt", "1\n")
        r = self.run_tovrel("add-space", "-r", "first.txt", "d")
        self.assertEqual((r.returncode, r.stdout), (OK, b"1\na\nb\ny\nz\nc\n"), r.stderr)
        r = self.run_tovrel("add-space", "-r", "--include", "*.log", "--include=*.LOG", "d")
        self.assertEqual((r.returncode, r.stdout), (OK, b"x\ny\n"), r.stderr)
        r = self.run_tovrel("add-space", "d")
        self.assert_error(r, UNREADABLE, "d is a folder")

    def test_in_place_over_a_folder_is_all_or_nothing(self):
        os.makedirs(self.path("d/sub"))
        self.make("d/a.txt", "中文")
        self.make("d/sub/z.txt", b"\xff\xfe\xfd not UTF-8")
        r = self.run_tovrel("add-space", "-r", "-i", "d")
        self.assertEqual(r.returncode, INVALID, r.stderr)
        self.assertIn(b"No file was rewritten.", r.stderr)
        self.assertEqual(self.read("d/a.txt"), "中文".encode())
        r = self.run_tovrel("add-space", "-r", "-i", "d", "d/a.txt")
        self.assert_error(r, USAGE, "the same file twice")

    def test_in_place_refuses_one_file_by_two_names(self):
        # Two names of one path, however spelt or linked, among files in
        # several folders; hard links are two entries, each rewritten.
        os.makedirs(self.path("d/sub"))
        os.makedirs(self.path("e"))
        self.make("d/a.txt", "中文")
        self.make("d/sub/b.txt", "你好")
        self.make("e/c.txt", "好")
        os.symlink("../d/a.txt", self.path("e/link.txt"))
        os.symlink("d/sub", self.path("sublink"))
        os.link(self.path("e/c.txt"), self.path("d/hard.txt"))
        others = ["d/sub/b.txt", "e/c.txt"]
        for second, refused in (("./d/a.txt", True), ("d/sub/../a.txt", True),
                                ("e/link.txt", True), (self.path("d/a.txt"), True),
                                ("sublink/../../d/a.txt", True), ("d/hard.txt", False)):
            with self.subTest(second=second):
                r = self.run_tovrel("remove-space", "-i", "--jobs", "2", "d/a.txt", *others,
                                    second)
                if refused:
                    self.assert_error(r, USAGE, "the same file twice", "d/a.txt", second)
                else:
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
        r = self.run_tovrel("add-space", "-i", "--jobs", "2", "d/a.txt", *others, "d/hard.txt")
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual([self.read(n) for n in ("d/a.txt", "d/sub/b.txt", "e/c.txt",
                                                  "d/hard.txt")],
                         ["中 文".encode(), "你 好".encode(), "好".encode(), "好".encode()])
        for folder in ("d", "d/sub", "e"):
            self.assertFalse([n for n in os.listdir(self.path(folder)) if n.startswith(".")],
                             folder)

    def test_links_met_in_a_folder_are_not_followed(self):
        # A link inside the folder to a file outside it is left alone, as
        # grep -r leaves it; a link named on the command line is followed,
        # its target rewritten and the link kept.
        os.makedirs(self.path("tree/sub"))
        self.make("outside.txt", "中文")
        self.make("tree/own.txt", "中文")
        self.make("tree/sub/inner.txt", "中文")
        os.symlink("../outside.txt", self.path("tree/link.txt"))
        os.symlink("inner.txt", self.path("tree/sub/same-folder.txt"))
        os.symlink("tree/own.txt", self.path("named.txt"))
        for args in (["--diff"], ["--check"], ["-i"], []):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", "-r", "--verbose", *args, "tree")
                self.assertEqual(r.returncode, OK if args in ([], ["-i"]) else CHECK_FAILED,
                                 r.stderr)
                if args == ["--diff"]:
                    self.assertEqual(
                        re.findall(r"^\+\+\+ b/(.*)$", r.stdout.decode(), re.M),
                        ["tree/own.txt", "tree/sub/inner.txt"])
                said = r.stderr.decode()
                for link in ("tree/link.txt", "tree/sub/same-folder.txt"):
                    self.assertIn(f"tovrel: Skipped {link}: a link, which -r follows only "
                                  "when it is named itself.\n", said)
                self.assertIn("2 files taken from folders", said)
                self.assertEqual(self.read("outside.txt"), "中文".encode())
        self.assertEqual(self.read("tree/own.txt"), "中 文".encode())
        self.assertEqual(self.read("tree/sub/inner.txt"), "中 文".encode())
        r = self.run_tovrel("remove-space", "-r", "-i", "tree/link.txt", "named.txt")
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(self.read("outside.txt"), "中文".encode())
        self.assertEqual(self.read("tree/own.txt"), "中文".encode())
        self.assertTrue(os.path.islink(self.path("named.txt")))
        self.assertTrue(os.path.islink(self.path("tree/link.txt")))

    def test_a_file_swapped_for_a_link_after_the_folder_was_read_is_not_followed(self):
        """A file -r found that another program swaps for a link to a file
        outside the folder, when -r first looks into it or when its job opens
        it, is not followed: the file outside stays as it was."""
        shim = c_shim(self, LINK_SHIM)
        os.makedirs(self.path("tree"))
        cases = [("1", OK, "tovrel: Skipped tree/a.txt: a link, which -r follows only when it "
                           "is named itself.\n"),
                 ("2", UNREADABLE, "tovrel: Cannot read tree/a.txt: it became a link after -r "
                                   "found it in its folder")]
        for jobs in ("1", "2"):
            for at, status, said in cases:
                with self.subTest(jobs=jobs, at=at):
                    if os.path.lexists(self.path("tree/a.txt")):
                        os.unlink(self.path("tree/a.txt"))
                    for name in ("outside.txt", "tree/a.txt", "tree/b.txt"):
                        self.make(name, ZH)
                    env = {"LD_PRELOAD": shim, "TOVREL_SHIM_NAME": "tree/a.txt",
                           "TOVREL_SHIM_AT": at, "TOVREL_SHIM_LINK_TO": "../outside.txt"}
                    r = self.run_tovrel("add-space", "-r", "-i", "--verbose", "--jobs", jobs,
                                        "tree", env=env)
                    self.assertEqual(self.read("outside.txt"), ZH.encode())
                    self.assertTrue(os.path.islink(self.path("tree/a.txt")))
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(said, r.stderr.decode())
                    # Skipped, the link leaves the others to be rewritten;
                    # refused, it leaves every file as it was.
                    self.assertEqual(self.read("tree/b.txt"),
                                     (SPACED if status == OK else ZH).encode())

    def test_more_files_than_the_soft_limit_of_descriptors(self):
        import resource
        os.makedirs(self.path("many"))
        for i in range(700):
            self.make(f"many/{i:03}.txt", "中文")

        def low_soft_limit():
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))

        if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 3 * 700 + 64:
            self.skipTest("the hard limit of descriptors is below what 700 files need")
        r = self.run_tovrel("add-space", "-r", "-i", "many", user=low_soft_limit)
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(self.read("many/699.txt"), "中 文".encode())

        # Where the hard limit is too low, it says so and rewrites nothing.
        self.make("many/000.txt", "中文")

        def low_hard_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

        r = self.run_tovrel("add-space", "-r", "-i", "many", user=low_hard_limit)
        self.assert_error(r, UNREADABLE, "Too many open files")
        self.assertEqual(self.read("many/000.txt"), "中文".encode())

    def test_files0_from(self):
        os.makedirs(self.path("sub"))
        names = ["new\nline.txt", "with blank.txt", "sub/-", "-"]
        for name in names:
            self.make(name, "中文" + name[-1])
        listing = "\0".join(names).encode() + b"\0"
        r = self.run_tovrel("add-space", "--files0-from=-", "--in-place", stdin=listing)
        self.assertEqual(r.returncode, OK, r.stderr)
        for name in names:
            self.assertEqual(self.read(name), ("中 文 " + name[-1]).encode(), name)
        # From a file, the last name needs no NUL; an empty name is refused.
        self.make("list", "\0".join(names[:2]))
        r = self.run_tovrel("remove-space", "--files0-from", "list")
        self.assertEqual((r.returncode, r.stdout.decode()), (OK, "中文t中文t"), r.stderr)
        r = self.run_tovrel("add-space", "--files0-from=-", stdin=b"a\0\0b\0")
        self.assert_error(r, USAGE, "name 2 in standard input is empty")
        r = self.run_tovrel("add-space", "--files0-from=-", stdin=b"")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, b"", b""))


def iconv(data, to, source="UTF-8"):
    """The C library's iconv over the whole text in one call, into room for
    all of it: iconv(1) converts into small buffers, and a converter stopped
    for room in the middle of a shift may write it twice (ISO-2022-CN-EXT)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    libc.iconv_close.argtypes = [ctypes.c_void_p]
    cd = libc.iconv_open(to.encode(), source.encode())
    assert cd != ctypes.c_void_p(-1).value, (to, source)
    source_buffer = ctypes.create_string_buffer(data, len(data))
    room = 16 * len(data) + 64
    out = ctypes.create_string_buffer(room)
    in_p, in_left = ctypes.c_char_p(ctypes.addressof(source_buffer)), ctypes.c_size_t(len(data))
    out_p, out_left = ctypes.c_char_p(ctypes.addressof(out)), ctypes.c_size_t(room)
    for args in ((ctypes.byref(in_p), ctypes.byref(in_left)), (None, None)):
        r = libc.iconv(cd, *args, ctypes.byref(out_p), ctypes.byref(out_left))
        assert r != ctypes.c_size_t(-1).value, (to, source, ctypes.get_errno())
    libc.iconv_close(cd)
    return out.raw[:room - out_left.value]


def pipe_pending(fd):
    """Bytes written into a pipe and not yet read from it."""
    import fcntl
    import struct
    import termios
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


class Encodings(Tovrel):
    """Every output encoding gives the same bytes for a text that comes in
    pieces as for the whole text at once: a byte-order mark once, a shift
    state carried from one piece to the next."""

    # Stateful or marking encodings, and plain ones beside them.
    STATEFUL = ("UTF-32", "UTF32", "UNICODE", "UTF-16//TRANSLIT", "UTF-7", "UTF-7-IMAP",
                "ISO-2022-JP", "ISO-2022-KR", "ISO-2022-CN-EXT", "IBM930")
    PLAIN = ("UTF-8", "UTF-16", "UTF-16BE", "UTF-32LE", "BIG5", "GB18030", "EUC-JP",
             "SHIFT_JIS")

    def fed_in_pieces(self, args, pieces):
        """Runs the command on a pipe that gets one piece at a time: the next
        only once the command has read the last, so that each is a read of
        its own, as from a slow producer."""
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment.setdefault("LC_ALL", "C.UTF-8")
        with open(self.path("pieces.out"), "wb") as out:
            p = subprocess.Popen([TOVREL, *args], stdin=subprocess.PIPE, stdout=out,
                                 stderr=subprocess.PIPE, env=environment, cwd=self.dir.name)
        deadline = time.monotonic() + 60
        try:
            for piece in pieces:
                p.stdin.write(piece)
                p.stdin.flush()
                while pipe_pending(p.stdin.fileno()) and p.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "the command stopped reading")
                    time.sleep(0.001)
            p.stdin.close()
        except BrokenPipeError:
            pass
        stderr = p.stderr.read()
        p.wait(timeout=60)
        return p.returncode, self.read("pieces.out"), stderr

    def test_every_encoding_whole_and_in_pieces(self):
        names = subprocess.run(["iconv", "-l"], capture_output=True, text=True,
                               timeout=60).stdout.replace("\n", ",").split(",")
        names = sorted({n.strip().rstrip("/") for n in names if n.strip()} |
                       set(self.STATEFUL) | set(self.PLAIN))
        pieces = ["中文 abc\n", "é😀 x\n", "ｶﾀｶﾅ\n", "last"]
        self.make("whole.txt", "".join(pieces))
        taken = 0
        for name in names:
            args = ["add-space", "--unwritable=question-mark", "--to", name]
            whole = self.run_tovrel(*args, "whole.txt")
            if whole.returncode == USAGE:
                self.assertIn(b"Unknown encoding", whole.stderr)
                continue
            taken += 1
            with self.subTest(encoding=name):
                status, got, stderr = self.fed_in_pieces(args, [p.encode() for p in pieces])
                self.assertEqual((status, got), (whole.returncode, whole.stdout), stderr)
        self.assertGreater(taken, 1000)

    def test_stateful_encodings_over_many_pieces(self):
        # More than a piece of lines, and a line far longer than a piece,
        # cut inside: the bytes are those of the one converter of iconv(1).
        lines = ["中文，word 好" * (i % 7) for i in range(4000)]
        text = "\n".join(lines) + "\n" + "中文 abc" * 47000 + "\n"
        self.make("in.txt", text)
        r = self.run_tovrel("add-space", "in.txt")
        self.assertEqual(r.returncode, OK, r.stderr)
        spaced = r.stdout
        for name in self.STATEFUL + self.PLAIN:
            with self.subTest(encoding=name):
                expected = iconv(spaced, name)
                r = self.run_tovrel("add-space", "--to", name, "in.txt")
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(r.stdout, expected)
                r = self.run_tovrel("add-space", "--to", name, "in.txt", "-o", "out.txt")
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(self.read("out.txt"), expected)
                # Two inputs to one output are one stream too, with or
                # without jobs beside it.
                for jobs in ("1", "2"):
                    r = self.run_tovrel("add-space", "--jobs", jobs, "--to", name, "in.txt",
                                        "in.txt")
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
                    self.assertEqual(r.stdout, iconv(spaced + spaced, name), jobs)

    def test_in_place_keeps_one_mark(self):
        # The file's own encoding, written back: one mark at its start, and a
        # second run finds nothing to change.
        text = "\n".join("中文，word 好" * (i % 9) for i in range(20000))
        for name in ("UTF-32", "UNICODE", "UTF-7", "ISO-2022-JP"):
            with self.subTest(encoding=name):
                self.make("in.txt", iconv(text.encode(), name))
                self.assertGreater(os.path.getsize(self.path("in.txt")), 1 << 18)
                r = self.run_tovrel("add-space", "-i", "--from", name, "in.txt")
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                expected = iconv(reference(text, "add-space").encode(), name)
                self.assertEqual(self.read("in.txt"), expected)
                self.assertNotIn("\ufeff", iconv(self.read("in.txt"), "UTF-8", name).decode())
                r = self.run_tovrel("add-space", "-i", "--from", name, "in.txt")
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(self.read("in.txt"), expected)


# Stands in for the C library's fsync in the program, through LD_PRELOAD: the
# first time the program syncs a file in the folder TOVREL_SHIM_FOLDER, another
# program changes TOVREL_SHIM_FILE just then, as TOVREL_SHIM_HOW says: a line
# appended, or the file saved anew under its name as an editor does.
FSYNC_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int done;

static void change(const char *file, const char *how) {
    if (strcmp(how, "append") == 0) {
        int fd = open(file, O_WRONLY | O_APPEND);
        if (fd >= 0 && write(fd, "added\n", 6) == 6)
            close(fd);
    } else {
        char fresh[PATH_MAX];
        snprintf(fresh, sizeof fresh, "%s.new", file);
        int fd = open(fresh, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0 && write(fd, "saved anew\n", 11) == 11 && close(fd) == 0)
            rename(fresh, file);
    }
}

int fsync(int fd) {
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *folder = getenv("TOVREL_SHIM_FOLDER");
    const char *file = getenv("TOVREL_SHIM_FILE");
    const char *how = getenv("TOVREL_SHIM_HOW");
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (folder && file && how && n > 0) {
        path[n] = 0;
        if (strncmp(path, folder, strlen(folder)) == 0 &&
            !__atomic_exchange_n(&done, 1, __ATOMIC_SEQ_CST))
            change(file, how);
    }
    return real(fd);
}
"""

_fsync_shim = None


def fsync_shim(test):
    """The shim built once, or the test skipped where no C compiler is."""
    global _fsync_shim
    if _fsync_shim is None:
        compiler = shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            test.skipTest("no C compiler to build the fsync shim with")
        folder = tempfile.mkdtemp(prefix="tovrel-shim-")
        atexit.register(shutil.rmtree, folder, True)
        source = os.path.join(folder, "shim.c")
        with open(source, "w") as f:
            f.write(FSYNC_SHIM)
        library = os.path.join(folder, "shim.so")
        subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", library, source, "-ldl"],
                       check=True, timeout=60)
        _fsync_shim = library
    return _fsync_shim


# A file that another program swaps for a link while the command is at work:
# the Nth open of TOVREL_SHIM_NAME first makes it a link to
# TOVREL_SHIM_LINK_TO.
LINK_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int opened;

static void swap(const char *path) {
    const char *name = getenv("TOVREL_SHIM_NAME");
    const char *at = getenv("TOVREL_SHIM_AT");
    const char *target = getenv("TOVREL_SHIM_LINK_TO");
    if (name && at && target && strcmp(path, name) == 0 &&
        __atomic_add_fetch(&opened, 1, __ATOMIC_SEQ_CST) == atoi(at)) {
        unlink(path);
        if (symlink(target, path) != 0)
            abort();
    }
}

static int real_open(const char *symbol, const char *path, int flags, va_list rest) {
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, symbol);
    int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, int) : 0;
    swap(path);
    return real(path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = real_open("open", path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = real_open("open64", path, flags, rest);
    va_end(rest);
    return fd;
}

/* A file found in a folder is opened by its name in the folder, held open. */
static int real_openat(const char *symbol, int dir, const char *path, int flags, va_list rest) {
    int (*real)(int, const char *, int, ...) =
        (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, symbol);
    int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, int) : 0;
    const char *name = getenv("TOVREL_SHIM_NAME");
    const char *base = name ? strrchr(name, '/') : NULL;
    if (dir != AT_FDCWD && base && strcmp(path, base + 1) == 0)
        swap(name);
    else if (dir == AT_FDCWD)
        swap(path);
    return real(dir, path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = real_openat("openat", dir, path, flags, rest);
    va_end(rest);
    return fd;
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = real_openat("openat64", dir, path, flags, rest);
    va_end(rest);
    return fd;
}
"""

_shims = {}


def c_shim(test, source):
    """A shim built once from its C source, or the test skipped where no C
    compiler is."""
    if source not in _shims:
        compiler = shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            test.skipTest("no C compiler to build the shim with")
        folder = tempfile.mkdtemp(prefix="tovrel-shim-")
        atexit.register(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "shim.c"), "w") as f:
            f.write(source)
        library = os.path.join(folder, "shim.so")
        subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", library,
                        os.path.join(folder, "shim.c"), "-ldl"], check=True, timeout=60)
        _shims[source] = library
    return _shims[source]


def attributes(path):
    """Every extended attribute of a file, its ACL among them."""
    return {name: os.getxattr(path, name, follow_symlinks=False)
            for name in os.listxattr(path, follow_symlinks=False)}


class Files(Tovrel):
    """What --in-place and -o promise of the files they write: all or
    nothing, what the old file had kept, nothing left behind."""

    def environment(self):
        return {**{k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")},
                "LC_ALL": "C.UTF-8"}

    def traced_environment(self):
        # LeakSanitizer stops the process it runs in under ptrace, so a build
        # with the sanitizers is traced without it.
        environment = self.environment()
        options = environment.get("ASAN_OPTIONS", "")
        environment["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
        return environment

    def assert_no_temporary_file(self, *folders):
        for folder in folders or (self.dir.name,):
            self.assertEqual([n for n in os.listdir(folder) if n.startswith(".tovrel-")], [],
                             folder)

    def test_file_changed_after_its_own_check_is_named_and_nothing_rewritten(self):
        """A log that grows, or a file an editor saves anew, while later files
        are still being synced: found when every file is on disk, just before
        the first one is replaced."""
        shim = fsync_shim(self)
        os.mkdir(self.path("later"))
        for how in ("append", "replace"):
            for jobs in ("1", "2"):
                with self.subTest(how=how, jobs=jobs):
                    self.make("a.log", "中文\n")
                    self.make("later/big.txt", "中文abc\n" * 1000)
                    env = {"LD_PRELOAD": shim, "TOVREL_SHIM_FOLDER": self.path("later") + "/",
                           "TOVREL_SHIM_FILE": self.path("a.log"), "TOVREL_SHIM_HOW": how}
                    r = self.run_tovrel("add-space", "-i", "--jobs", jobs, "a.log",
                                        "later/big.txt", env=env)
                    self.assert_error(r, WRITE_FAILED,
                                      "Cannot rewrite a.log in place: it changed while it was "
                                      "read", "No file was rewritten")
                    self.assertEqual(self.read("a.log"), "中文\nadded\n".encode()
                                     if how == "append" else b"saved anew\n")
                    self.assertEqual(self.read("later/big.txt"), ("中文abc\n" * 1000).encode())
                    self.assert_no_temporary_file(self.dir.name, self.path("later"))

    def test_acl_and_extended_attributes_kept(self):
        if not shutil.which("setfacl"):
            self.skipTest("setfacl is not installed (scripts/install-deps test installs acl)")
        for args in (["-i", "a.txt"], ["in.txt", "-o", "a.txt"]):
            with self.subTest(args=args):
                path = self.make("a.txt", ZH, mode=0o640)
                self.make("in.txt", ZH)
                done = subprocess.run(["setfacl", "-m", "u:nobody:rw", path],
                                      stderr=subprocess.PIPE, timeout=30)
                if done.returncode != 0:
                    self.skipTest("no ACLs here: " + done.stderr.decode().strip())
                try:
                    os.setxattr(path, "user.note", b"x\0y")
                except OSError as e:
                    self.skipTest(f"no user attributes here: {e}")
                before = attributes(path)
                self.assertIn("system.posix_acl_access", before)
                mode = os.stat(path).st_mode
                r = self.run_tovrel("add-space", *args)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(self.read("a.txt"), reference(ZH, "add-space").encode())
                self.assertEqual(attributes(path), before)
                self.assertEqual(os.stat(path).st_mode, mode)
                self.assert_no_temporary_file()

    def test_owner_kept_in_a_folder_shared_through_its_group(self):
        """A user rewrites another's file that their group may write: the file
        stays the other's, rewritten in place. So does the user's own file
        with an attribute only the system may set."""
        if not nobody():
            self.skipTest("a second user needs root (the user nobody, in its group)")
        user = pwd.getpwnam("nobody")
        shared = self.path("shared")
        os.mkdir(shared)
        os.chown(shared, 0, user.pw_gid)
        os.chmod(shared, 0o2775)
        self.make("in.txt", ZH)
        cases = [(["-i", "shared/a.txt"], 0, None),
                 (["in.txt", "-o", "shared/a.txt"], 0, None),
                 (["-i", "shared/a.txt"], user.pw_uid, "security.tovrel-test")]
        for args, owner, attribute in cases:
            with self.subTest(args=args, owner=owner, attribute=attribute):
                path = self.make("shared/a.txt", ZH, mode=0o664)
                os.chown(path, owner, user.pw_gid)
                if attribute:
                    try:
                        os.setxattr(path, attribute, b"kept")
                    except OSError as e:
                        self.skipTest(f"no security attributes here: {e}")
                before = os.stat(path)
                held = attributes(path)
                r = self.run_tovrel("add-space", *args, user=nobody())
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(self.read("shared/a.txt"), reference(ZH, "add-space").encode())
                after = os.stat(path)
                self.assertEqual((after.st_uid, after.st_gid, after.st_mode, after.st_ino),
                                 (before.st_uid, before.st_gid, before.st_mode, before.st_ino))
                self.assertEqual(attributes(path), held)
                self.assertEqual(os.listdir(shared), ["a.txt"])

    def chattr(self, flag, path):
        done = subprocess.run(["chattr", flag, path], stderr=subprocess.PIPE, timeout=30)
        if done.returncode != 0:
            self.skipTest(f"chattr {flag} does not hold here (it needs root and a file system "
                          f"that keeps it): {done.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["chattr", "-a", "-i", path], stderr=subprocess.DEVNULL,
                        timeout=30)

    def test_append_only_and_immutable_found_before_any_rename(self):
        """A file that may not be replaced is named before anything is
        rewritten; in a folder that keeps its entries, files are rewritten in
        place and nothing is left there."""
        cases = [("x/b.txt", "+a", "it is append-only (chattr +a)"),
                 ("x/b.txt", "+i", "it is immutable (chattr +i)"),
                 ("x", "+a", None),
                 ("x", "+i", None)]
        spaced = reference(ZH, "add-space").encode()
        for flagged, flag, refused in cases:
            with self.subTest(flagged=flagged, flag=flag):
                if os.path.exists(self.path("x")):  # after a case that failed
                    subprocess.run(["chattr", "-R", "-a", "-i", self.path("x")], timeout=30)
                    shutil.rmtree(self.path("x"))
                os.mkdir(self.path("x"))
                for name in ("a.txt", "x/b.txt", "c.txt"):
                    self.make(name, ZH)
                inode = os.stat(self.path("x/b.txt")).st_ino
                self.chattr(flag, self.path(flagged))
                r = self.run_tovrel("add-space", "-i", "a.txt", "x/b.txt", "c.txt")
                if refused:
                    self.assert_error(r, WRITE_FAILED, '"x/b.txt"', refused,
                                      "No file was rewritten")
                    for name in ("a.txt", "x/b.txt", "c.txt"):
                        self.assertEqual(self.read(name), ZH.encode(), name)
                else:
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
                    for name in ("a.txt", "x/b.txt", "c.txt"):
                        self.assertEqual(self.read(name), spaced, name)
                    self.assertEqual(os.stat(self.path("x/b.txt")).st_ino, inode)
                self.assertEqual(sorted(os.listdir(self.path("x"))), ["b.txt"])
                self.assert_no_temporary_file()

    def test_full_file_system_found_before_any_rename(self):
        """A file rewritten in place (it has a second name) reserves its room
        before any file is replaced: where there is none, nothing is."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        small = self.path("small")
        os.mkdir(small)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tovrel-test", small],
                              stderr=subprocess.PIPE, timeout=30)
        if done.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small], timeout=30)
        a = ZH * 100           # a new file of one page
        b = ZH * 7000          # 42,000 bytes, grows by 14,000
        self.make("small/a.txt", a)
        self.make("small/b.txt", b)
        os.link(self.path("small/b.txt"), self.path("small/b-link.txt"))
        # Room for a's new file and one page more: not for b's growth.
        page = os.statvfs(small).f_frsize
        self.make("small/filler", b"\0" * ((os.statvfs(small).f_bavail - 2) * page))
        self.assertEqual(os.statvfs(small).f_bavail, 2)
        r = self.run_tovrel("add-space", "-i", "small/a.txt", "small/b.txt")
        self.assert_error(r, WRITE_FAILED, '"small/b.txt"', "No space left on device",
                          "No file was rewritten")
        self.assertEqual(self.read("small/a.txt"), a.encode())
        self.assertEqual(self.read("small/b-link.txt"), b.encode())
        self.assertEqual(sorted(os.listdir(small)), ["a.txt", "b-link.txt", "b.txt", "filler"])
        # With the room, both are rewritten.
        os.unlink(self.path("small/filler"))
        r = self.run_tovrel("add-space", "-i", "small/a.txt", "small/b.txt")
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(self.read("small/b-link.txt"), reference(b, "add-space").encode())

    def test_new_files_are_durable_before_the_first_takes_its_name(self):
        """Under strace: no new file is renamed before its bytes were synced,
        on their own or by a sync of the whole file system after its last
        write. Many files in one folder on a local file system that reports
        what it could not write take one sync of it, not one each."""
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed (scripts/install-deps test installs it)")
        names = [f"f{i:02}.txt" for i in range(40)]
        for name in names:
            self.make(name, ZH)
        kind = subprocess.run(["stat", "-f", "-c", "%T", self.dir.name], stdout=subprocess.PIPE,
                              timeout=30, check=True).stdout.decode().strip()
        release = tuple(int(n) for n in re.findall(r"\d+", os.uname().release)[:2])
        whole = release >= (5, 8) and kind in ("ext2/ext3", "xfs", "btrfs", "f2fs", "tmpfs")
        log = self.path("trace")
        calls = "openat,open,write,close,fsync,fdatasync,syncfs,rename,renameat,renameat2"
        line = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*?)(?: = (-?\d+).*)?$")
        for jobs, command in (("1", "add-space"), ("2", "remove-space")):
            with self.subTest(jobs=jobs):
                r = subprocess.run([strace, "-f", "-qq", "-s", "256", "-o", log, "-e",
                                    "trace=" + calls, TOVREL, command, "-i", "--jobs", jobs,
                                    *names], cwd=self.dir.name, env=self.traced_environment(),
                                   stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                started = {}  # a call's arguments, by thread, until it returns
                temporary = {}  # descriptor: the new file's name
                unsynced = set()
                renamed = syncs = file_syncs = 0
                with open(log, encoding="utf-8", errors="replace") as f:
                    for text in f:
                        m = line.match(text.rstrip("\n"))
                        if not m:
                            continue
                        thread, resumed, call, rest, result = m.groups()
                        if call and result is None:  # unfinished
                            started[thread] = (call, rest)
                            continue
                        if resumed:
                            call, head = started.pop(thread, (resumed, ""))
                            rest = head + rest
                        if result is None or int(result) < 0:
                            continue
                        names_in = re.findall(r'"([^"]*)"', rest)
                        fd = re.match(r"(\d+)", rest)
                        if call in ("openat", "open") and any(".tovrel-" in n for n in names_in):
                            temporary[int(result)] = os.path.basename(names_in[0])
                        elif call == "write" and fd and int(fd.group(1)) in temporary:
                            unsynced.add(temporary[int(fd.group(1))])
                        elif call in ("fsync", "fdatasync") and fd and int(fd.group(1)) in temporary:
                            unsynced.discard(temporary[int(fd.group(1))])
                            file_syncs += 1
                        elif call == "syncfs":
                            unsynced.clear()
                            syncs += 1
                        elif call == "close" and fd:
                            temporary.pop(int(fd.group(1)), None)
                        elif call.startswith("rename"):
                            new = os.path.basename(names_in[0])
                            self.assertNotIn(new, unsynced, "renamed before it was synced")
                            renamed += 1
                self.assertEqual(renamed, len(names))
                if whole:
                    self.assertEqual((syncs, file_syncs), (1, 0), kind)

    def test_random_kills_leave_every_file_old_or_new_and_no_temporary_file(self):
        """SIGTERM at random moments of --in-place over more files than any
        table would hold, with one job and two: after each, the files are all
        as they were or all rewritten, and no temporary file is left."""
        seed = int.from_bytes(os.urandom(4), "little")
        rng = random.Random(seed)
        # In memory where there is a tmpfs: the moments that matter are the
        # program's own, not the disk's, and fifty runs stay short.
        where = self.dir.name
        if os.access("/dev/shm", os.W_OK):
            where = tempfile.mkdtemp(prefix="tovrel-kills-", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, where, True)
        names = [f"f{i:04}.txt" for i in range(1100)]
        old = {name: f"{name}中文\n第二行".encode() for name in names}
        new = {name: reference(text.decode(), "add-space").encode() for name, text in old.items()}

        def reset():
            for name in names:
                with open(os.path.join(where, name), "wb") as f:
                    f.write(old[name])

        def contents():
            found = {}
            for name in names:
                with open(os.path.join(where, name), "rb") as f:
                    found[name] = f.read()
            return found

        def start(jobs):
            return subprocess.Popen([TOVREL, "add-space", "-i", "--jobs", jobs, *names],
                                    cwd=where, env=self.environment(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        reset()
        began = time.monotonic()
        _, errors = start("1").communicate(timeout=120)
        whole = time.monotonic() - began
        self.assertEqual(contents(), new, errors)
        outcomes = {"killed, none rewritten": 0, "killed, all rewritten": 0, "finished": 0}
        runs = 0
        for jobs in ("1", "2"):
            for _ in range(25):
                reset()
                tovrel = start(jobs)
                # Anywhere from the start to a little past the usual end.
                time.sleep(rng.uniform(0, whole * 1.2))
                tovrel.send_signal(signal.SIGTERM)
                _, errors = tovrel.communicate(timeout=120)
                runs += 1
                context = f"jobs {jobs}, run {runs}, seed {seed}: {errors!r}"
                self.assertIn(tovrel.returncode, (-signal.SIGTERM, OK), context)
                self.assert_no_temporary_file(where)
                found = contents()
                self.assertEqual([n for n in names if found[n] not in (old[n], new[n])], [],
                                 context)
                if found not in (old, new):
                    self.fail("some files rewritten, some not: " + context)
                outcomes["finished" if tovrel.returncode == OK else
                         "killed, all rewritten" if found == new else
                         "killed, none rewritten"] += 1
        print(f"\nrandom kills: {runs} runs (seed {seed}): " +
              ", ".join(f"{count} {what}" for what, count in outcomes.items()), file=sys.stderr)


def main():
    global TOVREL, VERSION, REFERENCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovrel", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--reference", help="the reference transform as a filter, an oracle")
    options, rest = parser.parse_known_args()
    TOVREL, VERSION = os.path.abspath(options.tovrel), options.version
    REFERENCE = options.reference and os.path.abspath(options.reference)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
