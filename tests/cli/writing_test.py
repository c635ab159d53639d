#!/usr/bin/env python3
"""How the command line writes files (--in-place, -r, -o), held to what it
promises from outside: bytes and modes on disk, real processes, a folder
swapped for a link at a chosen moment, a file mounted on its own, a user who
is not root, syncs that fail.

  writing_test.py --tovrel build/app/tovrel [unittest options]
"""

import argparse
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402  (the shared fixture and shims)
from cli_test import OK, WRITE_FAILED, ZH, SPACED, c_shim  # noqa: E402

# Swaps a folder for a link to another the first time the program makes a
# new file (TOVREL_SHIM_ON=create) or renames one (rename), as another user
# who may write in the folder above could at any moment.
SWAP_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int swapped;

static void swap(const char *when, const char *path) {
    const char *on = getenv("TOVREL_SHIM_ON");
    const char *folder = getenv("TOVREL_SHIM_FOLDER");
    const char *target = getenv("TOVREL_SHIM_LINK_TO");
    if (!on || !folder || !target || strcmp(on, when) != 0)
        return;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (strcmp(when, "create") == 0 && strncmp(base, ".tovrel-", 8) != 0)
        return;
    if (__atomic_exchange_n(&swapped, 1, __ATOMIC_SEQ_CST))
        return;
    char moved[4096];
    snprintf(moved, sizeof moved, "%s.old", folder);
    if (rename(folder, moved) != 0 || symlink(target, folder) != 0)
        abort();
}

#define OPEN(name, args, call)                                                   \
    int name args {                                                              \
        va_list rest;                                                            \
        va_start(rest, flags);                                                   \
        int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, int) : 0;     \
        va_end(rest);                                                            \
        if (flags & O_CREAT)                                                     \
            swap("create", path);                                                \
        return call;                                                             \
    }

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
OPEN(open, (const char *path, int flags, ...),
     ((open_fn)dlsym(RTLD_NEXT, "open"))(path, flags, mode))
OPEN(open64, (const char *path, int flags, ...),
     ((open_fn)dlsym(RTLD_NEXT, "open64"))(path, flags, mode))
OPEN(openat, (int dir, const char *path, int flags, ...),
     ((openat_fn)dlsym(RTLD_NEXT, "openat"))(dir, path, flags, mode))
OPEN(openat64, (int dir, const char *path, int flags, ...),
     ((openat_fn)dlsym(RTLD_NEXT, "openat64"))(dir, path, flags, mode))

