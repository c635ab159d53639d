#!/usr/bin/env python3
"""What the command line takes bytes for: UTF-16 without a byte-order mark,
files that are no text, and code pages that begin after a long stretch of
ASCII; named, streamed from a pipe and met by -r alike.

  detection_test.py --tovrel build/app/tovrel --version 1.2 [unittest options]
"""

import argparse
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402
from cli_test import INVALID, OK, Tovrel, reference  # noqa: E402

SUBTITLE = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n"
# Two line feeds and no other ASCII: as many zero bytes on either side of the
# units (those of the line feeds and of the two U+4E00).
MANUAL = ("列出目錄內容。依字母順序列出每一個檔案的資訊，預設為目前所在的目錄。"
          "若沒有指定排序方式，就依名稱排列。\n"
          "長選項必須用的引數對於短選項也是必須的。本程式會顯示每一個檔案的大小時間。\n")
BIG5_TEXT = "我們明天早上在車站見面，好嗎？\n沒問題，我會準時到的。\n"


def a_program():
    """The bytes of a real program, as a user would pass one by mistake."""
    path = shutil.which("ls") or "/bin/ls"
    with open(path, "rb") as f:
        return f.read()


class Unmarked(Tovrel):
    """UTF-16 without a byte-order mark: a zero in every other place, even
    where the bytes are valid UTF-8 too."""

    def test_ascii_only_is_read_as_utf16_and_never_as_utf8(self):
        spaced = SUBTITLE + "中文\r\n"
        for codec, name in (("utf-16-le", "UTF-16LE"), ("utf-16-be", "UTF-16BE")):
            with self.subTest(codec=codec):
                data = SUBTITLE.encode(codec)
                path = self.make("one16.srt", data)
                r = self.run_tovrel("add-space", "-i", "--from", "auto", "--verbose", "one16.srt")
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertIn(f"one16.srt: {name} without a byte-order mark",
                              r.stderr.decode())
                self.assertEqual(self.read("one16.srt"), data)
                # Streamed from a pipe, and a text beyond ASCII after it.
                more = (SUBTITLE + "中文\r\n").encode(codec)
                r = self.run_tovrel("add-space", "--from", "auto", stdin=more)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                self.assertEqual(r.stdout, reference(spaced, "add-space").encode(codec))
                r = self.run_tovrel("add-space", "--from", "auto", "--to", "UTF-8", path)
                self.assertEqual((r.returncode, r.stdout), (OK, SUBTITLE.encode()), r.stderr)

    def test_without_from_it_is_refused_naming_utf16(self):
        for codec, name, byte in (("utf-16-le", "UTF-16LE", 1), ("utf-16-be", "UTF-16BE", 0)):
            data = SUBTITLE.encode(codec)
            self.make("one16.srt", data)
            said = (f"is not valid UTF-8: byte {byte} (line 1) is not part of a character; it "
                    f"looks like {name} without a byte-order mark: try --from auto or "
                    f"--from {name}.")
            for args, stdin, env, shown in (
                    (["-i", "one16.srt"], b"", None, "one16.srt"),
                    (["one16.srt"], b"", None, "one16.srt"),
                    ([], data, None, "standard input"),
                    ([], data, {"TOVREL_UTF8_PATH": "off"}, "standard input"),
                    (["--check", "one16.srt"], b"", None, "one16.srt")):
                with self.subTest(codec=codec, args=args, env=env):
                    r = self.run_tovrel("add-space", *args, stdin=stdin, env=env)
                    self.assertEqual(r.returncode, INVALID, r.stderr)
                    self.assertIn(f"tovrel: {shown} {said}", r.stderr.decode())
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(self.read("one16.srt"), data)

    def test_chinese_byte_order_told_by_its_line_feeds_and_punctuation(self):
        for codec, name in (("utf-16-le", "UTF-16LE"), ("utf-16-be", "UTF-16BE")):
            with self.subTest(codec=codec):
                data = MANUAL.encode(codec)
                self.assertEqual(len(data), 180)
                self.make("ls.txt", data)
                r = self.run_tovrel("add-space", "--from", "auto", "--verbose", "ls.txt")
                self.assertEqual(r.returncode, OK, r.stderr)
                self.assertIn(f"ls.txt: {name} without a byte-order mark", r.stderr.decode())
                self.assertEqual(r.stdout, reference(MANUAL, "add-space").encode(codec))
                r = self.run_tovrel("add-space", "ls.txt")
                self.assert_error(r, INVALID, f"it looks like {name} without a byte-order mark")


