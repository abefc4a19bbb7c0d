#!/usr/bin/env python3
"""Every control of the interactive program, clicked on a real X server.

The program runs under Xvfb and is driven with xdotool, as a user drives it:
real presses and releases at the places where the controls are drawn, so the
focus moves, editors close and windows open as they do for a user (a test
that calls a handler cannot show that). Qt draws its controls itself, so
their places come from the program's test map (gui/widgetmap.h,
MPTESSALY_TEST_WIDGET_MAP): each control's place, state and text. Each
control is clicked once and its effect awaited: a window opens or closes, a
state or a text changes, a file is written.

  1. The hand-over (`MPTessaly layout.ini 6093C`): a row's own browse button
     ("..." in the File Path cell's editor) opens the file dialog, in the
     image list and in the user-data list; the file chosen there goes into
     the cell, and the program keeps them in its settings.
  2. The chip-type dialog in an empty folder: its drop-down list and
     Confirm; the main window's order walked with Tab and back with
     Shift+Tab, into and out of the image list; Enter and Escape in a cell
     editor; then every control of the main window and of the windows it
     opens (the user-data dialog, the OTA header dialog and its bank menu,
     which the keyboard opens too, the flash map, also closed over an open
     cell editor, the file and folder dialogs, a message box, the About
     box), each window that closes leaving the keyboard focus where it was
     in the window under it, and last "Reset Tessaly", which ends the
     program and starts it again.
  3. With the marker file that makes OTA headers signed beside the program,
     the OTA header dialog's key Browse, which shows only then.
  4. The chip-type dialog's Cancel ends the program, writing nothing.

Usage: xvfb_controls_test.py <MPTessaly>. Ends with 77 (skipped) when Xvfb
or xdotool is missing.
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

# Every wait below only catches what never comes; the limit is loose because
# a loaded machine running sanitized builds may take far longer than a quiet
# one (the whole test takes well under a minute on a quiet one).
LIMIT = 60
SCREEN = "1280x1024x24"

# The main window's controls in the order Tab visits them (those shown and
# enabled), the image list second and the log pane last.
MAIN_TAB_ORDER = ["control%d" % i for i in (
    1054, 1045, 1071, 1073, 1065, 1067, 1066, 1063, 1089, 1090, 1091, 1093, 1094, 1104, 1069, 1042, 1072, 1070,
    1043, 1044, 1074, 1068, 1088, 1083, 1098, 1097, 1200)]


class Failure(Exception):
    pass


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)


class Entry:
    """One line of the widget map."""

    def __init__(self, fields):
        self.kind = fields[0]
        self.name = fields[1]
        if self.kind == "window":
            self.cls, place, self.flags, self.text = fields[2], fields[3:7], "", unescape(fields[7])
        elif self.kind == "widget":
            self.cls, place, self.flags, self.text = fields[2], fields[3:7], fields[7], unescape(fields[8])
        elif self.kind == "cell":
            self.row, self.column = int(fields[2]), int(fields[3])
            self.cls, place, self.flags, self.text = "", fields[4:8], "", unescape(fields[8])
        else:  # action
            self.cls, place, self.flags, self.text = "", fields[2:6], fields[6], unescape(fields[7])
        self.x, self.y, self.w, self.h = (int(v) for v in place)
        self.window = None

    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2

    @property
    def checked(self):
        return "c" in self.flags

    @property
    def enabled(self):
        return "e" in self.flags


class Map:
    """The program's widget map as it was when read."""

    def __init__(self, text):
        self.entries = []
        window = None
        for line in text.splitlines():
            fields = line.split("\t")
            if len(fields) < 6:
                continue
            entry = Entry(fields)
            if entry.kind == "window":
                window = entry.name
            entry.window = window
            self.entries.append(entry)

    def windows(self):
        return [e for e in self.entries if e.kind == "window"]

    def window(self, name):
        return next((e for e in self.windows() if e.name == name), None)

    def widget(self, name, window=None, text=None):
        for e in self.entries:
            if e.kind == "widget" and e.name == name and (window is None or e.window == window) and (
                    text is None or e.text == text):
                return e
        return None

    def cell(self, view, row, column):
        for e in self.entries:
            if e.kind == "cell" and e.name == view and e.row == row and e.column == column:
                return e
        return None

    def cells(self, view):
        return [e for e in self.entries if e.kind == "cell" and e.name == view]

    def focus(self):
        """The name of the control with the keyboard focus, or None."""
        return next((e.name for e in self.entries if e.kind == "widget" and "f" in e.flags), None)

    def action(self, menu, text):
        return next((e for e in self.entries if e.kind == "action" and e.name == menu and e.text == text), None)


