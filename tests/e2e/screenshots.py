"""Pictures of every window of Tovrel for the README, taken the way the
end-to-end suite drives the program: on a private X server, from outside."""

import os
import shutil
import tempfile

from desktop import Desktop, Tovrel
import tovrel_e2e as e2e

SAMPLE = "繁體中文與English混排，數字123也一樣。\r\n按一下「Add Space」，每個中文字後面就多一個空格。"


def _main_with_sample(app):
    main = e2e.Main(app)
    app.paste(SAMPLE)
    main.click("Command2")  # "Add Space"
    main.text()  # returns once the program has redrawn the text
    app.key("ctrl+End")  # leaves the text unselected for the picture
    return main


def _shoot(desktop, window, folder, name):
    path = os.path.join(folder, name)
    desktop.screenshot(path, window.id)
    print(f"saved {path}")


def take(binary, folder):
    os.makedirs(folder, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="tovrel-screenshots-")
    try:
        _at_scale_1(binary, folder, workdir)
        _at_scale_2(binary, folder, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


def _at_scale_1(binary, folder, workdir):
    desktop = Desktop(workdir, e2e.ALPHABET)
    app = None
    try:
        app = Tovrel(desktop, binary)
        main = _main_with_sample(app)
        _shoot(desktop, main.window, folder, "main-english.png")

        save = e2e.open_save_file(main)
        e2e.type_name(save, "out.txt")
        _shoot(desktop, save.window, folder, "save-file.png")
        with open(os.path.join(app.cwd, "out.txt"), "wb"):
            pass
        save.click(e2e.SAVE_COMMAND1)
        confirm = e2e.Secondary(app, e2e.CONFIRM)
        _shoot(desktop, confirm.window, folder, "confirm-replace.png")
        confirm.click(e2e.CONFIRM_COMMAND2)
        app.wait_gone(e2e.CONFIRM)
        save.click(e2e.SAVE_COMMAND2)
        app.wait_gone(e2e.SAVE_FILE)

        main.choose_about()
        about = e2e.Secondary(app, e2e.ABOUT)
        _shoot(desktop, about.window, folder, "about.png")
        about.click(e2e.ABOUT_COMMAND1)
        app.wait_gone(e2e.ABOUT)

        main.click("Command3")  # "Close"
        dialog = e2e.Secondary(app, e2e.EXIT)
        _shoot(desktop, dialog.window, folder, "exit-confirmation.png")
        dialog.click(e2e.EXIT_CANCEL)
        app.wait_gone(e2e.EXIT)

        _file_submenu(app, main, "Export Code Page")
        _shoot_menus(app, main, folder, "menu-export-code-page.png")
        _close_menus(app, main)

        main.click("Command5")  # "中文顯示"
        e2e.wait_until("the Chinese title", lambda: main.title() == "Tovrel V1.2")
        main.click_text()  # the focus leaves the toggle, as after typing
        main.text()
        app.key("ctrl+End")
        _shoot(desktop, main.window, folder, "main-chinese.png")
        _open_in_chinese(app, main, folder)
        _reopen_in_chinese(app, main, folder)
    finally:
        if app is not None:
            app.close()
        desktop.close()


def _open_in_chinese(app, main, folder):
    """File > Open… and the message of a file that is no text, in Chinese
    mode: the program's own sentences and the toolkit's dialog follow the
    captions."""
    for name, contents in (("字幕.srt", "1\n中文\n"), ("筆記.txt", "中文"), ("bad.txt", b"ab\x80\xff")):
        with open(os.path.join(app.cwd, name), "wb") as f:
            f.write(contents if isinstance(contents, bytes) else contents.encode())
    main.choose_open_item()
    dialog = app.window("開啟")
    app.wait_active(dialog)
    _shoot(app.desktop, dialog, folder, "open-chinese.png")
    app.type(os.path.join(app.cwd, "bad.txt"))
    app.key("Return")
    app.wait_gone("開啟")
    message = e2e.wait_until(
        "the message about the file",
        lambda: next((w for w in app.windows(main.title()) if w.id != main.window.id), None),
    )
    app.wait_active(message)
    _shoot(app.desktop, message, folder, "message-chinese.png")
    app.key("Return")
    e2e.wait_until("the message to close", lambda: len(app.windows(main.title())) == 1)


def _file_submenu(app, main, item):
    """Drops File down and opens one of its submenus; returns both menus."""
    file_menu = main.choose_file_item(e2e.FILE_ITEMS.index(item))
    submenu = e2e.wait_until(
        f"the {item} submenu to open",
        lambda: next((w for w in app.windows() if w.is_popup() and w.id != file_menu.id), None),
    )
    return file_menu, submenu


def _close_menus(app, main):
    app.key("Escape", "Escape")
    e2e.wait_until("the menus to close", lambda: not any(w.is_popup() for w in app.windows()))
    e2e.barrier(main)


def _shoot_menus(app, main, folder, name):
    """The main window, its frame and the menus open over it, cut from the
    screen: the menus are windows of their own."""
    x, y, width, height = main.window.geometry()
    extents = app.desktop.run("xprop", "-id", str(main.window.id), "_NET_FRAME_EXTENTS")
    left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
    boxes = [(x - left, y - top, x + width + right, y + height + bottom)]
    for popup in (w for w in app.windows() if w.is_popup()):
        px, py, pw, ph = popup.geometry()
        boxes.append((px, py, px + pw, py + ph))
    x0, y0 = min(b[0] for b in boxes), min(b[1] for b in boxes)
    x1, y1 = max(b[2] for b in boxes), max(b[3] for b in boxes)
    path = os.path.join(folder, name)
    app.desktop.run("import", "-window", "root", "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}",
                    "+repage", path)
    print(f"saved {path}")


def _reopen_in_chinese(app, main, folder):
    """A Big5 subtitle file that Open took for UTF-8, read again as Big5
    under File > Reopen with Encoding, the menu open with Big5 marked."""
    path = os.path.join(app.cwd, "sub_big5.srt")
    with open(path, "wb") as f:
        f.write(e2e.BIG5_SRT.encode("big5"))
    main.choose_open_item()
    app.wait_active(app.window("開啟"))
    app.type(path)
    app.key("Return")
    app.wait_gone("開啟")
    e2e.close_message(app, main)
    # Big5 is the fourth item, each as high as File's.
    file_menu, submenu = _file_submenu(app, main, "Reopen with Encoding")
    item = file_menu.geometry()[3] / app.scale / len(e2e.FILE_ITEMS)
    submenu.click(40, item * 3.5)
    e2e.wait_until("the subtitles read as Big5",
                   lambda: main.text() == e2e.BIG5_SRT.replace("\r\n", "\n"))
    app.key("ctrl+Home")
    _file_submenu(app, main, "Reopen with Encoding")
    _shoot_menus(app, main, folder, "menu-reopen-chinese.png")
    _close_menus(app, main)


def _at_scale_2(binary, folder, workdir):
    desktop = Desktop(workdir, e2e.ALPHABET)
    app = None
    try:
        app = Tovrel(desktop, binary, scale=2)
        main = _main_with_sample(app)
        _shoot(desktop, main.window, folder, "main-scale-2.png")
    finally:
        if app is not None:
            app.close()
        desktop.close()
