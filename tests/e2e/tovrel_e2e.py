#!/usr/bin/env python3
"""End-to-end walks through Tovrel on a real X display, as a person meets it.

  tovrel_e2e.py --tovrel build/app/tovrel SCENARIO...   run scenarios
  tovrel_e2e.py --list                                  name every scenario
  tovrel_e2e.py --tovrel ... --screenshots DIR          save PNGs of every window

Each scenario gets its own X server, window manager and program process, so
scenarios can run in parallel and one failure does not spill into the next.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

from desktop import (
    TWIPS_PER_PIXEL,
    AccessibilityBus,
    Desktop,
    DragSource,
    Failure,
    Tovrel,
    wait_until,
)

SCENARIOS = {}

# The stand-in file manager, drag_source.cpp, built beside the program's tests.
DRAG_SOURCE = None

# Every character beyond ASCII that the scenarios type.
ALPHABET = "中文好，"


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


# One private D-Bus session and accessibility bus for the whole run, started
# by the first scenario that reads the tree.
BUS = None


def accessible(fn):
    """A scenario that reads and drives the program through its accessibility
    tree, which it finds as app.tree."""
    fn.accessible = True
    return fn


def started_with(make_arguments):
    """A scenario whose program starts with arguments: make_arguments(cwd)
    prepares the working folder and returns them."""

    def mark(fn):
        fn.arguments = make_arguments
        return fn

    return mark


def check(what, actual, expected):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


# The main window as a person sees it ------------------------------------------

MAIN_TITLE = "Tovrel Version 1.2"
MAIN_CLIENT_HEIGHT = 3270 // TWIPS_PER_PIXEL  # below the menu bar

# Button places inside Frame1, which sits at the top left of the client area.
BUTTONS = {
    "Command5": (120, 240, 1095, 375),
    "Command2": (1320, 240, 1215, 375),
    "Command4": (2640, 240, 1455, 375),
    "Command1": (4200, 240, 735, 375),
    "Command3": (5040, 240, 855, 375),
    "Command6": (6000, 240, 975, 375),
}
TEXT1 = (0, 840, 7695, 2415)
FILE_ITEMS = ["Open…", "Reopen with Encoding", "Export to text file", "Export Code Page", "Exit"]


class Main:
    """The main window: buttons are found by their place below the menu bar."""

    def __init__(self, app, title=MAIN_TITLE):
        self.app = app
        self.window = app.window(title)
        app.wait_active(self.window)
        _, _, _, height = self.window.geometry()
        # The window opens at its design client height plus the menu bar.
        self.menu_bar = height / app.scale - MAIN_CLIENT_HEIGHT
        # The box is empty and holds the focus at start. Reading it through
        # the clipboard also returns only once the program has settled: a
        # click that arrives while it is still starting up can be lost.
        if not app.is_empty():
            raise Failure("at start the text box is not empty or does not hold the focus")

    def click(self, name):
        self.window.click_twips(*BUTTONS[name], dy=self.menu_bar)

    def click_text(self):
        self.window.click_twips(*TEXT1, dy=self.menu_bar)

    def text(self):
        """The text box's whole text, read through the clipboard."""
        self.click_text()
        return self.app.copy_all()

    def is_empty(self):
        self.click_text()
        return self.app.is_empty()

    def title(self):
        return self.window.title()

    def open_file_menu(self):
        self.window.click(12, self.menu_bar / 2)
        return wait_until("the File menu to drop down", self._popup)

    def _popup(self):
        return next((w for w in self.app.windows() if w.is_popup()), None)

    def menu_bar_items(self):
        """Middles of the menu bar's captions, left to right, in design
        pixels: found as a person finds them, by the dark text on the bar."""
        scale = self.app.scale
        _, _, width, _ = self.window.geometry()
        height = round(self.menu_bar * scale)
        rows = self.window.pixels(0, 0, width, height)
        ink = [any(sum(row[x]) < 300 for row in rows) for x in range(width)]
        items, start, gap = [], None, 0
        for x, dark in enumerate(ink + [False] * 20):
            if dark:
                start = x if start is None else start
                end, gap = x, 0
            elif start is not None:
                gap += 1
                if gap > 8 * scale:  # wider than the blank between two words
                    items.append((start + end) / 2 / scale)
                    start = None
        return items

    def choose_about(self):
        items = self.menu_bar_items()
        if len(items) != 3:
            raise Failure(f"expected File, Join and About on the menu bar, found {len(items)} captions")
        self.window.click(items[2], self.menu_bar / 2)

    def choose_file_item(self, index):
        """Clicks an item of the File drop-down by its place: the items of
        FILE_ITEMS stand one below the other, each as high as the others."""
        popup = self.open_file_menu()
        _, _, _, height = popup.geometry()
        popup.click(40, height / self.app.scale * (2 * index + 1) / (2 * len(FILE_ITEMS)))
        return popup

    def choose_export_item(self):
        return self.choose_file_item(FILE_ITEMS.index("Export to text file"))

    def choose_open_item(self):
        return self.choose_file_item(FILE_ITEMS.index("Open…"))


class Secondary:
    """A window of fixed size; controls are found by their design place."""

    def __init__(self, app, title, focused=True):
        self.app = app
        self.title = title
        self.window = app.window(title)
        if focused:  # as a window is when it has just been shown
            app.wait_active(self.window)
        # Each window gets a place of its own right of the main window, so no
        # click meant for one lands on another.
        self.window.move_aside(1120, 60 + 200 * ASIDE.index(title))

    def click(self, place):
        self.window.click_twips(*place)


SAVE_FILE = "Save File"
SAVE_TEXT1 = (120, 600, 2775, 285)
SAVE_COMMAND1 = (3000, 120, 975, 375)  # "Save"
SAVE_COMMAND2 = (3000, 600, 975, 375)  # "Cancel"
CONFIRM = "確定儲存"
CONFIRM_COMMAND1 = (480, 720, 975, 375)  # "確定"
CONFIRM_COMMAND2 = (1680, 720, 975, 375)  # "取消"
ABOUT = "About"
ABOUT_COMMAND1 = (1560, 960, 1095, 375)  # "OK"
EXIT = "程式結束"
EXIT_CANCEL = (1560, 840, 1215, 375)
OPEN = "Open"  # the file dialog
ASIDE = [SAVE_FILE, CONFIRM, ABOUT, EXIT]


def open_save_file(main, first=True):
    """Clicks "Export" and returns Save File once it holds the focus and its
    name box reads back, which also shows the program has settled. The name
    box holds the focus when the window first opens; later the focus is
    wherever the user left it, so the name box is clicked first."""
    main.click("Command6")
    save = Secondary(main.app, SAVE_FILE)
    if not first:
        save.click(SAVE_TEXT1)
    save.name = main.app.copy_all()
    return save


def type_name(save, name):
    save.click(SAVE_TEXT1)
    save.app.key("ctrl+a", "BackSpace")
    save.app.type(name)


def file_bytes(app, name):
    path = os.path.join(app.cwd, name)
    with open(path, "rb") as f:
        return f.read()


def cwd_entries(app):
    return sorted(os.listdir(os.fsencode(app.cwd)))


def barrier(main):
    """Returns once the program has handled every earlier input: a text read
    through the clipboard is answered only after the events before it."""
    main.is_empty()


# Scenarios ---------------------------------------------------------------------