class NoText(Tovrel):
    """NUL bytes that are not UTF-16's: a program or an image, no text."""

    def test_a_program_is_said_to_be_no_text(self):
        program = a_program()
        self.make("ls", program)
        said = "is not a text file: it holds NUL bytes (the first is byte "
        for args, stdin, shown in ((["ls"], b"", "ls"),
                                   (["--from", "auto", "ls"], b"", "ls"),
                                   (["-i", "ls"], b"", "ls"),
                                   (["--check", "ls"], b"", "ls"),
                                   ([], program, "standard input"),
                                   (["--from", "auto"], program, "standard input")):
            with self.subTest(args=args):
                r = self.run_tovrel("add-space", *args, stdin=stdin)
                self.assert_error(r, INVALID, f"{shown} {said}")
                self.assertNotIn("UTF-8", r.stderr.decode())
                self.assertEqual(r.stdout, b"")
        self.assertEqual(self.read("ls"), program)


class Folders(Tovrel):
    """-r does with each file what naming it does."""

    def test_walk_agrees_with_naming_the_file(self):
        os.makedirs(self.path("subs"))
        utf16 = SUBTITLE.encode("utf-16-le")
        chinese = MANUAL.encode("utf-16-be")
        program = a_program()
        for name, data in (("a.srt", utf16), ("b.txt", chinese), ("c.txt", program)):
            self.make("subs/" + name, data)
        # --from auto reads UTF-16 without a mark and skips the program.
        r = self.run_tovrel("add-space", "-r", "-i", "--from", "auto", "--verbose",
                            "subs")
        self.assertEqual(r.returncode, OK, r.stderr)
        said = r.stderr.decode()
        self.assertIn("subs/a.srt: UTF-16LE without a byte-order mark", said)
        self.assertIn("subs/b.txt: UTF-16BE without a byte-order mark", said)
        self.assertIn("Skipped subs/c.txt: it holds NUL bytes.", said)
        self.assertEqual(self.read("subs/a.srt"), utf16)
        self.assertEqual(self.read("subs/b.txt"), reference(MANUAL, "add-space").encode("utf-16-be"))
        self.assertEqual(self.read("subs/c.txt"), program)
        # Without --from a UTF-16 file is refused as a Big5 one is, naming
        # UTF-16, not skipped as holding NUL bytes; nothing is rewritten.
        self.make("subs/b.txt", chinese)
        r = self.run_tovrel("add-space", "-r", "-i", "subs")
        self.assertEqual(r.returncode, INVALID, r.stderr)
        self.assertIn("tovrel: subs/a.srt is not valid UTF-8: byte 1 (line 1) is not part of a "
                      "character; it looks like UTF-16LE without a byte-order mark: try "
                      "--from auto or --from UTF-16LE.\n", r.stderr.decode())
        self.assertIn("No file was rewritten.", r.stderr.decode())
        self.assertEqual(self.read("subs/a.srt"), utf16)
        self.assertEqual(self.read("subs/b.txt"), chinese)


class AsciiFirst(Tovrel):
    """More ASCII than the detector looks at, then a code page: read as the
    code page it turns out to be in, as the windows' Open reads it."""

    def test_big5_after_64_kib_of_ascii(self):
        ascii = "".join(f"{i:05d} Lorem ipsum dolor sit amet.\n" for i in range(2400))
        self.assertGreater(len(ascii), 65536)
        text = ascii + BIG5_TEXT
        data = text.encode("big5")
        self.make("long.srt", data)
        r = self.run_tovrel("add-space", "--from", "auto", "--verbose", "long.srt")
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertEqual(r.stderr.decode(), "tovrel: long.srt: Big5\n")
        self.assertEqual(r.stdout, reference(text, "add-space").encode("big5"))
        os.makedirs(self.path("subs"))
        self.make("subs/long.srt", data)
        self.make("subs/short.srt", BIG5_TEXT.encode("big5"))
        r = self.run_tovrel("add-space", "-r", "-i", "--from", "auto", "subs")
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(self.read("subs/long.srt"), reference(text, "add-space").encode("big5"))
        self.assertEqual(self.read("subs/short.srt"),
                         reference(BIG5_TEXT, "add-space").encode("big5"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovrel", required=True)
    parser.add_argument("--version", required=True)
    options, rest = parser.parse_known_args()
    cli_test.TOVREL = os.path.abspath(options.tovrel)
    cli_test.VERSION = options.version
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
