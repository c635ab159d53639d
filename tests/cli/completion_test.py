#!/usr/bin/env python3
"""The shell completions as a shell runs them: bash's completion function on
partial command lines, fish's completer, and zsh's parser; and held to the
options `tovrel --help` lists, when the program is given.

  completion_test.py --completions data/completions [--tovrel build/app/tovrel]
                     [unittest options]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

COMPLETIONS = None
TOVREL = None


class Option:
    def __init__(self, long, short, joined, argument, description):
        self.long = long
        self.short = short
        self.joined = joined  # the value only after "=", as --unwritable=...
        self.argument = argument  # "FILE", "crlf|lf|keep", "" for none
        self.description = description

    def names(self):
        return {self.long} | ({self.short} if self.short else set())

    def values(self):
        """The fixed values the help names, such as crlf|lf|keep."""
        return self.argument.rstrip("]").split("|") if "|" in self.argument else []

    def quoted(self):
        """Words the description quotes as values: "locale" for --from."""
        return re.findall(r'"([a-z][a-z0-9-]*)"', self.description) if self.argument == "ENCODING" else []


def help_options(tovrel):
    """Every option of `tovrel --help`, as its Options section lists them."""
    text = subprocess.run([tovrel, "--help"], capture_output=True, text=True, check=True,
                          timeout=60).stdout
    section = text.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    options = []
    for line in section.splitlines():
        m = re.match(r"^  (?:(-\w), |    )(--[a-z0-9-]+)(\[=|=| |$)(\S*)\s*(.*)$", line)
        if m:
            short, long, sep, argument, description = m.groups()
            options.append(Option(long, short, sep in ("=", "[="), argument, description))
        elif options and line.startswith(" " * 25):
            options[-1].description += " " + line.strip()
    if len(options) < 10:
        raise AssertionError(f"--help lists only {[o.long for o in options]}")
    return options


def zsh_definitions():
    """The option definitions of the zsh file's _arguments, by option name."""
    with open(os.path.join(COMPLETIONS, "_tovrel"), encoding="utf-8") as f:
        text = f.read()
    call = text[text.index("_arguments"):]
    call = call[call.index("\\"):]  # past _arguments' own flags
    definitions = {}
    # 'EXCLUDE'{-o+,--output=}'[...]...' or '--color=-[...]:...:(always auto never)'
    for names, single, rest in re.findall(
            r"(?:'\([^)]*\)')?(?:\{([^}]*)\}'|'(?:\([^)]*\))?\*?(-[^\[']*))([^']*)'", call):
        for name in (names.split(",") if names else [single]):
            definitions[re.sub(r"[=+-]*$", "", name)] = rest
    return definitions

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
            (["tovrel", ""], ["add-space", "remove-space", "join"], True),
            (["tovrel", "jo"], ["join"], True),
            (["tovrel", "join", "--latin", ""], ["keep", "remove", "one"], True),
            (["tovrel", "join", "--latin", "=", "r"], ["remove"], True),
            (["tovrel", "add-space", "--separator", "h"], ["hair"], True),
            (["tovrel", "join", "no"], ["notes.txt", "novel.srt"], True),
            (["tovrel", "-r", "rem"], ["remove-space"], True),
            (["tovrel", "add-space", "--li"], ["--line-breaks", "--lines"], True),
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

    def test_every_option_of_the_help(self):
        """Each shell offers exactly the options --help lists, and for an
        option's value the fixed values --help names."""
        if not TOVREL:
            self.skipTest("no --tovrel given")
        options = help_options(TOVREL)
        names = set().union(*(o.names() for o in options))

        offered = {o.rstrip("=") for o in self.bash("tovrel", "add-space", "-")}
        self.assertEqual(offered, names, "bash")
        for o in options:
            with self.subTest(shell="bash", option=o.long):
                value = (["=", ""] if o.joined else [""])
                if o.values():
                    self.assertEqual(sorted(self.bash("tovrel", "add-space", o.long, *value)),
                                     sorted(o.values()))
                for word in o.quoted():
                    self.assertIn(word, self.bash("tovrel", "add-space", o.long, word[:3]))

        definitions = zsh_definitions()
        self.assertEqual(set(definitions), names, "zsh")
        for o in options:
            with self.subTest(shell="zsh", option=o.long):
                if o.values():
                    listed = re.search(r":\(([^()]*)\)$", definitions[o.long])
                    self.assertTrue(listed, definitions[o.long])
                    self.assertEqual(sorted(listed.group(1).split()), sorted(o.values()))
                # The value's completer lists the word among its own.
                completer = definitions[o.long].rsplit(":", 1)[-1]
                for word in o.quoted():
                    with open(os.path.join(COMPLETIONS, "_tovrel"), encoding="utf-8") as f:
                        body = f.read().split(f"{completer}() {{", 1)[-1].split("\n}", 1)[0]
                    self.assertRegex(body, rf"\b{word}\b")

        if shutil.which("fish"):
            offered = {o.split("=")[0] for o in self.fish("tovrel add-space -")}
            self.assertEqual(offered, names, "fish")
            for o in options:
                with self.subTest(shell="fish", option=o.long):
                    if o.values():
                        line = f"tovrel add-space {o.long}" + ("=" if o.joined else " ")
                        got = [v.split("=", 1)[-1] for v in self.fish(line)]
                        self.assertEqual(sorted(got), sorted(o.values()))
                    for word in o.quoted():
                        self.assertIn(word, self.fish(f"tovrel add-space {o.long} {word[:3]}"))

    def fish(self, line):
        script = os.path.join(COMPLETIONS, "tovrel.fish")
        r = subprocess.run(["fish", "--no-config", "-c", f"source {script}; complete -C '{line}'"],
                           capture_output=True, text=True, cwd=self.dir.name, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [entry.split("\t")[0] for entry in r.stdout.splitlines()]

    def test_fish_descriptions_are_whole(self):
        """No description stops in the middle of its phrase."""
        dangling = {"a", "an", "the", "as", "to", "of", "in", "for", "with", "and", "or", "by",
                    "from", "on", "at", "each", "every"}
        with open(os.path.join(COMPLETIONS, "tovrel.fish"), encoding="utf-8") as f:
            text = f.read().replace("\\\n", " ")
        descriptions = re.findall(r"-d '([^']*)'", text)
        self.assertGreater(len(descriptions), 10)
        for description in descriptions:
            with self.subTest(description=description):
                self.assertNotIn(description.split()[-1].lower(), dangling)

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
    global COMPLETIONS, TOVREL
    parser = argparse.ArgumentParser()
    parser.add_argument("--completions", required=True)
    parser.add_argument("--tovrel")
    options, rest = parser.parse_known_args()
    COMPLETIONS = os.path.abspath(options.completions)
    TOVREL = options.tovrel and os.path.abspath(options.tovrel)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
