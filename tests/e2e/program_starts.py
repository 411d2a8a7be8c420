"""Starts a built program as a user would and checks what the user sees: its
main window maps under its product name, its pages reach it through the web
process extension, the program stays up, and closing the window ends it
with exit status 0.

Usage: program_starts.py EXE [SECONDS]   (under an X server, e.g. xvfb-run)

A copy of EXE runs alone in a fresh folder, as users get it, in a sandboxed
home; run it inside tests/e2e/isolated.sh so that the deployment's real
hosts are never reached."""
import subprocess
import sys
import time

from harness import Program, Sandbox, visible_windows
from x11_close import close_window

TITLE = "DORV Model"


def window_name(wid):
    return subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True,
                          timeout=10).stdout.strip()


def main():
    exe = sys.argv[1]
    stay = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    box = Sandbox()
    box.scripted_dialogs = False
    program = Program(box, exe=exe)
    log_path = program.log.name
    try:
        windows = visible_windows(program.proc.pid, 60)
        names = [window_name(w) for w in windows]
        if TITLE not in names:
            return fail(f"no window named {TITLE!r} mapped (windows: {names})", log_path)
        print(f"window {TITLE!r} mapped")
        with open(log_path, "rb") as f:
            transport = [line for line in f.read().decode(errors="replace").splitlines()
                         if line.startswith("page transport: ")]
        if not transport or "web process extension" not in transport[0]:
            return fail(f"the pages do not reach the program through its extension ({transport})", log_path)
        print(transport[0])
        until = time.monotonic() + stay
        while time.monotonic() < until:
            if program.proc.poll() is not None:
                return fail(f"the program ended by itself with status {program.proc.returncode}", log_path)
            time.sleep(0.2)
        print(f"still up after {stay:g} s")
        for w in windows:
            close_window(int(w))
        try:
            status = program.proc.wait(30)
        except subprocess.TimeoutExpired:
            return fail("closing the window did not end the program", log_path)
        if status != 0:
            return fail(f"closing the window ended the program with status {status}", log_path)
        print("closing the window ended it with status 0")
        return 0
    finally:
        program.stop()
        box.cleanup()


def fail(why, log_path):
    print("program_starts: " + why, file=sys.stderr)
    try:
        with open(log_path, "rb") as f:
            print("--- program output ---\n" + f.read().decode(errors="replace")[-4000:], file=sys.stderr)
    except OSError:
        pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
