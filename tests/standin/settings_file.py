#!/usr/bin/env python3
"""kelvra.ini as the stand-in's settings tests make and check it: a reader
of its own (not the system's), the files the cases start from, and the game
killed in the middle of its exit's save.

  settings_file.py make <kind> <file>        write a case's file
  settings_file.py check <kind> <file> [old] check what the game left
  settings_file.py kill <game folder> <delay ms> <old copy> <kind> -- <command...>
      runs the game, kills it <delay ms> after its save began (a new file in
      the add-on folder, or kelvra.ini changed) and checks what is left: the
      old file byte for byte, or a whole new one; says where the kill
      landed: "during the save" (seen begun, and the file not yet
      replaced), "after the save" or "no save seen"

Kinds:
  player   a player's file in UTF-16BE without its mark: values of the
           system's, a section and keys of nobody's, a comment, a window
  many     2,000 window sections of nobody's, no [keys] nor [session]
  many16   the same in UTF-16LE after its mark, as the system writes files
"""
import os
import signal
import subprocess
import sys
import time

MANY = 2000


def player_text():
    return ("; my settings\r\n"
            "[session]\r\n"
            "check_version3=0\r\n"
            "history_length=7\r\n"
            "boss_encounter_path=D:\\\u039b\u03cc\u03b3\u03bf\u03b9\r\n"
            "my_own_key=keep me\r\n"
            "[keys]\r\n"
            "global_hide=0x48\r\n"
            "[my_tool]\r\n"
            "colour=blue\r\n"
            "a line of no meaning\r\n"
            "[panel_chcli3]\r\n"
            "visible=65793\r\n"
            "x=-20\r\n")


def many_text():
    return "".join("[panel_unknown%d]\r\nvisible=1\r\nx=%d\r\n" % (i, i) for i in range(MANY))


def make(kind, path):
    if kind == "player":
        data = player_text().encode("utf-16-be")
    else:
        text = "[session]\r\ncheck_version3=0\r\n" + many_text()
        data = b"\xff\xfe" + text.encode("utf-16-le") if kind == "many16" else text.encode("ascii")
    with open(path, "wb") as f:
        f.write(data)


def parse(data):
    """The sections of a file: UTF-16LE after its mark (as the system writes
    it), else 8-bit text. Returns {section: {key: value}} (names
    lower-cased, the first one kept), or a text saying why it is no file."""
    if data[:2] == b"\xff\xfe":
        if len(data) % 2:
            return "it has an odd length: cut inside a character"
        text = data[2:].decode("utf-16-le", errors="strict")
    else:
        text = data.decode("cp1252", errors="replace")
    sections, current = {}, None
    for line in text.replace("\r\n", "\n").split("\n"):
        s = line.strip()
        if s.startswith("[") and "]" in s:
            name = s[1:s.rindex("]")].lower()
            current = sections.setdefault(name, {})
        elif current is not None and "=" in s:
            key, value = s.split("=", 1)
            current.setdefault(key.strip().lower(), value.strip())
    return sections


# What every file the system saves holds: its 22 hotkeys and the session's
# integers, whatever else the file has.
KEYS = ["global_mod1", "global_mod2", "global_hide", "global_options"] + \
       ["global_chcli%de" % i for i in range(1, 9)] + ["global_buffs%de" % i for i in range(1, 5)] + \
       ["global_self", "global_graphs", "global_selfstats", "global_selfskills", "global_metrics", "global_close"]
SESSION = ["history_length", "font_size", "boss_encounter_ids2", "boss_encounter_path", "check_version3",
           "exclude_vsplayer", "reset_on_mapchange", "wvwinactive"]


def whole(sections, kind):
    """Why the parsed file is not a whole save of the case, or None."""
    if isinstance(sections, str):
        return sections
    for key in KEYS:
        if key not in sections.get("keys", {}):
            return "[keys] has no %s" % key
    for key in SESSION:
        if key not in sections.get("session", {}):
            return "[session] has no %s" % key
    want = {}
    if kind == "player":
        want = {("session", "check_version3"): "0", ("session", "history_length"): "7",
                ("session", "boss_encounter_path"): "D:\\\u039b\u03cc\u03b3\u03bf\u03b9",
                ("session", "my_own_key"): "keep me", ("keys", "global_hide"): "72",
                ("my_tool", "colour"): "blue", ("panel_chcli3", "x"): "-20",
                ("panel_chcli3", "visible"): "65793"}
    else:
        for i in range(MANY):
            want[("panel_unknown%d" % i, "x")] = str(i)
    for (section, key), value in want.items():
        got = sections.get(section, {}).get(key)
        if got != value:
            return "[%s] %s is %r, not %r" % (section, key, got, value)
    return None


def check(kind, path, old_path=None):
    data = open(path, "rb").read()
    if old_path is not None and data == open(old_path, "rb").read():
        return None, "old"
    why = whole(parse(data), kind)
    if why is None and data[:2] != b"\xff\xfe":
        why = "it is not written in UTF-16LE after its mark"
    if why is None and kind == "player":
        text = data[2:].decode("utf-16-le")
        for line in ("; my settings", "a line of no meaning"):
            if line not in text:
                why = "the line %r is gone" % line
    return why, "new"


def kill(folder, delay_ms, old_path, kind, command):
    addon = os.path.join(folder, "addons", "kelvra")
    ini = os.path.join(addon, "kelvra.ini")
    first = os.stat(ini)
    before = set(os.listdir(addon))
    game = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    began = None
    deadline = time.monotonic() + 120
    while game.poll() is None and time.monotonic() < deadline:
        names = set(os.listdir(addon))
        # Start-up makes the log and the window file; a save makes a
        # temporary file, or (written in place) changes kelvra.ini.
        new = [n for n in names - before if n.lower() not in ("kelvra.log", "kelvra_imgui.ini")]
        now = os.stat(ini)
        if new or (now.st_size, now.st_mtime_ns) != (first.st_size, first.st_mtime_ns):
            began = time.monotonic()
            break
        time.sleep(0.0005)
    if began is not None:
        while time.monotonic() < began + delay_ms / 1000.0:
            pass
        try:
            os.kill(game.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    elif game.poll() is None:
        game.kill()
    game.wait()
    why, which = check(kind, ini, old_path)
    left = sorted(n for n in os.listdir(addon) if n.lower().endswith(".tmp"))
    # A save seen begun that left the old file was cut before its replace:
    # the kill landed during it.
    if began is None:
        state = "no save seen"
    else:
        state = "during the save" if which == "old" else "after the save"
    if why:
        print("CUT (%s, killed %s ms after the save began): %s" % (state, delay_ms, why))
        return 1
    print("whole: the %s file (%s, killed %s ms after the save began)%s" %
          (which, state, delay_ms, ", temporary files left: " + " ".join(left) if left else ""))
    return 0


def main():
    what = sys.argv[1]
    if what == "make":
        make(sys.argv[2], sys.argv[3])
        return 0
    if what == "check":
        why, which = check(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
        print(why if why else "whole: the %s file" % which)
        return 1 if why else 0
    if what == "kill":
        folder, delay, old, kind = sys.argv[2:6]
        command = sys.argv[sys.argv.index("--") + 1:]
        return kill(folder, float(delay), old, kind, command)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
