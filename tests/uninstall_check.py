#!/usr/bin/env python3
"""`make uninstall` takes away what `make install` put under a prefix, and the
folders it made there, and leaves the prefix as it was before.

  uninstall_check.py --source SOURCE_DIR --build BUILD_DIR
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD = None


def tree(root):
    """Every path under root, folders marked with a slash; None if root is gone."""
    if not os.path.isdir(root):
        return None
    found = []
    for folder, folders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        found += [os.path.normpath(os.path.join(rel, f)) + "/" for f in folders]
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


class Uninstall(unittest.TestCase):
    def make(self, target, prefix):
        # A make above this test (make test) must not take this one for its child.
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        r = subprocess.run(["make", "--no-print-directory", "-C", SOURCE, target,
                            f"PREFIX={prefix}", f"BUILD_DIR={BUILD}"],
                           capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_prefix_as_before(self):
        def fresh(prefix):
            os.mkdir(prefix)

        def shared(prefix):
            # Folders that were there before, one empty and one holding a
            # file of another program: both stay.
            os.makedirs(os.path.join(prefix, "share", "applications"))
            os.makedirs(os.path.join(prefix, "share", "man", "man1"))
            with open(os.path.join(prefix, "share", "man", "man1", "other.1"), "w"):
                pass

        def missing(prefix):
            pass

        cases = [("a fresh prefix", fresh, 1), ("folders of others", shared, 1),
                 ("installed twice", fresh, 2), ("no prefix yet", missing, 1)]
        for name, prepare, installs in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                prefix = os.path.join(top, "prefix")
                prepare(prefix)
                before = tree(prefix)
                for _ in range(installs):
                    self.make("install", prefix)
                self.assertTrue(os.path.isfile(os.path.join(prefix, "bin", "tovrel")))
                self.make("uninstall", prefix)
                self.assertEqual(tree(prefix), before)

    def test_a_file_of_another_program_keeps_its_folders(self):
        with tempfile.TemporaryDirectory() as prefix:
            self.make("install", prefix)
            # Put there after the install, in a folder the install made.
            other = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "x.svg")
            with open(other, "w"):
                pass
            self.make("uninstall", prefix)
            self.assertEqual(tree(prefix), ["share/", "share/icons/", "share/icons/hicolor/",
                                            "share/icons/hicolor/scalable/",
                                            "share/icons/hicolor/scalable/apps/",
                                            "share/icons/hicolor/scalable/apps/x.svg"])


def main():
    global SOURCE, BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    options, rest = parser.parse_known_args()
    SOURCE, BUILD = os.path.abspath(options.source), os.path.abspath(options.build)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
