#!/usr/bin/env python3
"""The shell completions as a shell runs them: bash's completion function on
partial command lines, fish's completer, and zsh's parser.

  completion_test.py --completions data/completions [unittest options]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

COMPLETIONS = None

BASH = r'''
source "$1"; shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_tovrel tovrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


class Completions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        for name in ("notes.txt", "novel.srt", "other.md"):
            open(os.path.join(self.dir.name, name), "w").close()

    def bash(self, *words):
        """What bash offers for the words, the last one being completed. Bash
        cuts "--opt=val" into "--opt", "=" and "val", and so do the cases."""
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH, "bash",
                            os.path.join(COMPLETIONS, "tovrel.bash"), *words],
                           capture_output=True, text=True, cwd=self.dir.name, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        return [line for line in r.stdout.splitlines() if line]

    def test_bash(self):
        cases = [
            (["tovrel", "add-sp"], ["add-space"], True),
            (["tovrel", ""], ["add-space", "remove-space"], True),
            (["tovrel", "-r", "rem"], ["remove-space"], True),
            (["tovrel", "add-space", "--li"], ["--line-breaks"], True),
            (["tovrel", "--in"], ["--in-place", "--include"], True),
            (["tovrel", "add-space", "--line-breaks", "c"], ["crlf"], True),
            (["tovrel", "add-space", "--line-breaks", "=", ""], ["crlf", "lf", "keep"], True),
            (["tovrel", "add-space", "--unwritable", "=", "q"], ["question-mark"], True),
            (["tovrel", "add-space", "--diff", "--color", "=", "a"], ["always", "auto"], True),
            (["tovrel", "add-space", "--from", "BIG"], ["BIG5"], False),
            (["tovrel", "add-space", "--to", "big"], ["BIG5"], False),
            (["tovrel", "add-space", "--to", "loc"], ["locale"], True),
            (["tovrel", "add-space", "--from", "UTF-16L"], ["UTF-16LE"], False),
            (["tovrel", "add-space", "no"], ["notes.txt", "novel.srt"], True),
            (["tovrel", "add-space", "-o", "ot"], ["other.md"], True),
            (["tovrel", "remove-space", "--files0-from", "=", "not"], ["notes.txt"], True),
        ]
        for words, expected, exactly in cases:
            with self.subTest(line=" ".join(words)):
                got = self.bash(*words)
                if exactly:
                    self.assertEqual(sorted(got), sorted(expected))
                else:
                    for name in expected:
                        self.assertIn(name, got)

    def test_bash_offers_every_option_of_the_help(self):
        options = set(self.bash("tovrel", "add-space", "-"))
        for option in ("--output", "--in-place", "--check", "--diff", "--quiet", "--color=",
                       "--from", "--to", "--line-breaks", "--unwritable=", "--recursive",
                       "--include", "--verbose", "--files0-from=", "--help", "--version"):
            self.assertIn(option, options)

    def test_zsh_parses(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed (scripts/install-deps test installs it)")
        r = subprocess.run(["zsh", "-n", os.path.join(COMPLETIONS, "_tovrel")],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_fish(self):
        if not shutil.which("fish"):
            self.skipTest("fish is not installed (scripts/install-deps test installs it)")
        script = os.path.join(COMPLETIONS, "tovrel.fish")
        r = subprocess.run(["fish", "-n", script], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

        def offered(line):
            r = subprocess.run(["fish", "--no-config", "-c",
                                f"source {script}; complete -C '{line}'"],
                               capture_output=True, text=True, cwd=self.dir.name, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [entry.split("\t")[0] for entry in r.stdout.splitlines()]

        self.assertEqual(offered("tovrel add-sp"), ["add-space"])
        self.assertIn("--line-breaks=crlf", offered("tovrel add-space --line-breaks="))
        self.assertIn("BIG5", offered("tovrel add-space --from BIG"))
        self.assertIn("notes.txt", offered("tovrel add-space no"))


def main():
    global COMPLETIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--completions", required=True)
    options, rest = parser.parse_known_args()
    COMPLETIONS = os.path.abspath(options.completions)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