int rename(const char *from, const char *to) {
    swap("rename", from);
    return ((int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename"))(from, to);
}

int renameat(int a, const char *from, int b, const char *to) {
    swap("rename", from);
    return ((int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat"))(
        a, from, b, to);
}
"""

# fsync, fdatasync and syncfs that fail with EIO, as a disk that could not
# write the file's pages back makes them: fsync only for regular files
# (TOVREL_SHIM_FAIL names the calls that fail).
SYNC_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fails(const char *call) {
    const char *names = getenv("TOVREL_SHIM_FAIL");
    return names && strstr(names, call) != NULL;
}

static int regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int fsync(int fd) {
    if (fails("fsync") && regular(fd)) {
        errno = EIO;
        return -1;
    }
    return ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd);
}

int fdatasync(int fd) {
    if (fails("fsync") && regular(fd)) {
        errno = EIO;
        return -1;
    }
    return ((int (*)(int))dlsym(RTLD_NEXT, "fdatasync"))(fd);
}

int syncfs(int fd) {
    if (fails("syncfs")) {
        errno = EIO;
        return -1;
    }
    return ((int (*)(int))dlsym(RTLD_NEXT, "syncfs"))(fd);
}
"""


def posix_acl(*entries):
    """An ACL as the kernel stores it in system.posix_acl_*: (tag, perm, id)."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xFFFFFFFF


class Writing(cli_test.Tovrel):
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

    def temporary_files(self, *folders):
        return [os.path.join(folder, n) for folder in folders for n in os.listdir(folder)
                if n.startswith(".tovrel-")]

    def require_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to act as another user or mount a file")

    # A folder swapped for a link -------------------------------------------

    def test_a_folder_swapped_for_a_link_after_the_walk_is_not_followed(self):
        """-r -i over a tree whose subfolder another process swaps for a link
        to a folder outside it, when the first new file is made or the first
        is renamed: the files outside stay as they were, nothing is left in
        either folder, and the file found is rewritten in its own folder or
        not at all."""
        shim = c_shim(self, SWAP_SHIM)
        for on in ("create", "rename"):
            for jobs in ("1", "2"):
                with self.subTest(on=on, jobs=jobs):
                    base = tempfile.mkdtemp(dir=self.dir.name)
                    tree, elsewhere = os.path.join(base, "tree"), os.path.join(base, "elsewhere")
                    os.makedirs(os.path.join(tree, "sub"))
                    os.makedirs(elsewhere)
                    for name in ("tree/big.txt", "tree/sub/a.txt", "elsewhere/a.txt"):
                        with open(os.path.join(base, name), "w", encoding="utf-8") as f:
                            f.write(ZH)
                    env = {"LD_PRELOAD": shim, "TOVREL_SHIM_ON": on,
                           "TOVREL_SHIM_FOLDER": os.path.join(tree, "sub"),
                           "TOVREL_SHIM_LINK_TO": elsewhere}
                    r = self.run_tovrel("add-space", "-r", "-i", "--jobs", jobs, tree, env=env)
                    self.assertTrue(os.path.islink(os.path.join(tree, "sub")), "no swap")
                    self.assertEqual(self.read(os.path.join(elsewhere, "a.txt")), ZH.encode(),
                                     r.stderr)
                    self.assertEqual(self.read(os.path.join(tree, "sub.old", "a.txt")),
                                     SPACED.encode() if r.returncode == OK else ZH.encode())
                    self.assertEqual(self.temporary_files(elsewhere, tree,
                                                          os.path.join(tree, "sub.old")), [])
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))

    # A file mounted on its own ----------------------------------------------

    def test_a_file_mounted_on_its_own_is_rewritten_in_place_with_the_others(self):
        """-i over a file that is a bind mount, among others: every file is
        rewritten (the mounted one in place, its source getting the text),
        none is left half done, and the file under the mount is untouched."""
        self.require_root()
        unshare = shutil.which("unshare")
        if not unshare:
            self.skipTest("unshare is not installed")
        for name, text in (("a.txt", ZH), ("b.txt", ZH), ("c.txt", "下面"), ("src", ZH)):
            self.make(name, text)
        # A private mount namespace: the mount goes with the process.
        script = 'mount --bind src c.txt && exec "$0" add-space -i a.txt c.txt b.txt'
        r = subprocess.run([unshare, "-m", "--propagation", "private", "sh", "-c", script,
                            cli_test.TOVREL], cwd=self.dir.name, env=self.environment(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.returncode != OK and b"mount" in r.stderr and b"tovrel" not in r.stderr:
            self.skipTest("cannot mount here: " + r.stderr.decode())
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        self.assertEqual([self.read(n) for n in ("a.txt", "b.txt", "src", "c.txt")],
                         [SPACED.encode()] * 3 + ["下面".encode()])
        self.assertEqual(self.temporary_files(self.dir.name), [])

    # Set-user-ID and set-group-ID -------------------------------------------

    def run_as(self, how, *args):
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("setpriv is not installed")
        prefix = {"nobody": [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"],
                  "root without CAP_FSETID": [setpriv, "--inh-caps=-fsetid",
                                              "--bounding-set=-fsetid"]}[how]
        program = cli_test.program_for(True)
        return subprocess.run([*prefix, program, *args], cwd=self.dir.name,
                              env=self.environment(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)

    def test_set_user_and_group_id_bits_are_kept(self):
        """A set-user-ID, set-group-ID file rewritten by a process that may
        not keep the bits as it writes (its owner, not root; root without
        CAP_FSETID): by a new file, and in place for a hard-linked one, it
        ends with the very mode it had."""
        self.require_root()
        nobody = cli_test.pwd.getpwnam("nobody")
        for how in ("nobody", "root without CAP_FSETID"):
            for linked in (False, True):
                with self.subTest(how=how, linked=linked):
                    for name in ("f.txt", "link.txt"):
                        if os.path.lexists(self.path(name)):
                            os.unlink(self.path(name))
                    path = self.make("f.txt", ZH)
                    if how == "nobody":
                        os.chown(path, nobody.pw_uid, nobody.pw_gid)
                    os.chmod(path, 0o6755)
                    if linked:
                        os.link(path, self.path("link.txt"))
                    r = self.run_as(how, "add-space", "-i", "f.txt")
                    self.assertEqual((r.returncode, r.stderr), (OK, b""))
                    self.assertEqual(self.read("f.txt"), SPACED.encode())
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o6755)
                    self.assertEqual(os.stat(path).st_nlink, 2 if linked else 1)

    def test_bits_that_cannot_be_kept_are_said_and_nothing_changes(self):
        """Another user's set-user-ID file that this one may write, but whose
        owner it could not give a new file: rewriting it in place would lose
        the bits for good, so it is refused, and no file is rewritten."""
        self.require_root()
        self.make("a.txt", ZH, 0o666)
        path = self.make("f.txt", ZH, 0o6777)
        r = self.run_as("nobody", "add-space", "-i", "a.txt", "f.txt")
        self.assert_error(r, WRITE_FAILED, '"f.txt"', "set-user-ID or set-group-ID",
                          "No file was rewritten")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o6777)
        self.assertEqual([self.read("a.txt"), self.read("f.txt")], [ZH.encode()] * 2)

    # ACLs -------------------------------------------------------------------

    def test_a_folders_default_acl_is_not_given_to_the_new_file(self):
        """In a folder with a default ACL, a file without an ACL of its own
        (mode 0640) ends with none and the very same mode; one with an ACL of
        its own ends with exactly that ACL, not the folder's."""
        folder = self.path("shared")
        os.makedirs(folder)
        plain = os.path.join(folder, "plain.txt")
        own = os.path.join(folder, "own.txt")
        for path in (plain, own):
            with open(path, "w", encoding="utf-8") as f:
                f.write(ZH)
            os.chmod(path, 0o640)
        own_acl = posix_acl((ACL_USER_OBJ, 6, NO_ID), (ACL_USER, 4, 12345),
                            (ACL_GROUP_OBJ, 4, NO_ID), (ACL_MASK, 4, NO_ID), (ACL_OTHER, 0, NO_ID))
        default = posix_acl((ACL_USER_OBJ, 7, NO_ID), (ACL_USER, 7, 4242),
                            (ACL_GROUP_OBJ, 7, NO_ID), (ACL_MASK, 7, NO_ID), (ACL_OTHER, 5, NO_ID))
        try:
            os.setxattr(own, "system.posix_acl_access", own_acl)
            os.setxattr(folder, "system.posix_acl_default", default)
        except OSError as e:
            self.skipTest(f"no ACLs on this file system: {e}")
        before = {p: (stat.S_IMODE(os.stat(p).st_mode), cli_test.attributes(p))
                  for p in (plain, own)}
        self.assertNotIn("system.posix_acl_access", before[plain][1])
        r = self.run_tovrel("add-space", "-i", plain, own)
        self.assertEqual((r.returncode, r.stderr), (OK, b""))
        for path in (plain, own):
            with self.subTest(path=os.path.basename(path)):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), SPACED.encode())
                after = (stat.S_IMODE(os.stat(path).st_mode), cli_test.attributes(path))
                self.assertEqual(after, before[path])

    # Syncs that fail --------------------------------------------------------

    def test_a_failed_sync_fails_the_command_and_replaces_nothing(self):
        """fsync of each new file (few files, and -o) and syncfs of a file
        system that holds many (with each file's own fsync failing too, as
        on a disk that could not write them): the command fails with the
        system's reason, every old file stays, and nothing is left."""
        shim = c_shim(self, SYNC_SHIM)
        cases = [("fsync", 3, ()), ("fsync syncfs", 40, ()), ("fsync", 1, ("-o", "out.txt"))]
        for failing, count, output in cases:
            with self.subTest(failing=failing, files=count, output=output):
                names = [f"f{i:02}.txt" for i in range(count)]
                for name in names:
                    self.make(name, ZH)
                self.make("out.txt", "old")
                args = ("add-space", *names, *output) if output else ("add-space", "-i", *names)
                r = self.run_tovrel(*args, env={"LD_PRELOAD": shim, "TOVREL_SHIM_FAIL": failing})
                self.assertEqual(r.returncode, WRITE_FAILED, r.stderr)
                said = r.stderr.decode().splitlines()
                # Each file that could not be made durable is named.
                self.assertEqual(said[:count if not output else 1],
                                 [f'tovrel: Could not save "{n}": Input/output error.'
                                  + (" No file was rewritten." if i + 1 == count and not output
                                     else "")
                                  for i, n in enumerate(names if not output else ["out.txt"])])
                self.assertEqual({self.read(n) for n in names}, {ZH.encode()})
                self.assertEqual(self.read("out.txt"), b"old")
                self.assertEqual(self.temporary_files(self.dir.name), [])

    def test_each_new_file_is_synced_before_it_takes_its_name(self):
        """Under strace, where each file is synced on its own (fewer files
        than make a whole file system's sync worth it, and -o): every new
        file is fsynced after its last write and before it is renamed."""
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed (scripts/install-deps test installs it)")
        log = self.path("trace")
        calls = "openat,open,write,close,fsync,fdatasync,syncfs,rename,renameat,renameat2"
        line = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*?)(?: = (-?\d+).*)?$")
        names = [f"f{i:02}.txt" for i in range(5)]
        for name in names:
            self.make(name, ZH)
        self.make("out.txt", "old")
        cases = [("-i", "1", ("-i", *names), len(names)),
                 ("-i", "2", ("-i", *names), len(names)),
                 ("-o", "1", (names[0], "-o", "out.txt"), 1)]
        for mode, jobs, args, count in cases:
            with self.subTest(mode=mode, jobs=jobs):
                r = subprocess.run([strace, "-f", "-qq", "-s", "256", "-o", log, "-e",
                                    "trace=" + calls, cli_test.TOVREL, "add-space", "--jobs",
                                    jobs, *args], cwd=self.dir.name, env=self.traced_environment(),
                                   stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((r.returncode, r.stderr), (OK, b""))
                started, temporary, unsynced = {}, {}, set()
                renamed = file_syncs = syncs = 0
                with open(log, encoding="utf-8", errors="replace") as f:
                    for text in f:
                        m = line.match(text.rstrip("\n"))
                        if not m:
                            continue
                        thread, resumed, call, rest, result = m.groups()
                        if call and result is None:
                            started[thread] = (call, rest)
                            continue
                        if resumed:
                            call, head = started.pop(thread, (resumed, ""))
                            rest = head + rest
                        if result is None or int(result) < 0:
                            continue
                        quoted = re.findall(r'"([^"]*)"', rest)
                        fd = re.match(r"(\d+)", rest)
                        if call in ("openat", "open") and any(".tovrel-" in n for n in quoted):
                            temporary[int(result)] = os.path.basename(quoted[0])
                        elif call == "write" and fd and int(fd.group(1)) in temporary:
                            unsynced.add(temporary[int(fd.group(1))])
                        elif call in ("fsync", "fdatasync") and fd and \
                                int(fd.group(1)) in temporary:
                            self.assertIn(temporary[int(fd.group(1))], unsynced)
                            unsynced.discard(temporary[int(fd.group(1))])
                            file_syncs += 1
                        elif call == "syncfs":
                            syncs += 1
                        elif call == "close" and fd:
                            temporary.pop(int(fd.group(1)), None)
                        elif call.startswith("rename"):
                            self.assertNotIn(os.path.basename(quoted[0]), unsynced,
                                             "renamed before it was synced")
                            self.assertTrue(quoted[0].startswith(".tovrel-") or
                                            "/.tovrel-" in quoted[0], quoted)
                            renamed += 1
                self.assertEqual((renamed, file_syncs, syncs), (count, count, 0))
                self.assertEqual(self.read("out.txt" if mode == "-o" else names[-1]),
                                 SPACED.encode())
                for name in names:
                    self.make(name, ZH)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tovrel", required=True)
    options, rest = parser.parse_known_args()
    cli_test.TOVREL = os.path.abspath(options.tovrel)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
