#!/usr/bin/env python3
"""What the command line takes bytes for: UTF-16 without a byte-order mark,
files that are no text, and code pages that begin after a long stretch of
ASCII; named, streamed from a pipe and met by -r alike.

  detection_test.py --tovrel build/app/tovrel --version 1.2 [unittest options]
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import threading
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
GB18030_TEXT = "我们明天早上在车站见面，好吗？\n没问题，我会准时到的。\n"
LONG_ASCII = "".join(f"{i:05d} Lorem ipsum dolor sit amet.\n" for i in range(2400))
# Shift_JIS reads the backslash and the tilde as the yen sign and the overline.
PATHS = "".join(f"{i:05d} C:\\subs\\~{i}.srt\n" for i in range(4000))
SHIFT_JIS_TEXT = "今日は良い天気ですね。明日も晴れるでしょうか？\n私は東京に住んでいます。\n" * 3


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

    def test_code_page_after_64_kib_of_ascii_through_a_pipe_and_a_fifo(self):
        """What cannot be looked into ahead passes its ASCII on and decides
        at the first byte beyond it: the same bytes as naming the encoding."""
        self.assertGreater(len(LONG_ASCII), 65536)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        self.assertGreater(len(PATHS), 65536)
        for ascii, text, codec, name, command, args in (
                (LONG_ASCII, BIG5_TEXT, "big5", "Big5", "add-space", []),
                (LONG_ASCII, GB18030_TEXT, "gb18030", "GB18030", "add-space", []),
                (LONG_ASCII, BIG5_TEXT, "big5", "Big5", "add-space",
                 ["--separator", "thin", "--to", "UTF-8"]),
                (LONG_ASCII, BIG5_TEXT, "big5", "Big5", "add-space", ["--to", "UTF-8"]),
                (LONG_ASCII, BIG5_TEXT, "big5", "Big5", "join", ["--lines"]),
                (PATHS, BIG5_TEXT, "big5", "Big5", "add-space", []),
                (PATHS, SHIFT_JIS_TEXT, "shift_jis", "Shift_JIS", "add-space", []),
                (PATHS, SHIFT_JIS_TEXT, "shift_jis", "Shift_JIS", "add-space",
                 ["--to", "UTF-8"])):
            text = ascii + text
            data = text.encode(codec)
            # A regular file is looked into ahead; its bytes are those of
            # naming the encoding where ASCII is ASCII in it.
            self.make("named.txt", data)
            named = self.run_tovrel(command, "--from", "auto", *args, "named.txt")
            self.assertEqual(named.returncode, OK, named.stderr)
            if codec != "shift_jis":
                given = self.run_tovrel(command, "--from", codec.upper(), *args, stdin=data)
                self.assertEqual((given.returncode, given.stdout), (OK, named.stdout))
            if args == ["--to", "UTF-8"] and codec != "shift_jis":
                self.assertEqual(named.stdout, reference(text, "add-space").encode())
            elif command == "add-space" and not args and codec != "shift_jis":
                self.assertEqual(named.stdout, reference(text, "add-space").encode(codec))
            for through in ("pipe", "fifo"):
                with self.subTest(codec=codec, command=command, args=args, through=through):
                    if through == "pipe":
                        r = self.run_tovrel(command, "--from", "auto", "--verbose", *args,
                                            stdin=data)
                        shown = "standard input"
                    else:
                        writer = threading.Thread(target=lambda: open(fifo, "wb").write(data))
                        writer.start()
                        r = self.run_tovrel(command, "--from", "auto", "--verbose", *args,
                                            "fifo")
                        writer.join(30)
                        shown = "fifo"
                    self.assertEqual(r.returncode, OK, r.stderr)
                    self.assertEqual(r.stderr.decode(), f"tovrel: {shown}: {name}\n")
                    self.assertEqual(r.stdout, named.stdout)

    def test_read_otherwise_beyond_what_is_held_is_refused(self):
        """Backslashes already written as such, past what is held back, and
        then the text turns out to be Shift_JIS: refused, not changed."""
        ascii = "".join(f"{i:07d} C:\\subs\\~{i}.srt\n" for i in range(300000))
        self.assertGreater(len(ascii), 4 << 20)
        data = (ascii + SHIFT_JIS_TEXT).encode("shift_jis")
        r = self.run_tovrel("add-space", "--from", "auto", stdin=data)
        self.assert_error(r, INVALID, f"standard input turned out to be in Shift_JIS at byte "
                          f"{len(ascii)}", "name its encoding with --from SHIFT_JIS.")
        self.assertTrue(ascii.encode().startswith(r.stdout))
        # Big5 reads them as ASCII: it goes through.
        text = ascii + BIG5_TEXT
        r = self.run_tovrel("add-space", "--from", "auto", stdin=text.encode("big5"))
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual(r.stdout, reference(text, "add-space").encode("big5"))

    def test_ascii_pipe_streams_in_bounded_memory(self):
        """200 MB of ASCII through a pipe: nothing waits for a byte beyond
        ASCII that never comes, and memory does not grow with the input."""
        line = b"0123456789 Lorem ipsum dolor sit amet, consectetur adipiscing.\n"
        block = line * (1 << 14)
        count = 200_000_000 // len(block)
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment["LC_ALL"] = "C.UTF-8"
        process = subprocess.Popen([cli_test.TOVREL, "add-space", "--from", "auto", "--verbose"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment, cwd=self.dir.name)
        # More than the detector looks at, with the pipe held open: the
        # lines come out before the input ends.
        process.stdin.write(block[:100_000])
        process.stdin.flush()
        ready, _, _ = select.select([process.stdout], [], [], 30)
        self.assertTrue(ready, "nothing came out while the input was open")
        first = os.read(process.stdout.fileno(), 1 << 16)
        self.assertTrue(block.startswith(first))
        got = [len(first)]

        def drain():
            while chunk := os.read(process.stdout.fileno(), 1 << 20):
                got[0] += len(chunk)

        reader = threading.Thread(target=drain)
        reader.start()
        process.stdin.write(block[100_000:])
        for _ in range(count - 1):
            process.stdin.write(block)
        process.stdin.close()
        reader.join(120)
        said = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual((process.returncode, said), (OK, b"tovrel: standard input: UTF-8\n"))
        self.assertEqual(got[0], count * len(block))
        # ru_maxrss is in KiB: a few buffers, far from the 200 MB.
        self.assertLess(usage.ru_maxrss, 64 << 10)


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