@scenario
def start_and_type_chinese(app):
    main = Main(app)
    check("title at start", main.title(), MAIN_TITLE)
    # The box holds the focus at start: typing goes straight into it.
    app.type("中文，abc 好")
    check("typed text", app.copy_all(), "中文，abc 好")
    app.key("ctrl+a", "BackSpace")
    if not main.is_empty():
        raise Failure("the text box is not empty after deleting all text")


@scenario
def text_box_fills_window_at_start(app):
    main = Main(app)
    _, _, width, height = main.window.geometry()
    extents = app.desktop.run("xprop", "-id", str(main.window.id), "_NET_FRAME_EXTENTS")
    left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
    if top + bottom <= 8:
        raise Failure(f"the window manager gave the window no frame to speak of: {extents}")
    # The resize rule on the outer size, frame and title bar included, as
    # the window manager reports them once it has framed the window.
    outer = (height + top + bottom) / app.scale
    box_bottom = main.menu_bar + TEXT1[1] / TWIPS_PER_PIXEL + (outer * TWIPS_PER_PIXEL - 1550) / TWIPS_PER_PIXEL
    y = round(min(box_bottom, height / app.scale) * app.scale) - 4
    base = (250, 250, 239)
    wait_until(
        f"the text box to reach {y} px down the window at start (no grey band below it)",
        lambda: main.window.pixels(width // 2, y, 1, 1)[0][0] == base,
    )


def band_under_text_box(main):
    """The rows between the text box's last row and the window's bottom
    edge, in device-independent pixels, read in the middle column."""
    _, _, width, height = main.window.geometry()
    column = main.window.pixels(width // 2, 0, 1, height)
    box = [y for y, row in enumerate(column) if row[0] == (250, 250, 239)]
    if not box:
        raise Failure("no text box to be seen in the window")
    return (height - 1 - box[-1]) / main.app.scale


@scenario
def text_box_reaches_the_bottom_at_every_scale(app):
    # The same program at scale factors 1.5 and 2 beside the one at 1: the
    # box ends as near the bottom edge as there, with no grey band under it.
    at_one = band_under_text_box(Main(app))
    for scale in (1.5, 2):
        scaled = Tovrel(app.desktop, app.proc.args[0], scale=scale)
        try:
            main = Main(scaled)
            band = wait_until(
                f"the text box at scale {scale} to reach the bottom as at scale 1",
                lambda: (b := band_under_text_box(main)) <= at_one + 1.5 and [b],
            )[0]
            if band < at_one - 1.5:
                raise Failure(f"at scale {scale} the box runs {at_one - band} px past the bottom")
        finally:
            scaled.close()


@scenario
def add_space_remove_space_and_undo(app):
    main = Main(app)
    app.type("中文abc，好")
    main.click("Command2")  # "Add Space"
    check("after Add Space", main.text(), "中 文 abc， 好")
    main.click("Command2")
    check("after a second Add Space", main.text(), "中 文 abc， 好")
    main.click("Command4")  # "Remove Space"
    check("after Remove Space", main.text(), "中文abc，好")
    main.click_text()
    app.key("ctrl+z")
    check("after one undo", app.copy_all(), "中 文 abc， 好")
    app.key("ctrl+z")
    check("after two undos", app.copy_all(), "中文abc，好")
    app.key("ctrl+shift+z")
    check("after redo", app.copy_all(), "中 文 abc， 好")
    main.click("Command1")  # "Clear"
    if not main.is_empty():
        raise Failure("Clear left text in the box")


# Lines that fit the box until Add Space widens them, and wrap then; each
# character says where on its line it is.
LINE_CHARACTERS = "一二三四五六七八九十" * 3
# The cursor stands after this many of them.
CURSOR_AFTER = 10


def numbered_lines(count):
    return "".join(f"L{n:05}:{LINE_CHARACTERS}\n" for n in range(1, count + 1))


def top_line(main):
    """The first line in the box's view, as far as it goes before it wraps:
    the box is clicked at its top left corner and that line copied."""
    main.window.click(3, TEXT1[1] / TWIPS_PER_PIXEL + main.menu_bar + 6)
    main.app.key("Home", "shift+End")
    line = main.app.copy()
    main.app.key("Home")
    return line


def cursor_context(app):
    """What stands before and after the cursor on its line, in view; the
    cursor is put back where it was (an arrow ends a selection at its edge)."""
    app.key("shift+Home")
    before = app.copy()
    app.key("Right", "shift+End")
    after = app.copy()
    app.key("Left")
    return before, after


def view_kept_through_clicks(app, count, top_at):
    main = Main(app)
    app.paste(numbered_lines(count))
    # The wheel scrolls by three lines a notch; the lines do not wrap yet.
    main.click_text()
    app.key("ctrl+Home")
    app.desktop.run("xdotool", "click", "--repeat", str(top_at // 3), "--delay", "2", "5")
    line = top_line(main)
    label = line[:7]
    if not label.startswith("L") or int(label[1:6]) < top_at // 2:
        raise Failure(f"the wheel did not scroll the box: its top line is {line!r}")
    check("top line before the clicks", line, label + LINE_CHARACTERS)
    spaced = False

    def put_cursor():
        # On the top line, after CURSOR_AFTER characters (and their blanks).
        top_line(main)
        app.key(*["Right"] * (len(label) + CURSOR_AFTER * (2 if spaced else 1) - (1 if spaced else 0)))

    def kept(step):
        before, after = cursor_context(app)
        check(f"text before the cursor after {step}", before.replace(" ", ""),
              label + LINE_CHARACTERS[:CURSOR_AFTER])
        check(f"character after the cursor after {step}", after.lstrip(" ")[:1],
              LINE_CHARACTERS[CURSOR_AFTER])
        line = top_line(main)
        if not line.startswith(label):
            raise Failure(f"after {step} the top line is {line[:12]!r}…, expected {label}…")
        whole = label + (" ".join(LINE_CHARACTERS) + " " if spaced else LINE_CHARACTERS)
        if spaced and len(line) >= len(whole.rstrip()):
            raise Failure(f"after {step} the spaced lines do not wrap: {line!r}")
        put_cursor()

    put_cursor()
    kept("scrolling")
    # A clicked button keeps the focus; Shift+Tab brings it back to the box
    # without moving the cursor, as a click in the box would.
    tab_order = ["Text1", "Command4", "Command5", "Command2", "Command3", "Command1"]

    def click(name):
        def act():
            main.click(name)
            app.key(*["shift+Tab"] * tab_order.index(name))
        return act

    steps = [
        ("Add Space", click("Command2"), True),
        ("undo of Add Space", lambda: app.key("ctrl+z"), False),
        ("redo of Add Space", lambda: app.key("ctrl+shift+z"), True),
        ("Remove Space", click("Command4"), False),
        ("undo of Remove Space", lambda: app.key("ctrl+z"), True),
        ("redo of Remove Space", lambda: app.key("ctrl+shift+z"), False),
        ("Clear and its undo", lambda: (click("Command1")(), app.key("ctrl+z")), False),
    ]
    for step, act, spaced_after in steps:
        act()
        spaced = spaced_after
        kept(step)


@scenario
def view_kept_through_clicks_small_text(app):
    # Spaced or not, below the size where a click is an edit of its own.
    view_kept_through_clicks(app, 600, 200)


@scenario
def view_kept_through_clicks_crossing_the_large_size(app):
    # Below the size before Add Space, above it after.
    view_kept_through_clicks(app, 1500, 200)


@scenario
def view_kept_through_clicks_large_text(app):
    view_kept_through_clicks(app, 12000, 3000)


@scenario
def export_disabled_while_empty(app):
    main = Main(app)
    main.click("Command6")  # "Export", disabled
    popup = main.choose_export_item()
    app.key("Escape")
    wait_until("the File menu to close", lambda: popup.id not in [w.id for w in app.windows()])
    # Typing and deleting one character leaves the box empty again.
    main.click_text()
    app.type("中")
    app.key("BackSpace")
    main.click("Command6")
    barrier(main)
    check("windows after clicking a disabled Export", app.titles(visible_only=False), [MAIN_TITLE])
    # The same clicks with text in the box do open Save File.
    main.click_text()
    app.type("中")
    main.choose_export_item()
    Secondary(app, SAVE_FILE).click(SAVE_COMMAND2)  # "Cancel"
    app.wait_gone(SAVE_FILE)
    main.click("Command6")
    Secondary(app, SAVE_FILE)


def export_road(app, name, expected_name, expected_bytes):
    """The typical road: Chinese text, "Add Space", "Export", a name, "Save".
    Text and name are typed; the buttons are found and pressed through the
    accessibility tree."""
    Main(app)
    app.type("中文")
    app.key("Return")
    app.type("abc")
    tree = app.tree
    box = tree.find("text", "Text")
    tree.find("push button", "Add Space").do()
    wait_until("Add Space to space the text", lambda: box.text() == "中 文 \nabc")
    tree.find("push button", "Export").do()
    app.wait_active(app.window(SAVE_FILE))
    save = tree.find("dialog", SAVE_FILE)
    name_box = save.find("text", "Save as the file name:")
    check("name on first opening", name_box.text(), "*.txt")
    save_button = save.find("push button", "Save")
    # Disabled until the name changes: nothing to press.
    check("Save on first opening", ("enabled" in save_button.states(), save_button.actions()),
          (False, []))
    # The name box holds the focus with its name selected: typing replaces it.
    app.type(name)
    wait_until("the name rule to enable Save", lambda: "enabled" in save_button.states())
    check("name typed", name_box.text(), name)
    save_button.do()
    app.wait_gone(SAVE_FILE)
    check("files after Save", cwd_entries(app), [expected_name])
    with open(os.path.join(os.fsencode(app.cwd), expected_name), "rb") as f:
        check("bytes of the exported file", f.read(), expected_bytes)
    # A second export in the same run offers the name used last.
    tree.find("push button", "Export").do()
    again = tree.find("dialog", SAVE_FILE).find("text", "Save as the file name:")
    check("name on the second export", again.text(), name)


@scenario
@accessible
def export_in_utf8_locale(app):
    export_road(app, "out.txt", b"out.txt", "中 文 \r\nabc".encode("utf-8"))


@scenario
@accessible
def export_in_big5_locale(app):
    # Big5: 中 is A4 A4, 文 is A4 E5; the file name is written in Big5 too.
    export_road(app, "中文.txt", b"\xa4\xa4\xa4\xe5.txt", b"\xa4\xa4 \xa4\xe5 \r\nabc")


export_in_big5_locale.locale = "zh_TW.BIG5"


@scenario
def save_file_tab_order(app):
    main = Main(app)
    app.type("中")
    save = open_save_file(main)
    # The name box holds the focus, its name selected, so typing replaces it;
    # Tab moves to "Save", then to "Cancel".
    app.type("tab.txt")
    app.key("Tab", "Tab", "space")
    app.wait_gone(SAVE_FILE)
    check("files after Cancel", cwd_entries(app), [])
    save = open_save_file(main, first=False)
    check("name kept by the hidden window", save.name, "tab.txt")
    app.key("ctrl+a")
    app.type("tab.txt")
    app.key("Tab", "space")
    app.wait_gone(SAVE_FILE)
    check("file written by Save", file_bytes(app, "tab.txt"), "中".encode())


@scenario
def replace_existing_file(app):
    with open(os.path.join(app.cwd, "out.txt"), "wb") as f:
        f.write(b"old")
    main = Main(app)
    app.type("中文")
    save = open_save_file(main)
    type_name(save, "out.txt")
    save.click(SAVE_COMMAND1)
    Secondary(app, CONFIRM)
    check("file while 確定儲存 asks", file_bytes(app, "out.txt"), b"old")
    # "確定" holds the focus when the window first opens; Tab moves to "取消".
    app.key("Tab", "space")
    app.wait_gone(CONFIRM)
    check("file after 取消", file_bytes(app, "out.txt"), b"old")
    Secondary(app, SAVE_FILE)  # still shown and back in front
    save.click(SAVE_TEXT1)
    check("name after 取消", app.copy_all(), "out.txt")
    save.click(SAVE_COMMAND1)
    confirm = Secondary(app, CONFIRM)
    confirm.click(CONFIRM_COMMAND1)
    app.wait_gone(CONFIRM)
    app.wait_gone(SAVE_FILE)
    check("file after 確定", file_bytes(app, "out.txt"), "中文".encode())
    check("files after 確定", cwd_entries(app), [b"out.txt"])


@scenario
def refused_names_disable_save(app):
    main = Main(app)
    app.type("中")
    save = open_save_file(main)
    for name in ["a*.txt", "dir/a.txt", "dir\\a.txt", "a|b", 'a"b', ""]:
        type_name(save, name)
        save.click(SAVE_COMMAND1)
        if name:
            check("name read back", app.copy_all(), name)
        else:
            app.key("ctrl+a", "ctrl+c")  # settles the program; nothing to copy
            barrier(main)
            save = Secondary(app, SAVE_FILE, focused=False)
        check(f"files after Save with {name!r}", cwd_entries(app), [])
        check(f"windows after Save with {name!r}", app.titles(), [SAVE_FILE, MAIN_TITLE])
    # Three blanks are a name the rule accepts.
    type_name(save, "   ")
    save.click(SAVE_COMMAND1)
    app.wait_gone(SAVE_FILE)
    check("files after Save with three blanks", cwd_entries(app), [b"   "])
    check("the file written", file_bytes(app, "   "), "中".encode())


@scenario
def failed_write_keeps_save_file(app):
    os.mkdir(os.path.join(app.cwd, "out.txt"))
    main = Main(app)
    app.type("中文")
    save = open_save_file(main)
    type_name(save, "out.txt")
    save.click(SAVE_COMMAND1)
    # The failure comes in a message box of the same title in front of it.
    message = wait_until(
        "a message about the failed save",
        lambda: next((w for w in app.windows(SAVE_FILE) if w.id != save.window.id), None),
    )
    app.wait_active(message)
    app.key("Return")  # "OK", the message box's one button
    wait_until("the message to close", lambda: not message.is_viewable())
    Secondary(app, SAVE_FILE)
    save.click(SAVE_TEXT1)
    check("name after the failure", app.copy_all(), "out.txt")
    check("files after the failure", cwd_entries(app), [b"out.txt"])
    if os.listdir(os.path.join(app.cwd, "out.txt")):
        raise Failure("the failed save left something in the directory")


@scenario
def open_file_then_export_beside_it(app):
    folder = os.path.join(app.cwd, "notes")
    os.mkdir(folder)
    path = os.path.join(folder, "in.txt")
    with open(path, "wb") as f:
        f.write("中文abc\r\n好，".encode())
    main = Main(app)
    app.type("old")
    main.choose_open_item()
    dialog = app.window(OPEN)
    app.wait_active(dialog)
    # The file name box holds the focus and takes a whole path; Return opens
    # it, whether or not the box's completion list has popped up by then.
    app.type(path)
    app.key("Return")
    app.wait_gone(OPEN)
    check("text after Open", main.text(), "中文abc\n好，")
    app.key("ctrl+z")
    check("after undo", app.copy_all(), "old")
    app.key("ctrl+shift+z")
    check("after redo", app.copy_all(), "中文abc\n好，")
    # Export now writes beside the opened file.
    save = open_save_file(main)
    type_name(save, "out.txt")
    save.click(SAVE_COMMAND1)
    app.wait_gone(SAVE_FILE)
    with open(os.path.join(folder, "out.txt"), "rb") as f:
        check("file exported beside the opened one", f.read(), "中文abc\r\n好，".encode())
    check("files where the program started", cwd_entries(app), [b"notes"])


@scenario
def confirmation_after_open_moved_the_folder(app):
    """File > Open while 確定儲存 waits moves the folder Export writes into:
    "確定" then replaces neither the file it asked about nor the file of the
    same name in the new folder. Save File stays, and its Save asks afresh
    about the new folder's file."""
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    here = os.path.join(app.cwd, "out.txt")
    folder = os.path.join(app.cwd, "other")
    there = os.path.join(folder, "out.txt")
    os.mkdir(folder)
    write(here, b"old here")
    write(there, b"old there")
    opened = os.path.join(folder, "in.txt")
    write(opened, "中文".encode())
    main = Main(app)
    app.type("old")
    save = open_save_file(main)
    type_name(save, "out.txt")
    save.click(SAVE_COMMAND1)
    Secondary(app, CONFIRM)
    main.choose_open_item()
    dialog = app.window(OPEN)
    app.wait_active(dialog)
    app.type(opened)
    app.key("Return")
    app.wait_gone(OPEN)
    check("text after Open", main.text(), "中文")
    confirm = Secondary(app, CONFIRM, focused=False)
    confirm.click(CONFIRM_COMMAND1)
    app.wait_gone(CONFIRM)
    barrier(main)
    check("the file asked about", file_bytes(app, "out.txt"), b"old here")
    with open(there, "rb") as f:
        check("the file of that name in the new folder", f.read(), b"old there")
    check("windows after 確定", app.titles(), [SAVE_FILE, MAIN_TITLE])
    save = Secondary(app, SAVE_FILE, focused=False)
    save.click(SAVE_COMMAND1)
    Secondary(app, CONFIRM).click(CONFIRM_COMMAND1)
    app.wait_gone(CONFIRM)
    app.wait_gone(SAVE_FILE)
    with open(there, "rb") as f:
        check("the new folder's file after its own 確定", f.read(), "中文".encode())
    check("the file left behind", file_bytes(app, "out.txt"), b"old here")
    check("files in the new folder", sorted(os.listdir(folder)), ["in.txt", "out.txt"])


@scenario
def drop_file_from_another_program(app):
    if not DRAG_SOURCE or not os.path.exists(DRAG_SOURCE):
        raise Failure(f"no drag source program at {DRAG_SOURCE!r}: pass --drag-source")
    folder = os.path.join(app.cwd, "dropped")
    os.mkdir(folder)
    path = os.path.join(folder, "in.txt")
    contents = "\ufeff中文，abc\r\n好".encode("utf-16-le")
    with open(path, "wb") as f:
        f.write(contents)
    main = Main(app)
    app.type("old")
    source = DragSource(app.desktop, DRAG_SOURCE, path)
    # Out of the way of the main window, where the drop must land.
    source.window.move_aside(1120, 700)
    box_x = (TEXT1[0] + TEXT1[2] / 2) / TWIPS_PER_PIXEL
    box_y = (TEXT1[1] + TEXT1[3] / 2) / TWIPS_PER_PIXEL + main.menu_bar
    # The source offers a move by default; the program takes a copy.
    check("how the drag ended", source.drag_to(main.window, box_x, box_y), "dropped copy")
    # The program opens the file once the drop is over: it may still be at it.
    text = wait_until("the dropped file to open", lambda: (t := main.text()) != "old" and [t])[0]
    check("text after the drop", text, "中文，abc\n好")
    app.key("ctrl+z")
    check("after undo", app.copy_all(), "old")
    with open(path, "rb") as f:
        check("the dropped file", f.read(), contents)


def write_file(cwd, name, data):
    """Writes a file under cwd and returns the arguments that name it."""
    path = os.path.join(cwd, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return [name]


def check_over(box, window):
    """The middle of the box lies on the window (x, y, width, height), as a
    message box the window manager keeps with its window does."""
    x, y, width, height = window
    bx, by, bw, bh = box.geometry()
    if not (x <= bx + bw // 2 < x + width and y <= by + bh // 2 < y + height):
        raise Failure(f"the message at {box.geometry()} is not over its window at {window}")


def the_message(app, fragment):
    """The text of the one message shown whose text holds fragment."""

    def probe():
        try:
            return [a.name() for a in app.tree.walk()
                    if a.role() == "label" and fragment in (a.name() or "")
                    and "showing" in a.states()]
        except Exception:  # the tree changed while it was read
            return None

    return wait_until(f"a message saying {fragment!r}", probe)


@scenario
@accessible
@started_with(lambda cwd: write_file(cwd, "notes/in.srt", "\ufeff中文，abc\r\n好".encode("utf-16-le")))
def open_file_named_on_the_command_line(app):
    """tovrel FILE, as a file manager's "Open with" starts it: the file is
    opened as File > Open opens it, as one step that undo takes back."""
    box = app.tree.find("text", "Text")
    wait_until("the file's text in the box", lambda: box.text() == "中文，abc\n好")
    # The window manager activates the window in its own time.
    wait_until("the text box to hold the focus after the file opened",
               lambda: "focused" in box.states())
    check("windows", app.titles(), [MAIN_TITLE])
    app.key("ctrl+z")
    wait_until("undo to empty the box", lambda: box.text() == "")


@scenario
@accessible
@started_with(lambda cwd: ["missing.srt"])
def missing_file_named_on_the_command_line(app):
    """A file that cannot be opened leaves the window up, with Open's
    message over it and the box empty."""
    message = the_message(app, "does not exist")
    check("the message", message, ["missing.srt does not exist."])
    # Over the main window, wherever the window manager put that: the box
    # must not be placed before the window it belongs to is.
    main, box = sorted(app.windows(MAIN_TITLE), key=lambda w: -w.geometry()[2])
    check_over(box, main.geometry())
    app.tree.find("push button", "OK").do()
    wait_until("the message to close", lambda: app.titles() == [MAIN_TITLE])
    check("the text box", app.tree.find("text", "Text").text(), "")


@scenario
@accessible
@started_with(lambda cwd: ["--", *write_file(cwd, "add-space", "中文".encode())])
def file_named_like_a_command(app):
    """After "--" a name is a file's even when it is also a command's."""
    box = app.tree.find("text", "Text")
    wait_until("the file's text in the box", lambda: box.text() == "中文")


# Subtitles in Big5 on a desktop whose locale is UTF-8 --------------------------

# Two cues and three are enough for the detector; one short cue is not, and
# Open refuses it, naming Big5 among the likely encodings.
BIG5_SRT = ("1\r\n00:00:01,000 --> 00:00:03,000\r\n中文字幕，第一行\r\n\r\n"
            "2\r\n00:00:04,000 --> 00:00:06,000\r\n繁體中文的第二句。\r\n")
DROPPED_SRT = ("1\r\n00:00:07,000 --> 00:00:09,000\r\n這是拖放進來的字幕檔案。\r\n\r\n"
               "2\r\n00:00:09,500 --> 00:00:12,000\r\n我們明天早上在車站見面，好嗎？\r\n\r\n"
               "3\r\n00:00:12,500 --> 00:00:15,000\r\n沒問題，我會準時到達。\r\n")
SHORT_SRT = "1\r\n00:00:01,000 --> 00:00:03,000\r\n中文\r\n"
SHORT_DROPPED_SRT = "1\r\n00:00:07,000 --> 00:00:09,000\r\n拖放的字幕檔案\r\n"


def close_message(app, main):
    """Waits for a message box over the main window and closes it with
    Return, its one button."""
    message = wait_until(
        "a message over the main window",
        lambda: next((w for w in app.windows(main.title()) if w.id != main.window.id), None),
    )
    check_over(message, main.window.geometry())
    app.wait_active(message)
    app.key("Return")
    wait_until("the message to close", lambda: not message.is_viewable())


def submenu_item(tree, menu, item):
    """An item of one of File's submenus, open or not."""
    return tree.find("popup menu", menu, showing=False).find("menu item", item, showing=False)


def big5_subtitles(app, detected):
    """File > Open of a Big5 .srt and a drop of another, then File > Export
    Code Page > Big5, "Add Space" and Save, the file checked byte for byte.
    Unless Open finds the encoding itself (detected), it refuses the bytes
    as not UTF-8 and the user names Big5 under File > Reopen with Encoding."""
    if not DRAG_SOURCE or not os.path.exists(DRAG_SOURCE):
        raise Failure(f"no drag source program at {DRAG_SOURCE!r}: pass --drag-source")
    opened_text, dropped_text = (BIG5_SRT, DROPPED_SRT) if detected else (SHORT_SRT,
                                                                          SHORT_DROPPED_SRT)
    folder = os.path.join(app.cwd, "subs")
    os.mkdir(folder)
    opened = os.path.join(folder, "sub_big5.srt")
    dropped = os.path.join(folder, "dropped_big5.srt")
    for path, text in ((opened, opened_text), (dropped, dropped_text)):
        with open(path, "wb") as f:
            f.write(text.encode("big5"))
    main = Main(app)
    tree = app.tree
    box = tree.find("text", "Text")
    reopen_big5 = submenu_item(tree, "Reopen with Encoding", "Big5")

    def shows(what, text):
        if not detected:
            before = box.text()
            # The refusal names Big5 among what the bytes may be.
            the_message(app, "It may be Big5")
            close_message(app, main)
            check(f"text after the {what} file was refused", box.text(), before)
            reopen_big5.do()
        text = text.replace("\r\n", "\n")
        wait_until(f"the {what} Big5 file in the box", lambda: box.text() == text)
        check(f"Big5 marked after the {what} file", "checked" in reopen_big5.states(), True)

    main.choose_open_item()
    app.wait_active(app.window(OPEN))
    app.type(opened)
    app.key("Return")
    app.wait_gone(OPEN)
    shows("opened", opened_text)

    source = DragSource(app.desktop, DRAG_SOURCE, dropped)
    source.window.move_aside(1120, 700)
    box_x = (TEXT1[0] + TEXT1[2] / 2) / TWIPS_PER_PIXEL
    box_y = (TEXT1[1] + TEXT1[3] / 2) / TWIPS_PER_PIXEL + main.menu_bar
    check("how the drag ended", source.drag_to(main.window, box_x, box_y), "dropped copy")
    shows("dropped", dropped_text)
    # The dropped file came in one step, read by Open or again by Reopen.
    main.click_text()
    app.key("ctrl+z")
    check("after undo", box.text(), opened_text.replace("\r\n", "\n"))
    app.key("ctrl+shift+z")
    check("after redo", box.text(), dropped_text.replace("\r\n", "\n"))

    # A file read as Big5 offers Big5 for Export first; the user picks it.
    big5 = submenu_item(tree, "Export Code Page", "Big5")
    check("Export Code Page after the Big5 file", "checked" in big5.states(), True)
    big5.do()
    wait_until("Big5 to stay marked", lambda: "checked" in big5.states())
    check("the locale's code page", "checked" in submenu_item(
        tree, "Export Code Page", "Locale (UTF-8)").states(), False)
    tree.find("push button", "Add Space").do()
    # A blank after each character outside printable ASCII; these texts have
    # no blank at either end to strip. Waited for whole: the box may be read
    # while the click replaces its text.
    spaced = "".join(c + " " if ord(c) > 0x7E else c for c in dropped_text.replace("\r\n", "\n"))
    wait_until("Add Space to space the text", lambda: box.text() == spaced)
    tree.find("push button", "Export").do()
    save = tree.find("dialog", SAVE_FILE)
    name_box = save.find("text", "Save as the file name:")
    if "in the code page Big5." not in name_box.description():
        raise Failure(f"Save File does not name Big5: {name_box.description()!r}")
    name_box.set_text("字幕.srt")
    save_button = save.find("push button", "Save")
    wait_until("the name rule to enable Save", lambda: "enabled" in save_button.states())
    save_button.do()
    app.wait_gone(SAVE_FILE)
    # Beside the dropped file; the name in the locale's UTF-8, the text in
    # Big5 with CR LF line breaks.
    with open(os.path.join(folder, "字幕.srt"), "rb") as f:
        written = f.read()
    check("the exported file", written, spaced.replace("\n", "\r\n").encode("big5"))
    cue = dropped_text.split("\r\n")[2]
    if " ".join(cue).encode("big5") + b" \r\n" not in written:
        raise Failure(f"the exported file holds no spaced Big5 line: {written!r}")
    check("files beside the subtitles", sorted(os.listdir(folder)),
          ["dropped_big5.srt", "sub_big5.srt", "字幕.srt"])


def _big5_subtitle_scenarios():
    # Opened by naming the encoding, and by Open's own detection of it.
    for way, detected in (("reopened", False), ("detected", True)):
        for locale in ("zh_TW.UTF-8", "C.UTF-8"):
            def run(app, detected=detected):
                big5_subtitles(app, detected)

            run.__name__ = f"big5_srt_{way}_{locale.replace('.', '_').replace('-', '')}"
            run.locale = locale
            scenario(accessible(run))


_big5_subtitle_scenarios()


# Subtitles in traditional characters, which GB18030 and UTF-16 hold as well as
# Big5 does, so each exports to Big5 whole.
OTHER_SRT = ("1\r\n00:00:01,000 --> 00:00:03,000\r\n今天早上我在家看中文字幕。\r\n\r\n"
             "2\r\n00:00:04,000 --> 00:00:06,000\r\n他是我的好朋友，也是工作上的同事。\r\n\r\n"
             "3\r\n00:00:07,000 --> 00:00:09,000\r\n明天下午大家在公司，不要忘了。\r\n")


def other_encoding_opened_three_ways(app, encoding):
    """tovrel FILE, File > Open and a drop of a file in an encoding without a
    byte-order mark each put its text in the box; Export Code Page > Big5
    then writes the Big5 bytes, CR LF and all."""
    text = OTHER_SRT.replace("\r\n", "\n")
    box = app.tree.find("text", "Text")
    wait_until("the file named on the command line in the box", lambda: box.text() == text)
    app.tree.find("push button", "Clear").do()
    wait_until("the box to empty", lambda: box.text() == "")
    main = Main(app)
    for name in ("opened.srt", "dropped.srt"):
        with open(os.path.join(app.cwd, name), "wb") as f:
            f.write((name + "\r\n" + OTHER_SRT).encode(encoding))
    main.choose_open_item()
    app.wait_active(app.window(OPEN))
    app.type(os.path.join(app.cwd, "opened.srt"))
    app.key("Return")
    app.wait_gone(OPEN)
    wait_until("the opened file in the box", lambda: box.text() == "opened.srt\n" + text)
    source = DragSource(app.desktop, DRAG_SOURCE, os.path.join(app.cwd, "dropped.srt"))
    source.window.move_aside(1120, 700)
    box_x = (TEXT1[0] + TEXT1[2] / 2) / TWIPS_PER_PIXEL
    box_y = (TEXT1[1] + TEXT1[3] / 2) / TWIPS_PER_PIXEL + main.menu_bar
    check("how the drag ended", source.drag_to(main.window, box_x, box_y), "dropped copy")
    wait_until("the dropped file in the box", lambda: box.text() == "dropped.srt\n" + text)

    submenu_item(app.tree, "Export Code Page", "Big5").do()
    app.tree.find("push button", "Export").do()
    save = app.tree.find("dialog", SAVE_FILE)
    save.find("text", "Save as the file name:").set_text("big5.srt")
    save_button = save.find("push button", "Save")
    wait_until("the name rule to enable Save", lambda: "enabled" in save_button.states())
    save_button.do()
    app.wait_gone(SAVE_FILE)
    with open(os.path.join(app.cwd, "big5.srt"), "rb") as f:
        check("the exported file", f.read(), ("dropped.srt\r\n" + OTHER_SRT).encode("big5"))


def _other_encoding_scenarios():
    for encoding in ("big5", "gb18030", "utf-16-le"):
        for locale in ("zh_TW.UTF-8", "C.UTF-8"):
            def run(app, encoding=encoding):
                other_encoding_opened_three_ways(app, encoding)

            def arguments(cwd, encoding=encoding):
                return write_file(cwd, "named.srt", OTHER_SRT.encode(encoding))

            run.__name__ = (f"{encoding.replace('-', '')}_srt_opened_three_ways_"
                            f"{locale.replace('.', '_').replace('-', '')}")
            run.locale = locale
            scenario(accessible(started_with(arguments)(run)))


_other_encoding_scenarios()


@scenario
def tab_order_of_main_window(app):
    main = Main(app)
    # Each walk starts in the text box, moves the focus by Tab and presses the
    # focused button with the space bar; what changes tells which button it was.
    app.type("中 文 a")
    app.key("Tab", "space")
    check("Tab 1 presses Remove Space", main.text(), "中文a")
    app.key("Tab", "Tab", "Tab", "space")
    check("Tab 3 presses Add Space", main.text(), "中 文 a")
    app.key("Tab", "Tab", "space")
    wait_until("Tab 2 to press 中文顯示", lambda: main.title() == "Tovrel V1.2")
    main.click_text()
    app.key("Tab", "Tab", "Tab", "Tab", "space")
    Secondary(app, EXIT)
    # OKButton holds the focus when the window opens, CancelButton follows.
    app.key("Tab", "space")
    app.wait_gone(EXIT)
    check("text after Tab 4 and Cancel", main.text(), "中 文 a")
    app.key("Tab", "Tab", "Tab", "Tab", "Tab", "space")
    if not main.is_empty():
        raise Failure("Tab 5 did not press Clear")
    # With the box empty, Export is passed over: the focus wraps to the box.
    main.click_text()
    app.key("Tab", "Tab", "Tab", "Tab", "Tab", "Tab")
    app.type("x")
    check("Tab 6 with Export disabled wraps to the text box", main.text(), "x")


@scenario
@accessible
def language_toggle_in_title(app):
    main = Main(app)
    app.type("中文")
    box = app.tree.find("text", "Text")
    app.tree.find("push button", "中文顯示").do()
    wait_until("the Chinese title", lambda: main.title() == "Tovrel V1.2")
    check("text in Chinese mode", box.text(), "中文")
    # Export keeps its caption and still works.
    app.tree.find("push button", "Export").do()
    app.tree.find("dialog", SAVE_FILE).find("push button", "Cancel").do()
    app.wait_gone(SAVE_FILE)
    app.tree.find("push button", "English").do()
    wait_until("the English title", lambda: main.title() == MAIN_TITLE)
    check("text after two clicks", box.text(), "中文")


@scenario
def alt_keys_reach_the_menus(app):
    main = Main(app)
    app.key("alt+f")
    menu = wait_until("Alt+F to drop the File menu down", main._popup)
    app.key("Escape", "Escape")
    wait_until("the File menu to close", lambda: not menu.is_viewable())
    main.click_text()
    if not app.is_empty():
        raise Failure("Alt+F put a letter in the text box")
    app.key("alt+a")
    Secondary(app, ABOUT)


@scenario
@accessible
def about_shown_once(app):
    main = Main(app)
    about_item = app.tree.find("menu item", "About")
    about_item.do()
    about = Secondary(app, ABOUT)
    about_item.do()
    barrier(main)
    check("About windows after choosing About twice", len(app.windows(ABOUT, visible_only=False)), 1)
    check("About windows in the accessibility tree",
          len(app.tree.find_all("dialog", ABOUT, showing=False)), 1)
    app.tree.find("dialog", ABOUT).find("push button", "OK").do()  # "OK" hides it
    app.wait_gone(ABOUT)
    about_item.do()
    again = Secondary(app, ABOUT)
    check("the same About window again", again.window.id, about.window.id)


@scenario
@accessible
def close_then_cancel(app):
    Main(app)
    app.type("中文")
    tree = app.tree
    box = tree.find("text", "Text")
    tree.find("push button", "Close").do()
    tree.find("dialog", EXIT).find("push button", "Cancel").do()
    app.wait_gone(EXIT)
    check("text after Cancel", box.text(), "中文")
    # The item is in the File drop-down, which need not be open to choose it.
    tree.find("menu item", "Exit", showing=False).do()
    tree.find("dialog", EXIT).find("push button", "Cancel").do()
    app.wait_gone(EXIT)
    tree.wait_gone("dialog", EXIT)
    if not app.running():
        raise Failure("Cancel ended the program")
    check("text after Exit and Cancel", box.text(), "中文")


@scenario
@accessible
def close_then_ok_ends_program(app):
    Main(app)
    app.type("中文")
    tree = app.tree
    # OK ends the program even while other windows are shown.
    tree.find("push button", "Export").do()
    tree.find("dialog", SAVE_FILE)
    tree.find("menu item", "About").do()
    tree.find("dialog", ABOUT)
    tree.find("push button", "Close").do()
    tree.find("dialog", EXIT).find("push button", "OK").do()
    check("exit status", app.wait_exit(), 0)
    check("files after OK", cwd_entries(app), [])


@scenario
def closing_main_window_ends_program(app):
    main = Main(app)
    app.type("中文")
    # Secondary windows, one hidden and one shown, do not keep it running.
    main.choose_about()
    Secondary(app, ABOUT).click(ABOUT_COMMAND1)
    app.wait_gone(ABOUT)
    open_save_file(main)
    main.window.close_through_frame()
    check("exit status", app.wait_exit(), 0)


# Through the accessibility tree, as a screen reader user works ------------------

# What a screen reader says of every control: role, name, description (None:
# the caption says it all) and the states that matter. Main window, by the
# language of its captions.
BUTTON_DESCRIPTIONS = {
    "english": {
        "中文顯示": "Shows the main window's captions in Chinese",
        "Add Space": "Puts a blank after every character of the text that is not printable ASCII",
        "Remove Space": "Takes away the blank after every character of the text that is not "
                        "printable ASCII",
        "Clear": "Empties the text box",
        "Close": "Asks whether to end Tovrel",
        "Export": "Writes the text to a file in the system's code page",
    },
    "chinese": {
        "English": "以英文顯示主視窗的標題",
        "加上空格": "在文字中每個不是可列印 ASCII 的字元後加上一個空格",
        "清除空格": "拿掉文字中每個不是可列印 ASCII 的字元後的空格",
        "清除": "清空文字框",
        "結束": "詢問是否結束 Tovrel",
        "Export": "把文字以系統的字碼頁寫入檔案",
    },
}
TEXT_BOX = {
    "english": ("Text", "The text to work on: Add Space puts a blank after every character that "
                        "is not printable ASCII, Remove Space takes those blanks away, and Export "
                        "writes the text to a file."),
    "chinese": ("文字", "要處理的文字：加上空格在每個不是可列印 ASCII 的字元後加上一個空格，"
                        "清除空格拿掉這些空格，Export 把文字寫入檔案。"),
}
FRAME_NAME = {"english": "Buttons", "chinese": "按鈕"}
MENU_BAR_NAME = {"english": "Menu bar", "chinese": "功能表列"}
MAIN_TITLES = {"english": MAIN_TITLE, "chinese": "Tovrel V1.2"}
ENABLED = {"enabled", "sensitive"}


def check_node(node, role, name, description=None, states=(), absent=()):
    where = f"{role} {name!r}"
    check(f"role of {where}", node.role(), role)
    check(f"name of {where}", node.name(), name)
    if description is not None:
        check(f"description of {where}", node.description(), description)
    have = node.states()
    if not set(states) <= have or set(absent) & have:
        raise Failure(f"states of {where}: {sorted(have)}, expected {sorted(states)} "
                      f"and none of {sorted(absent)}")


def check_main_tree(app, language, has_text):
    """Every control of the main window, read over the bus."""
    frame = app.tree.find("frame", MAIN_TITLES[language])
    check_node(app.tree.find("panel", FRAME_NAME[language]), "panel", FRAME_NAME[language])
    buttons = [b for b in frame.find_all("push button")]
    check("buttons of the main window, left to right", [b.name() for b in buttons],
          list(BUTTON_DESCRIPTIONS[language]))
    for button, (name, description) in zip(buttons, BUTTON_DESCRIPTIONS[language].items()):
        on = name != "Export" or has_text
        check_node(button, "push button", name, description,
                   states={"focusable", "showing"} | (ENABLED if on else set()),
                   absent=set() if on else ENABLED)
        check(f"actions of {name!r}", "Press" in button.actions(), on)
    name, description = TEXT_BOX[language]
    check_node(frame.find("text", name), "text", name, description,
               states={"editable", "multi-line", "focusable"} | ENABLED)
    check_node(frame.find("menu bar", MENU_BAR_NAME[language]), "menu bar",
               MENU_BAR_NAME[language], states=ENABLED)
    # The menus keep their captions in either language.
    check_node(frame.find("menu item", "File"), "menu item", "File", states=ENABLED)
    check_node(frame.find("popup menu", "File", showing=False), "popup menu", "File")
    # Reopen with Encoding waits for a file to read again.
    for item, on in (("Open…", True), ("Reopen with Encoding", False),
                     ("Export to text file", has_text), ("Export Code Page", True), ("Exit", True)):
        check_node(frame.find("menu item", item, showing=False), "menu item", item,
                   states=ENABLED if on else set(), absent=set() if on else ENABLED)
    check_node(frame.find("menu item", "About"), "menu item", "About", states=ENABLED)


# The other windows' captions never switch, and what is said of their
# controls is in their captions' language.
SECONDARY_TREES = {
    SAVE_FILE: [
        ("label", "Save as the file name:", None),
        ("text", "Save as the file name:", "Save writes the file into {cwd}, in the code page "
                                           "UTF-8. A name holding * / \\ | or \" cannot be "
                                           "saved."),
        ("push button", "Save", "Writes the text to the file of that name, asking first when "
                                "the file exists"),
        ("push button", "Cancel", "Closes Save File without writing"),
    ],
    CONFIRM: [
        ("label", "檔案已經存在，要確定儲存嗎﹖", None),
        ("push button", "確定", "以主視窗的文字取代這個檔案"),
        ("push button", "取消", "不取代檔案，回到 Save File"),
    ],
    ABOUT: [
        ("label", " Tovrel", None),
        ("label", "Version 1.2, 12-9-2001", None),
        ("push button", "OK", "Closes the About window"),
    ],
    EXIT: [
        ("label", "是否確定結束程式﹖", None),
        ("push button", "OK", "Ends Tovrel at once; text that was not exported is lost"),
        ("push button", "Cancel", "Goes back to Tovrel"),
    ],
}


def check_secondary_tree(app, title, focused):
    """Every control of a secondary window; focused names the one that holds
    the focus when the window first opens (later it stays where it was)."""
    frame = app.tree.find("dialog", title)
    controls = [n for n in frame.walk() if n.role() in ("label", "text", "push button")
                and "showing" in n.states()]
    expected = SECONDARY_TREES[title]
    if title == ABOUT:
        # The publisher's line is set when configuring; any text names it.
        publisher = controls[2].name() if len(controls) > 2 else ""
        if not publisher:
            raise Failure("the About window's publisher line has no name")
        expected = expected[:2] + [("label", publisher, None)] + expected[2:]
    check(f"controls of {title}", [(n.role(), n.name()) for n in controls],
          [(role, name) for role, name, _ in expected])
    for node, (role, name, description) in zip(controls, expected):
        if description is not None:
            description = description.format(cwd=app.cwd)
        focusable = role != "label"
        # Save follows the name rule; every other control is always usable.
        usable = ENABLED if focusable and name != "Save" else set()
        check_node(node, role, name, description,
                   states={"showing"} | ({"focusable"} if focusable else set()) | usable,
                   absent=set() if focusable else {"focusable"})
        if focusable and name == focused:
            wait_until(f"{name!r} in {title} to hold the focus",
                       lambda node=node: "focused" in node.states())
    return frame


@scenario
@accessible
def accessible_tree_in_both_languages(app):
    tree = app.tree
    check_main_tree(app, "english", has_text=False)
    # The window manager activates the window a moment after it is shown.
    wait_until("the text box to hold the focus at start",
               lambda: "focused" in tree.find("text", "Text").states())
    tree.find("text", "Text").set_text("中文")
    wait_until("Export to follow the text",
               lambda: "enabled" in tree.find("push button", "Export").states())
    check_main_tree(app, "english", has_text=True)
    # Each secondary window, opened through the tree, in either language.
    with open(os.path.join(app.cwd, "old.txt"), "wb") as f:
        f.write(b"old")
    for language in ("english", "chinese"):
        first = language == "english"
        tree.find("push button", "Export").do()
        save = check_secondary_tree(app, SAVE_FILE, focused=first and "Save as the file name:")
        name_box = save.find("text", "Save as the file name:")
        check("the name box's text", name_box.text(), "*.txt" if first else "old.txt")
        check("Save's state", "enabled" in save.find("push button", "Save").states(), not first)
        name_box.set_text("old.txt")
        save_button = save.find("push button", "Save")
        wait_until("Save to be enabled", lambda: "enabled" in save_button.states())
        save_button.do()
        confirm = check_secondary_tree(app, CONFIRM, focused=first and "確定")
        confirm.find("push button", "取消").do()
        tree.wait_gone("dialog", CONFIRM)
        save.find("push button", "Cancel").do()
        tree.wait_gone("dialog", SAVE_FILE)
        tree.find("menu item", "About").do()
        about = check_secondary_tree(app, ABOUT, focused=first and "OK")
        about.find("push button", "OK").do()
        tree.wait_gone("dialog", ABOUT)
        close = "Close" if language == "english" else "結束"
        tree.find("push button", close).do()
        exit_dialog = check_secondary_tree(app, EXIT, focused=first and "OK")
        exit_dialog.find("push button", "Cancel").do()
        tree.wait_gone("dialog", EXIT)
        check("file after 取消", file_bytes(app, "old.txt"), b"old")
        if first:
            tree.find("push button", "中文顯示").do()
            wait_until("the Chinese captions", lambda: tree.find_all("frame", "Tovrel V1.2"))
            check_main_tree(app, "chinese", has_text=True)
    tree.find("push button", "English").do()
    wait_until("the English captions", lambda: tree.find_all("frame", MAIN_TITLE))
    check_main_tree(app, "english", has_text=True)
    check("text after the round", tree.find("text", "Text").text(), "中文")


@scenario
@accessible
def add_space_export_and_exit_through_the_tree(app):
    """Add Space, Export over an existing file and the exit confirmation,
    with no key pressed and no pointer moved: every control is found by role
    and name, pressed by its action and read through its text."""
    with open(os.path.join(app.cwd, "out.txt"), "wb") as f:
        f.write(b"old")
    tree = app.tree
    main = tree.find("frame", MAIN_TITLE)
    box = main.find("text", "Text")
    box.set_text("中文abc，好\n第二行")
    main.find("push button", "Add Space").do()
    wait_until("Add Space to space the text", lambda: box.text() == "中 文 abc， 好 \n第 二 行")
    export = main.find("push button", "Export")
    check("Export's states", ENABLED <= export.states(), True)
    export.do()
    save = tree.find("dialog", SAVE_FILE)
    name_box = save.find("text", "Save as the file name:")
    name_box.set_text("out.txt")
    save_button = save.find("push button", "Save")
    wait_until("the name rule to enable Save", lambda: "enabled" in save_button.states())
    save_button.do()
    confirm = tree.find("dialog", CONFIRM)
    check("the file before 確定", file_bytes(app, "out.txt"), b"old")
    confirm.find("push button", "確定").do()
    tree.wait_gone("dialog", CONFIRM)
    tree.wait_gone("dialog", SAVE_FILE)
    check("the file after 確定", file_bytes(app, "out.txt"), "中 文 abc， 好 \r\n第 二 行".encode())
    check("files after 確定", cwd_entries(app), [b"out.txt"])
    main.find("push button", "Close").do()
    tree.find("dialog", EXIT).find("push button", "OK").do()
    check("exit status", app.wait_exit(), 0)
    check("the file after the program ended", file_bytes(app, "out.txt"),
          "中 文 abc， 好 \r\n第 二 行".encode())


# Running -----------------------------------------------------------------------


def locale_env(name, workdir):
    """The environment that puts the program in a locale. A locale the system
    lacks is compiled into the work folder, which needs no root."""
    env = {"LC_ALL": name}
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    if name.lower() not in installed.lower().split() and not name.startswith("C."):
        language, charset = name.split(".")
        locales = os.path.join(workdir, "locales")
        os.makedirs(locales, exist_ok=True)
        built = subprocess.run(
            ["localedef", "-i", language, "-f", charset, os.path.join(locales, name)],
            capture_output=True,
            text=True,
        )
        if not os.path.isdir(os.path.join(locales, name)):
            raise Failure(f"localedef could not make {name}: {built.stderr.strip()}")
        env["LOCPATH"] = locales
    return env


def run_scenario(name, binary, keep):
    workdir = tempfile.mkdtemp(prefix=f"tovrel-e2e-{name}-")
    desktop = Desktop(workdir, ALPHABET)
    app = None
    started = time.monotonic()
    try:
        env = locale_env(getattr(SCENARIOS[name], "locale", "C.UTF-8"), workdir)
        if getattr(SCENARIOS[name], "accessible", False):
            global BUS
            BUS = BUS or AccessibilityBus()
            env.update(BUS.program_env())
        cwd = tempfile.mkdtemp(prefix="cwd-", dir=workdir)
        arguments = getattr(SCENARIOS[name], "arguments", lambda cwd: [])(cwd)
        app = Tovrel(desktop, binary, env, cwd=cwd, args=arguments)
        if BUS is not None and "QT_LINUX_ACCESSIBILITY_ALWAYS_ON" in env:
            app.tree = BUS.application(app.proc.pid)
        SCENARIOS[name](app)
        print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        return True
    except Exception:
        print(f"FAIL {name}")
        traceback.print_exc()
        shot = os.path.join(workdir, "failure.png")
        try:
            desktop.screenshot(shot)
            print(f"screen at the failure: {shot}")
        except Exception as e:  # the picture is a help, not the verdict
            print(f"(no screenshot: {e})")
        if app is not None:
            print("program output:\n" + app.output())
        keep = True
        return False
    finally:
        if app is not None:
            app.close()
        desktop.close()
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print(f"kept {workdir}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tovrel", help="the built program")
    parser.add_argument("--list", action="store_true", help="print the scenario names")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    parser.add_argument("--drag-source", help="the stand-in file manager, drag_source.cpp built")
    parser.add_argument("--screenshots", metavar="DIR", help="save pictures of every window")
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()

    if args.list:
        print(";".join(SCENARIOS))
        return 0
    if not args.tovrel:
        parser.error("--tovrel is required")
    binary = os.path.abspath(args.tovrel)
    global DRAG_SOURCE
    DRAG_SOURCE = os.path.abspath(args.drag_source) if args.drag_source else None
    if args.screenshots:
        import screenshots

        return screenshots.take(binary, os.path.abspath(args.screenshots))
    names = args.scenarios or list(SCENARIOS)
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        parser.error("unknown scenarios: " + ", ".join(unknown))
    try:
        failed = [n for n in names if not run_scenario(n, binary, args.keep)]
    finally:
        if BUS is not None:
            BUS.close()
    print(f"{len(names) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
