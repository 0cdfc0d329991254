#!/usr/bin/env python3
"""Start-up time: from starting the program to its lock screen's first frame.

Usage: startup_bench.py BUILD_DIR [RUNS]

Creates a throw-away vault under a temporary HOME, then starts the program RUNS times
(10 unless given) with QUILLBOX_STARTUP_TIMING=quit, which makes it print its milestones
and end after the first frame. Uses the running X display, or starts Xvfb when there is
none (a window manager is not needed for the first frame). Prints each milestone's
median and the best and median total, in milliseconds.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    program = os.path.join(build, "QELT Vault.app", "Contents", "MacOS", "Quillbox")
    tool = os.path.join(build, "qeltvault")
    for path in (program, tool):
        if not os.access(path, os.X_OK):
            sys.exit(f"startup_bench: {path} is missing; build first")

    home = tempfile.mkdtemp(prefix="startup-bench-")
    xvfb = None
    try:
        env = dict(os.environ)
        env.update(HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("XDG_CURRENT_DESKTOP", None)
        if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
            if shutil.which("Xvfb") is None:
                print("startup_bench: skipped: no display and no Xvfb")
                return
            display = ":97"
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env["DISPLAY"] = display
            time.sleep(1.0)
        subprocess.run([tool, "create", "--password-stdin"], input=b"startup benchmark password\n", env=env,
                       check=True, stdout=subprocess.DEVNULL)

        env["QUILLBOX_STARTUP_TIMING"] = "quit"
        totals = []
        stages = {}
        for _ in range(runs + 1):  # the first run warms the page cache and is not counted
            started = time.monotonic_ns()
            done = subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
            marks = {}
            for line in done.stderr.decode(errors="replace").splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[0] == "startup":
                    marks[parts[1]] = (int(parts[2]) - started) / 1e6
            if "shown" not in marks:
                sys.exit("startup_bench: the program ended without drawing its window:\n" + done.stderr.decode(errors="replace"))
            if _ > 0:
                totals.append(marks["shown"])
                for name, at in marks.items():
                    stages.setdefault(name, []).append(at)
        order = sorted(stages, key=lambda n: statistics.median(stages[n]))
        print(f"start-up to the lock screen's first frame, {runs} runs (ms from starting the process, median):")
        for name in order:
            print(f"  {name:<12} {statistics.median(stages[name]):7.1f}")
        print(f"total: best {min(totals):.1f} ms, median {statistics.median(totals):.1f} ms")
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
