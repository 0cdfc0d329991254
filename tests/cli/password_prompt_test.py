"""Echo at qeltvault's password prompt, on a real pseudo-terminal with real signals.

Whatever signal reaches the prompt, the terminal must have its echo back before the
signal takes effect: a fatal one ends the tool by that signal, a stop stops it, and once
continued the prompt asks again with echo off. The tool runs as a job-control shell would
run it: in a process group of its own, in the foreground of the terminal. (The kernel drops
stop signals sent to an orphaned process group, so each case first calls setsid() and
becomes the leader that the tool's group belongs to.)

Usage: password_prompt_test.py QELTVAULT
"""
import os
import select
import shutil
import signal
import sys
import tempfile
import termios
import time
import traceback
import fcntl

TOOL = sys.argv[1]
PASSWORD = b"correct horse battery\n"
PROMPT = b"New master password: "
REPEAT = b"Repeat the master password: "
WAIT_SECONDS = 30  # the longest an expected output may take (key derivation included)


def echo_on(master):
    return bool(termios.tcgetattr(master)[3] & termios.ECHO)


def read_until(master, wanted, seen):
    """Reads the terminal until `wanted` appears after what `seen` already holds."""
    start = len(seen)
    deadline = time.monotonic() + WAIT_SECONDS
    while wanted not in seen[start:]:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            raise AssertionError(f"no {wanted!r} on the terminal; it shows {bytes(seen)!r}")
        try:
            seen += os.read(master, 4096)
        except OSError:
            raise AssertionError(f"the terminal closed before {wanted!r}; it shows {bytes(seen)!r}")
    return seen


def drain(master, seen):
    while select.select([master], [], [], 0)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen


def start(slave, master, home, ignored):
    pid = os.fork()
    if pid == 0:
        try:
            os.setpgid(0, 0)
            os.tcsetpgrp(slave, os.getpid())
            for number in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGINT):
                signal.signal(number, signal.SIG_DFL)
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.close(master)
            os.close(slave)
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
            os.execve(TOOL, [TOOL, "create"], env)
        finally:
            os._exit(127)
    try:
        os.setpgid(pid, pid)  # the child does the same; whichever runs first
        os.tcsetpgrp(slave, pid)
    except OSError:
        pass
    return pid


def finish_creating(master, pid, seen):
    """Answers both prompts and expects the vault to be created."""
    assert not echo_on(master), "echo is on at the prompt"
    os.write(master, PASSWORD)
    seen = read_until(master, REPEAT, seen)
    assert not echo_on(master), "echo is on at the second prompt"
    os.write(master, PASSWORD)
    _, status = os.waitpid(pid, 0)
    seen = drain(master, seen)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"create ended with status {status:#x}: {bytes(seen)!r}"
    assert b"Vault created" in seen, f"no vault was created: {bytes(seen)!r}"
    assert b"correct horse" not in seen, "the password was echoed"
    return seen


def run_case(master, slave, name, send, number, ignored=()):
    home = tempfile.mkdtemp(prefix="qeltvault-prompt-")
    pid = None
    try:
        pid = start(slave, master, home, ignored)
        seen = read_until(master, PROMPT, bytearray())
        assert not echo_on(master), "echo is on at the prompt"
        if number not in ignored:
            os.write(master, b"half-typed")  # never echoed, never kept
        send(pid)
        if number in ignored:
            seen = finish_creating(master, pid, seen)
        elif number == signal.SIGTSTP:
            _, status = os.waitpid(pid, os.WUNTRACED)
            assert os.WIFSTOPPED(status) and os.WSTOPSIG(status) == number, f"not stopped by the signal: status {status:#x}"
            assert echo_on(master), "stopped with echo off"
            os.kill(pid, signal.SIGCONT)
            seen = read_until(master, PROMPT, seen)  # asked again
            seen = finish_creating(master, pid, seen)
        else:
            _, status = os.waitpid(pid, 0)
            assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == number, f"not ended by the signal: status {status:#x}"
            assert echo_on(master), "left with echo off"
        pid = None
        seen = drain(master, seen)
        assert b"half-typed" not in seen, f"partial input was echoed: {bytes(seen)!r}"
        print(f"ok: {name}")
        return 0
    except AssertionError as failure:
        print(f"FAIL: {name}: {failure}")
        return 1
    finally:
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass  # already gone and reaped
        # Take the terminal back and reset it for the next case.
        os.tcsetpgrp(slave, os.getpgrp())
        attributes = termios.tcgetattr(slave)
        attributes[3] |= termios.ECHO
        termios.tcsetattr(slave, termios.TCSAFLUSH, attributes)
        drain(master, bytearray())
        shutil.rmtree(home, ignore_errors=True)


def typed(sequence):
    return lambda pid: os.write(MASTER, sequence)


def sent(number):
    return lambda pid: os.kill(pid, number)


def run_session():
    global MASTER
    os.setsid()
    MASTER, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # to take the terminal back between cases
    attributes = termios.tcgetattr(slave)
    attributes[3] |= termios.ECHO | termios.ICANON | termios.ISIG
    termios.tcsetattr(slave, termios.TCSANOW, attributes)

    cases = [
        ("Ctrl-C (SIGINT)", typed(b"\x03"), signal.SIGINT, ()),
        ("Ctrl-\\ (SIGQUIT)", typed(b"\x1c"), signal.SIGQUIT, ()),
        ("SIGTERM", sent(signal.SIGTERM), signal.SIGTERM, ()),
        ("SIGHUP", sent(signal.SIGHUP), signal.SIGHUP, ()),
        ("Ctrl-Z (SIGTSTP), then SIGCONT", typed(b"\x1a"), signal.SIGTSTP, ()),
        ("SIGHUP while the caller ignores it", sent(signal.SIGHUP), signal.SIGHUP, (signal.SIGHUP,)),
    ]
    failures = sum(run_case(MASTER, slave, name, send, number, ignored) for name, send, number, ignored in cases)
    return 1 if failures else 0


def main():
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = run_session()
        except Exception:
            traceback.print_exc()
        sys.stdout.flush()
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


MASTER = -1
if __name__ == "__main__":
    main()
