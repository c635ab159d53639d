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
import sys
import tempfile
import time
import traceback

from desktop import TIMEOUT, TWIPS_PER_PIXEL, Desktop, Failure, Tovrel, wait_until

SCENARIOS = {}

# Every character beyond ASCII that the scenarios type.
ALPHABET = "中文好，"


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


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

    def choose_export_item(self):
        """Clicks the first item of the File drop-down, "Export to text file"."""
        popup = self.open_file_menu()
        popup.click(40, 12)
        return popup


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
    app.key("Tab", "Tab", "Tab", "Tab", "Tab", "space")
    if not main.is_empty():
        raise Failure("Tab 5 did not press Clear")
    # With the box empty, Export is passed over: the focus wraps to the box.
    main.click_text()
    app.key("Tab", "Tab", "Tab", "Tab", "Tab", "Tab")
    app.type("x")
    check("Tab 6 with Export disabled wraps to the text box", main.text(), "x")


@scenario
def closing_main_window_ends_program(app):
    main = Main(app)
    app.type("中文")
    main.window.close_through_frame()
    check("exit status", app.wait_exit(), 0)


# Running -----------------------------------------------------------------------


def run_scenario(name, binary, keep):
    workdir = tempfile.mkdtemp(prefix=f"tovrel-e2e-{name}-")
    desktop = Desktop(workdir, ALPHABET)
    app = None
    started = time.monotonic()
    try:
        app = Tovrel(desktop, binary)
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
    parser.add_argument("--screenshots", metavar="DIR", help="save pictures of every window")
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()

    if args.list:
        print(";".join(SCENARIOS))
        return 0
    if not args.tovrel:
        parser.error("--tovrel is required")
    binary = os.path.abspath(args.tovrel)
    if args.screenshots:
        import screenshots

        return screenshots.take(binary, os.path.abspath(args.screenshots))
    names = args.scenarios or list(SCENARIOS)
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        parser.error("unknown scenarios: " + ", ".join(unknown))
    failed = [n for n in names if not run_scenario(n, binary, args.keep)]
    print(f"{len(names) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