class Program:
    """One run of the program, its widget map and its output."""

    def __init__(self, exe, folder, args, log):
        self.map_path = os.path.join(folder, "..", os.path.basename(folder) + ".map")
        if os.path.exists(self.map_path):
            os.remove(self.map_path)
        env = dict(os.environ, MPTESSALY_TEST_WIDGET_MAP=os.path.abspath(self.map_path))
        self.log_path = log
        self.log = open(log, "wb")
        self.proc = subprocess.Popen([exe] + args, cwd=folder, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.last = Map("")

    def read(self):
        try:
            with open(self.map_path, encoding="utf-8") as f:
                self.last = Map(f.read())
        except FileNotFoundError:
            self.last = Map("")
        return self.last

    def wait(self, what, predicate, limit=LIMIT):
        """Waits for predicate(map) to hold; returns what it returned."""
        end = time.monotonic() + limit
        while True:
            if self.proc.poll() is not None:
                raise Failure(f"the program ended (status {self.proc.returncode}) while waiting for {what}")
            value = predicate(self.read())
            if value:
                return value
            if time.monotonic() > end:
                raise Failure(f"no {what} within {limit} s")
            time.sleep(0.05)

    def wait_restarted(self, what, predicate, limit=LIMIT):
        """After the program ended: waits for predicate(map) to hold for the
        instance it started."""
        end = time.monotonic() + limit
        while not predicate(self.read()):
            if time.monotonic() > end:
                raise Failure(f"no {what} within {limit} s")
            time.sleep(0.05)

    def wait_end(self, limit=LIMIT):
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {limit} s")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=LIMIT).stdout


# Where and when the last click was, so that two single clicks on one place
# never make a double click.
last_click = (None, 0.0)
DOUBLE_CLICK_S = 1.0  # above Qt's double-click interval (0.4 s)


def click_at(x, y, button=1, double=False):
    global last_click
    # A move with --sync to where the pointer already is waits for a motion
    # that never comes.
    where = dict(item.split(":") for item in xdotool("getmouselocation").split() if ":" in item)
    if (int(where.get("x", -1)), int(where.get("y", -1))) != (x, y):
        xdotool("mousemove", "--sync", str(x), str(y))
    elif last_click[0] == (x, y):
        time.sleep(max(0.0, last_click[1] + DOUBLE_CLICK_S - time.monotonic()))
    if double:
        xdotool("click", "--repeat", "2", "--delay", "60", str(button))
    else:
        xdotool("click", str(button))
    last_click = ((x, y), time.monotonic())


def press_at(x, y):
    """Presses the left button at the place and holds it (release() lets go)."""
    global last_click
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("mousedown", "1")
    last_click = ((x, y), time.monotonic())


def release():
    xdotool("mouseup", "1")


def click(entry, button=1, double=False):
    click_at(*entry.centre(), button=button, double=double)


def type_text(text):
    xdotool("type", "--delay", "15", text)


def key(*keys):
    xdotool("key", *keys)


def key_to_window(window, name):
    """Sends a key to the window; the window may be gone before the key's
    release reaches it (Escape closes it), which xdotool calls an error. The
    key is then released where the focus is: left down, the server would
    repeat it into the next program's windows."""
    subprocess.run(["xdotool", "key", "--window", window, name], capture_output=True, timeout=LIMIT)
    xdotool("keyup", name)


def x_window_titled(title):
    """Whether the X server has a visible window with this title."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
                         capture_output=True, text=True, timeout=LIMIT).stdout
    return out.split()


class Walk:
    """Clicks controls of one program run and waits for their effects."""

    def __init__(self, program):
        self.p = program
        self.done = []

    def note(self, what):
        self.done.append(what)

    def get(self, name, window=None, text=None):
        return self.p.wait(f"control {name}" + (f" ({text})" if text else ""),
                           lambda m: (lambda e: e if e and e.enabled else None)(m.widget(name, window, text)))

    def click(self, name, window=None, effect=None, what=None, text=None, button=1):
        """Clicks the control and waits for effect(map) to hold."""
        entry = self.get(name, window, text)
        click(entry, button=button)
        if effect is not None:
            self.p.wait(f"effect of clicking {what or name} ({entry.text})", effect)
        self.note(what or f"{name} ({entry.text})")
        return entry

    def focused(self, name, window=None):
        """Waits until the control has the keyboard focus."""
        self.p.wait(f"the focus in {name}", lambda m: (lambda e: e and "f" in e.flags)(m.widget(name, window)))

    def key_focuses(self, keys, name):
        """Presses keys; the control `name` gets the keyboard focus."""
        key(keys)
        try:
            self.p.wait(f"the focus in {name} after {keys}", lambda m: m.focus() == name)
        except Failure as failure:
            raise Failure(f"{failure}; the focus is in {self.p.read().focus()}")

    def toggles(self, name, window):
        """A check box or radio button: its checked state changes."""
        before = self.get(name, window).checked
        self.click(name, window, lambda m: (lambda e: e and e.checked != before)(m.widget(name, window)))
        return not before

    def opens(self, name, window, opened, what=None, text=None):
        """A button that opens the window named `opened`."""
        self.click(name, window, lambda m: m.window(opened), what=what, text=text)
        return self.p.read().window(opened)

    def closes(self, name, window, what=None):
        """A button that closes its window."""
        self.click(name, window, lambda m: m.window(window) is None, what=what)

    def file_dialog(self, title=None):
        """Waits for the file dialog, also on the X server; returns its title."""
        dialog = self.p.wait("file dialog", lambda m: m.window("QFileDialog"))
        if title is not None and dialog.text != title:
            raise Failure(f"the file dialog's title is {dialog.text!r}, not {title!r}")
        end = time.monotonic() + LIMIT
        while not x_window_titled(dialog.text):
            if time.monotonic() > end:
                raise Failure(f"the X server shows no window named {dialog.text!r}")
            time.sleep(0.05)
        self.focused("fileNameEdit", "QFileDialog")
        return dialog.text

    def choose_file(self, path):
        """In the open file dialog: types the path and presses Enter."""
        self.file_dialog()
        type_text(path)
        self.p.wait("the typed path", lambda m: (lambda e: e and e.text == path)(m.widget("fileNameEdit", "QFileDialog")))
        key("Return")
        self.p.wait("the file dialog to close", lambda m: m.window("QFileDialog") is None)

    def cancel_file_dialog(self):
        self.file_dialog()
        key("Escape")
        self.p.wait("the file dialog to close", lambda m: m.window("QFileDialog") is None)

    def close_boxes(self):
        """Closes the main window's message boxes one by one with their
        Cancel (or else OK)."""
        box = "mainDialogView/QMessageBox"
        while self.p.read().window(box):
            button = self.p.read().widget("qt_msgbox_buttonbox/QPushButton", box, "Cancel") or self.p.read().widget(
                "qt_msgbox_buttonbox/QPushButton", box, "OK")
            text = self.p.read().widget("qt_msgbox_label", box).text
            click(button)
            # The next box, if any, has another text.
            self.p.wait("the box to close",
                        lambda m: not m.window(box) or m.widget("qt_msgbox_label", box).text != text)
            time.sleep(0.5)

    def cell_text(self, view, row, column, text):
        self.p.wait(f"cell ({row}, {column}) of {view} showing {text!r}",
                    lambda m: (lambda c: c and c.text == text)(m.cell(view, row, column)))

    def browse_in_cell(self, view, row, column, path, commit):
        """Double-clicks a path cell, clicks its "..." button, chooses `path`
        in the file dialog; commit(map) then moves the focus elsewhere."""
        cell = self.p.wait(f"cell ({row}, {column}) of {view}", lambda m: m.cell(view, row, column))
        click(cell, double=True)
        button = self.p.wait("the path editor's browse button", lambda m: m.widget("browseButton"))
        self.focused("pathText")
        click(button)
        self.note(f"{view}: the path editor's browse button")
        self.choose_file(path)
        self.p.wait("the chosen file in the path editor",
                    lambda m: (lambda e: e and e.text == path)(m.widget("pathText")))
        commit()
        self.cell_text(view, row, column, path)


def running(pid):
    """Whether the process runs (an ended one may wait as a zombie for a
    parent that reaps it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")


def hand_over(exe, work):
    """1. The row's own browse button, in both lists of the hand-over."""
    folder = os.path.join(work, "handover")
    os.mkdir(folder)
    with open(os.path.join(folder, "layout.ini"), "wb") as f:
        f.write(b"[Property]\r\n")
    image = os.path.join(work, "files", "app image.bin")
    data = os.path.join(work, "files", "user data.bin")
    p = Program(exe, folder, ["layout.ini", "6093C"], os.path.join(work, "handover.log"))
    try:
        w = Walk(p)
        main = "mainDialogView"
        p.wait("the main window", lambda m: m.window(main) and m.cell("control1045", 4, 1))
        images = "control1045"
        # The row's file goes in once the editor loses the focus (a click on
        # another cell).
        w.browse_in_cell(images, 4, 1, image, lambda: click(p.read().cell(images, 2, 0)))
        print("ok: the image list's browse button opens the file dialog; the file goes into the cell")

        w.opens("control1068", main, "userDataView")
        users = "userDataList"
        w.browse_in_cell(users, 0, 1, data, lambda: click(p.read().cell(users, 0, 2)))
        w.closes("button1", "userDataView", what="the user-data dialog's Confirm")
        print("ok: the user-data list's browse button opens the file dialog; the file goes into the cell")

        key_to_window(x_window_titled("MP_Tessaly_v2.0.6.4")[0], "Escape")
        status = p.wait_end()
        if status != 0:
            raise Failure(f"the hand-over ended with status {status}")
        settings = read_text(os.path.join(folder, "Tools", "PackSetting.ini"))
        if not re.search(r"^PACK_FILE_PATH\d+=" + re.escape(image) + "$", settings, re.M):
            raise Failure("the image row's file is not in ./Tools/PackSetting.ini:\n" + settings)
        # The user-data dialog keeps its rows in ./PackSetting.ini, also in the hand-over.
        user_settings = read_text(os.path.join(folder, "PackSetting.ini"))
        if "\nUIS_EXTFLASH_PATH0=" + data + "\n" not in user_settings:
            raise Failure("the user-data row's file is not in ./PackSetting.ini:\n" + user_settings)
        print("ok: both files kept in the settings")
    finally:
        p.kill()


def every_control(exe, work):
    """2. The chip-type dialog, then every control of the main window and the
    windows it opens, and last the restart."""
    folder = os.path.join(work, "dialog")
    os.mkdir(folder)
    image = os.path.join(work, "files", "app image.bin")
    data = os.path.join(work, "files", "user data.bin")
    p = Program(exe, folder, [], os.path.join(work, "dialog.log"))
    restarted = None
    try:
        w = Walk(p)
        chip = "icTypeSelectView"
        p.wait("the chip-type dialog", lambda m: m.window(chip))
        w.opens("control1048", chip, "control1048/QComboBoxPrivateContainer", what="the chip drop-down list")
        entry = p.wait("the entry ZVQ6093E", lambda m: next(
            (c for c in m.cells("control1048/QComboBoxListView") if c.text == "ZVQ6093E"), None))
        click(entry)
        p.wait("the chosen chip", lambda m: (lambda e: e and e.text == "ZVQ6093E")(m.widget("control1048", chip)))
        w.closes("control1", chip, what="the chip-type dialog's Confirm")

        main = "mainDialogView"
        images = "control1045"
        p.wait("the main window", lambda m: m.window(main) and m.cell(images, 4, 1))
        control = lambda name: p.read().widget(name, main)

        # The keyboard alone walks the window's order: Shift+Tab from the
        # list, Tab through every control and out of the list, round from
        # the last to the first and back, Shift+Tab back through them all.
        order = [n for n in MAIN_TAB_ORDER if (lambda e: e and e.enabled)(control(n))]
        click(p.read().cell(images, 2, 0))
        w.focused(images, main)
        w.key_focuses("shift+Tab", order[0])
        for name in order[1:] + order[:1]:
            w.key_focuses("Tab", name)
        w.key_focuses("shift+Tab", order[-1])
        for name in reversed(order[:-1]):
            w.key_focuses("shift+Tab", name)
        w.key_focuses("Tab", images)
        w.note("Tab and Shift+Tab through " + ", ".join(order))

        # The list: a path cell's editor takes a typed path, an address
        # cell's editor a typed address; each goes in when the list takes
        # the focus.
        click(p.read().cell(images, 4, 1), double=True)
        w.focused("pathText")
        type_text(image)
        click(p.read().cell(images, 2, 0))
        w.cell_text(images, 4, 1, image)
        click(p.read().cell(images, 4, 2), double=True)
        w.focused("plainEditor")
        key("ctrl+a")
        type_text("0x00900000")
        click(p.read().cell(images, 2, 0))
        w.cell_text(images, 4, 2, "0x00900000")
        w.note("the list's path and address editors")

        # Escape in a path editor keeps the cell's path and the window;
        # Enter commits the editor (and packs: its boxes are cancelled), and
        # the list has the focus again.
        click(p.read().cell(images, 4, 1), double=True)
        w.focused("pathText")
        type_text("zz")
        p.wait("the typed text", lambda m: (lambda e: e and e.text == image + "zz")(m.widget("pathText")))
        key("Escape")
        p.wait("the editor to close", lambda m: m.widget("pathText") is None)
        w.focused(images, main)
        w.cell_text(images, 4, 1, image)
        click(p.read().cell(images, 4, 1), double=True)
        w.focused("pathText")
        key("ctrl+a")
        type_text(data)
        p.wait("the typed path", lambda m: (lambda e: e and e.text == data)(m.widget("pathText")))
        key("Return")
        w.cell_text(images, 4, 1, data)
        p.wait("the pack's box", lambda m: m.window("mainDialogView/QMessageBox"))
        w.close_boxes()
        w.focused(images, main)
        w.note("Escape and Enter in the path editor")

        # The row buttons: Remove empties the selected row, Remove All every row.
        click(p.read().cell(images, 4, 0))
        w.click("control1065", main, lambda m: m.cell(images, 4, 1).text == "", what="Remove")
        w.browse_in_cell(images, 4, 1, image, lambda: click(p.read().cell(images, 2, 0)))
        w.click("control1067", main, lambda m: m.cell(images, 4, 1).text == "", what="Remove All")
        w.opens("control1071", main, "QFileDialog", what="Browse")
        w.choose_file(image)
        # The file fits no row (its name carries no MD5); the log pane says so.
        p.wait("Browse's line about the file",
               lambda m: '"' + image + '": placed in no row' in m.widget("control1200", main).text)

        # The flash map: Show Detail shows it, its close button hides it.
        # The main window then has the keyboard focus again, on Show Detail,
        # with no click on it: space shows the map again and Tab goes on.
        w.click("control1066", main, lambda m: m.window("showFlashView") and m.widget("control1066", main, "Hide"),
                what="Show Detail")
        w.click("flashMapClose", "showFlashView",
                lambda m: not m.window("showFlashView") and m.widget("control1066", main, "Show Detail"))
        w.focused("control1066", main)
        key("space")
        p.wait("the flash map shown by space",
               lambda m: m.window("showFlashView") and m.widget("control1066", main, "Hide"))
        w.click("flashMapClose", "showFlashView", lambda m: not m.window("showFlashView"),
                what="the flash map's close again")
        w.key_focuses("Tab", "control1063")
        w.key_focuses("shift+Tab", "control1066")
        w.note("the keys on Show Detail after the flash map's close button")
        w.click("control1066", main, lambda m: m.window("showFlashView"), what="Show Detail again")
        w.click("control1066", main, lambda m: not m.window("showFlashView"), what="Hide")

        # An address editor open when the map's close button is clicked: the
        # address goes in and the list has the keyboard focus on its cell,
        # with no click on it: F2 opens that cell's editor again (a button
        # takes no F2), and Escape closes it. A quick click hides the map
        # before the press has made it active; a press held until it has
        # (the editor closes as the main window stops being active) hides an
        # active map.
        for address, held in (("0x00980000", False), ("0x00990000", True)):
            how = "a press held on" if held else "a click on"
            w.click("control1066", main, lambda m: m.window("showFlashView"), what="Show Detail over an editor")
            shown = p.read().window("showFlashView")
            covered = lambda e: (shown.x <= e.centre()[0] < shown.x + shown.w and
                                 shown.y <= e.centre()[1] < shown.y + shown.h)
            cell = next((c for row in (4, 3, 2, 1) for c in [p.read().cell(images, row, 2)] if c and not covered(c)),
                        None)
            if cell is None:
                raise Failure("the flash map covers every address cell of rows 1 to 4")
            click(cell, double=True)
            w.focused("plainEditor")
            key("ctrl+a")
            type_text(address)
            p.wait("the typed address", lambda m: (lambda e: e and e.text == address)(m.widget("plainEditor")))
            close = w.get("flashMapClose", "showFlashView")
            if held:
                press_at(*close.centre())
                try:
                    p.wait("the edit to go in under the press", lambda m: m.widget("plainEditor") is None)
                finally:
                    release()
            else:
                click(close)
            p.wait(f"the flash map to close after {how} its close button", lambda m: not m.window("showFlashView"))
            w.cell_text(images, cell.row, 2, address)
            try:
                w.focused(images, main)
            except Failure as failure:
                raise Failure(f"{failure} after {how} the flash map's close button over an address editor; "
                              f"the focus is in {p.read().focus()}")
            key("F2")
            p.wait("the address editor opened again by F2",
                   lambda m: (lambda e: e and "f" in e.flags and e.text == address)(m.widget("plainEditor")))
            key("Escape")
            p.wait("the editor to close", lambda m: m.widget("plainEditor") is None)
            w.focused(images, main)
            w.note(f"the keys on the list after {how} the flash map's close button over an address editor")

        # The flash size: another entry of the drop-down list.
        size = control("control1063").text
        w.opens("control1063", main, "control1063/QComboBoxPrivateContainer", what="Flash Size")
        entry = p.wait("another flash size",
                       lambda m: next((c for c in m.cells("control1063/QComboBoxListView") if c.text != size), None))
        click(entry)
        p.wait("the flash size chosen", lambda m: (lambda e: e and e.text == entry.text)(m.widget("control1063", main)))

        # The pack modes and options.
        for radio in ("control1090", "control1091", "control1089"):  # ForOTA, ForCFU, ForMP
            w.click(radio, main, lambda m, r=radio: m.widget(r, main).checked)
        for box in ("control1093", "control1094", "control1074"):  # RAW Data, Compress Data, User Data
            w.toggles(box, main)
        # Save Path and File Name enable their fields; ". . ." opens the folder dialog.
        w.click("control1069", main, lambda m: m.widget("control1042", main).enabled, what="Save Path")
        w.opens("control1072", main, "QFileDialog", what="the output folder's . . .")
        w.cancel_file_dialog()
        w.click("control1042", main)
        w.focused("control1042", main)
        key("ctrl+a")
        type_text("out")
        p.wait("the typed folder", lambda m: m.widget("control1042", main).text == "out")
        w.click("control1070", main, lambda m: m.widget("control1043", main).enabled, what="File Name")
        w.click("control1043", main)
        w.focused("control1043", main)
        key("ctrl+a")
        type_text("packet")
        p.wait("the typed name", lambda m: m.widget("control1043", main).text == "packet")

        # The user-data dialog: its list's browse button, Remove, Browse,
        # Remove All, Confirm (which keeps the rows) and Cancel.
        users = "userDataList"
        w.opens("control1068", main, "userDataView", what="User Data")
        # The click that commits the editor also selects the row.
        w.browse_in_cell(users, 0, 1, data, lambda: click(p.read().cell(users, 0, 2)))
        w.focused(users, "userDataView")
        w.key_focuses("Tab", "button1095")
        w.key_focuses("shift+Tab", users)
        w.note("Tab and Shift+Tab out of and into the user-data list")
        w.click("button1097", "userDataView", lambda m: m.cell(users, 0, 1) is None or m.cell(users, 0, 1).text == "",
                what="the user-data Remove")
        w.opens("button1095", "userDataView", "QFileDialog", what="the user-data Browse")
        w.choose_file(data)
        w.cell_text(users, 0, 1, data)
        w.click("button1096", "userDataView", lambda m: all(c.text == "" for c in m.cells(users) if c.column == 1),
                what="the user-data Remove All")
        w.opens("button1095", "userDataView", "QFileDialog", what="the user-data Browse")
        w.choose_file(data)
        w.cell_text(users, 0, 1, data)
        w.closes("button1", "userDataView", what="the user-data Confirm")
        if "\nUIS_EXTFLASH_PATH0=" + data + "\n" not in read_text(os.path.join(folder, "PackSetting.ini")):
            raise Failure("the user-data Confirm did not keep the row in ./PackSetting.ini")
        w.opens("control1068", main, "userDataView", what="User Data again")
        w.closes("button2", "userDataView", what="the user-data Cancel")
        w.focused("control1068", main)

        # The command buttons that open a file dialog.
        for name, what in (("control1088", "Load Layout"), ("control1098", "UnPack")):
            w.opens(name, main, "QFileDialog", what=what)
            w.cancel_file_dialog()
            w.focused(name, main)

        # The OTA header dialog, from the split button's face and from its
        # bank menu.
        ota = "otaHeadrDlgView"
        w.opens("control1083", main, ota, what="Gen OTA")
        for radio in ("control1087", "control1088"):  # CRC, SHA256
            w.click(radio, ota, lambda m, r=radio: m.widget(r, ota).checked)
        w.toggles("control1093", ota)  # Single Bank OTA
        w.click("versionField3", ota)
        w.focused("versionField3", ota)
        key("ctrl+a")
        type_text("7")
        p.wait("the typed version", lambda m: m.widget("versionField3", ota).text == "7")
        w.closes("control2", ota, what="the OTA header dialog's Cancel")
        # The split button takes no focus from a click: UnPack keeps it.
        w.focused("control1098", main)
        split = p.read().widget("control1083", main)
        click_at(split.x + split.w - 5, split.y + split.h // 2)  # the arrow
        p.wait("the bank menu", lambda m: m.action("bankSelectMenu", "Bank 1"))
        click(p.read().action("bankSelectMenu", "Bank 1"))
        p.wait("the OTA header dialog for bank 1",
               lambda m: m.window(ota) and m.widget("control1083", main, "Gen OTA Bank1"))
        w.note("the bank menu")
        w.closes("control1", ota, what="the OTA header dialog's Confirm")
        p.wait("the OTA header file", lambda m: any(n.startswith("OTAHeader_Bank1-") for n in os.listdir(folder)))
        # The bank menu from the keyboard alone: Tab to the split button,
        # F4 or Alt+Down opens the menu, Down and Enter choose. The closed
        # dialog leaves the focus on the split button.
        w.focused("control1098", main)
        w.key_focuses("shift+Tab", "control1083")
        for keys, downs, bank, close in (("F4", 1, 0, "control1"), ("alt+Down", 2, 1, "control2")):
            key(keys)
            p.wait(f"the bank menu after {keys}", lambda m: m.action("bankSelectMenu", "Bank 1"))
            key(*["Down"] * downs, "Return")
            p.wait(f"the OTA header dialog for bank {bank} after {keys}",
                   lambda m, b=bank: m.window(ota) and m.widget("control1083", main, f"Gen OTA Bank{b}"))
            w.closes(close, ota)
            w.focused("control1083", main)
            w.note(f"the bank menu's Bank {bank} from {keys}, Down and Enter")
        if not any(n.startswith("OTAHeader_Bank0-") for n in os.listdir(folder)):
            raise Failure("the OTA header dialog for bank 0 wrote no file")

        # Confirm packs: it asks first, as no layout is loaded, and tells
        # why the pack fails; each box's Cancel (or else OK) closes it.
        w.opens("control1097", main, "mainDialogView/QMessageBox", what="Confirm")
        w.close_boxes()
        w.focused("control1097", main)
        w.note("the boxes' " + "/".join(("Cancel", "OK")))

        # The window menu's About box; once it is closed, the list has the
        # keyboard focus again and Tab goes on from there.
        click(p.read().cell(images, 2, 0))
        w.focused(images, main)
        contents = control("mainDialogContents")
        click_at(contents.x + contents.w // 2, contents.y + 8, button=3)
        about = p.wait("the window menu", lambda m: next((e for e in m.entries if e.kind == "action"
                                                          and e.name == "windowMenu"), None))
        click(about)
        p.wait("the About box", lambda m: m.window("aboutView"))
        w.note("the window menu's About")
        w.closes("control1", "aboutView", what="the About box's OK")
        w.focused(images, main)
        w.key_focuses("Tab", "control1071")

        # Reset Tessaly ends the program, keeping the settings without the
        # chip, and starts it again: the new one asks for the chip.
        w.click("control1054", main)
        status = p.wait_end()
        if status != 0:
            raise Failure(f"Reset Tessaly ended the program with status {status}")
        settings = read_text(os.path.join(folder, "PackSetting.ini"))
        for line in ("PACK_IC_TYPE=-1", "PACK_RESET=1", "IDC_CHECK_PACK_SAVE_PATH=1", "IDC_EDIT_PACKET_SAVED_PATH=out",
                     "IDC_CHECK_PACK_SAVE_NAME=1", "IDC_EDIT_PACKET_SAVED_NAME=packet", "IDC_RADIO_PACK_FOR_TYPE=MP"):
            if "\n" + line + "\n" not in "\n" + settings:
                raise Failure(f"./PackSetting.ini lacks {line}:\n{settings}")
        # The new instance inherits the map's variable.
        p.wait_restarted("the restarted program's chip-type dialog", lambda m: m.window(chip))
        end = time.monotonic() + LIMIT
        while not restarted:
            restarted = next(iter(x_window_titled("QVXMPTessaly")), None)
            if not restarted and time.monotonic() > end:
                raise Failure(f"the X server shows no chip-type dialog within {LIMIT} s of Reset Tessaly")
            time.sleep(0.05)
        pid = int(xdotool("getwindowpid", restarted))
        key_to_window(restarted, "Escape")
        end = time.monotonic() + LIMIT
        while running(pid) and time.monotonic() < end:
            time.sleep(0.05)
        if running(pid):
            raise Failure("the restarted program did not end on Escape")
        print("ok: " + "; ".join(w.done))
        print("ok: the restarted program ended on Escape")
    finally:
        p.kill()
        # Whatever went wrong, no program started by this one stays.
        for window in x_window_titled("QVXMPTessaly") + x_window_titled("MP_Tessaly_v2.0.6.4"):
            found = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True, timeout=LIMIT)
            if found.returncode == 0 and found.stdout.strip().isdigit():
                other = int(found.stdout)
                if other != p.proc.pid and running(other):
                    os.kill(other, signal.SIGKILL)


def link_or_copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def signed_header(exe, work):
    """3. With dll/key.switch beside the program the OTA header is signed:
    the OTA header dialog's key row shows, and its Browse fills the key."""
    # The program finds its module and its marker files beside itself, so
    # it runs from a folder of its own (links to the built files).
    built = os.path.dirname(exe)
    install = os.path.join(work, "signed-bin")
    for name in ("MPTessaly", os.path.join("lib", "libtessaly_gui.so"), os.path.join("dll", "libMarrowby.so")):
        link_or_copy(os.path.join(built, name), os.path.join(install, name))
    open(os.path.join(install, "dll", "key.switch"), "wb").close()
    key_file = os.path.join(work, "files", "key.pem")
    folder = os.path.join(work, "signed")
    os.mkdir(folder)
    with open(os.path.join(folder, "PackSetting.ini"), "wb") as f:
        f.write(b"[PackFile]\r\nPACK_IC_TYPE=395582\r\n")  # 0x6093E
    p = Program(os.path.join(install, "MPTessaly"), folder, [], os.path.join(work, "signed.log"))
    try:
        w = Walk(p)
        main, ota = "mainDialogView", "otaHeadrDlgView"
        p.wait("the main window", lambda m: m.window(main))
        w.opens("control1083", main, ota, what="Gen OTA")
        if p.read().widget("control1087", ota):
            raise Failure("the signed header's dialog shows the check radio buttons")
        w.opens("control1080", ota, "QFileDialog", what="the key's Browse")
        w.choose_file(key_file)
        p.wait("the chosen key", lambda m: m.widget("control1079", ota).text == key_file)
        w.closes("control2", ota, what="the OTA header dialog's Cancel")
        key_to_window(x_window_titled("MP_Tessaly_v2.0.6.4")[0], "Escape")
        status = p.wait_end()
        if status != 0:
            raise Failure(f"the dialog ended with status {status}")
        print("ok: " + "; ".join(w.done))
    finally:
        p.kill()


def chip_cancel(exe, work):
    """4. Cancel in the chip-type dialog."""
    folder = os.path.join(work, "cancel")
    os.mkdir(folder)
    p = Program(exe, folder, [], os.path.join(work, "cancel.log"))
    try:
        w = Walk(p)
        p.wait("the chip-type dialog", lambda m: m.window("icTypeSelectView"))
        w.click("control2", "icTypeSelectView")
        status = p.wait_end()
        if status != 0 or os.listdir(folder):
            raise Failure(f"Cancel ended with status {status}, leaving {os.listdir(folder)}")
        print("ok: the chip-type dialog's Cancel")
    finally:
        p.kill()


def recv_exactly(sock, size):
    data = b""
    while len(data) < size:
        more = sock.recv(size - len(data))
        if not more:
            raise Failure("the X server closed the held connection")
        data += more
    return data


def hold_x_server():
    """Connects to the X server of DISPLAY (with the cookie xvfb-run gave
    it) and returns the open connection. An X server resets when its last
    client leaves and meanwhile closes new connections unanswered: the
    program that Reset Tessaly starts again, coming just then, would be
    refused. Held for the whole test, this connection (as -noreset does on
    its own) keeps the server from ever resetting."""
    display = os.environ.get("DISPLAY", "")
    number = re.fullmatch(r":(\d+)(?:\.\d+)?", display)
    if not number:
        raise Failure(f"DISPLAY {display!r} is no local display")
    listed = subprocess.run(["xauth", "list", display], capture_output=True, text=True, timeout=LIMIT).stdout.split()
    name, cookie = (listed[1].encode(), bytes.fromhex(listed[2])) if len(listed) >= 3 else (b"", b"")
    padded = lambda b: b + b"\0" * (-len(b) % 4)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(LIMIT)
    sock.connect("/tmp/.X11-unix/X" + number.group(1))
    sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, len(name), len(cookie)) + padded(name) + padded(cookie))
    head = recv_exactly(sock, 8)
    rest = recv_exactly(sock, struct.unpack("<H", head[6:8])[0] * 4)
    if head[0] != 1:
        raise Failure(f"the X server refused the held connection: {rest[:head[1]]!r}")
    return sock


def under_xvfb(exe, work):
    os.makedirs(os.path.join(work, "files"))
    for name, size in (("app image.bin", 4096), ("user data.bin", 1000), ("key.pem", 100)):
        with open(os.path.join(work, "files", name), "wb") as f:
            f.write(bytes(i % 251 for i in range(size)))
    try:
        held = hold_x_server()
    except (Failure, OSError) as failure:
        print(f"FAIL: no connection to the X server: {failure}")
        return 1
    with held:  # open through every step
        for step in (hand_over, every_control, signed_header, chip_cancel):
            try:
                step(exe, work)
            except Failure as failure:
                print(f"FAIL: {failure}")
                for name in sorted(os.listdir(work)):
                    if name.endswith((".log", ".map")):
                        print(f"--- {name}")
                        print(read_text(os.path.join(work, name)))
                return 1
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--under-xvfb":
        os.environ.pop("QT_QPA_PLATFORM", None)  # scripts/test sets it for the offscreen tests
        return under_xvfb(os.path.abspath(sys.argv[2]), sys.argv[3])
    exe = sys.argv[1]
    for tool in ("xvfb-run", "Xvfb", "xdotool", "xauth"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is missing (scripts/bootstrap installs it)")
            return 77
    with tempfile.TemporaryDirectory() as work:
        return subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN} -nolisten tcp -noreset",
                               sys.executable, os.path.abspath(__file__), "--under-xvfb", exe, work],
                              timeout=LIMIT * 12).returncode


if __name__ == "__main__":
    sys.exit(main())
