#!/usr/bin/env python3
"""Usage: python3 scripts/user-scripts-selftest-harness.py <mode> <arguments> -- <command>...
Ways of ending a user script that scripts/user-scripts-selftest.sh needs and bash alone
cannot give it (an unknown mode or argument: this text and status 2).

  terminal <marker> <output> [<stop>] -- <command>...
      Runs the command on a terminal of its own (a pseudo-terminal, the command in its
      own process group in the terminal's foreground, as a shell runs a job), copies what
      it writes to <output>, and stops it 0.3 s after <marker> appeared. <stop> is how:
      hangup (the default) closes the terminal, and the session's leader forwards the
      hang-up to the job as a login shell does; ctrl-c types Ctrl-C on the terminal (its
      SIGINT goes to the whole job); term sends SIGTERM to the command alone, kill SIGKILL.
      Prints
      "status <n>" (or "signal <n>") of the command, then "left <name> <pid>" for each
      program named in $QZV_SELFTEST_PIDS still running at the command's end.

  reuse <record> -- <command>...
      In a private pid namespace (run under `unshare --pid --fork --mount-proc`): runs
      the command; once it has ended, prints "left <pid> <command line>" for each process
      still running (nothing the command started should outlive it), then each program
      named in $QZV_SELFTEST_PIDS (its last start) has its process id given to a
      recorder, which notes in <record> every signal it gets within 2 s. Prints
      "status <n>" of the command.

  reuse-after-kill <marker> <output> <program> <record> -- <command>...
      As reuse, but the command does not end by itself: once <marker> is in <output>, the
      command is stopped (SIGSTOP), the named program is killed, the command is killed
      (SIGKILL), and the program's id goes to a recorder at once; the other programs go on.
      Then waits until every process of the namespace has ended (the command's watcher
      ends the other programs) and prints "left <pid> <command line>" for each one still
      running 60 s later.
"""
import os
import select
import signal
import sys
import time


def usage():
    sys.stderr.write(__doc__)
    sys.exit(2)


def programs():
    """name -> pid of each program's last start, from $QZV_SELFTEST_PIDS."""
    out = {}
    try:
        with open(os.environ["QZV_SELFTEST_PIDS"]) as f:
            for line in f:
                name, pid = line.split()
                out[name] = int(pid)
    except (KeyError, OSError, ValueError):
        pass
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def status_text(st):
    return f"signal {os.WTERMSIG(st)}" if os.WIFSIGNALED(st) else f"status {os.WEXITSTATUS(st)}"


def copy_terminal(master, out, done, seconds):
    """Copies what the terminal shows into out until done(all seen) or seconds pass, or
    the terminal ends; what was seen."""
    seen = b""
    deadline = time.monotonic() + seconds
    while not done(seen) and time.monotonic() < deadline:
        r, _, _ = select.select([master], [], [], 0.05)
        if not r:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        out.write(chunk)
        out.flush()
    return seen


def on_terminal(marker, output, cmd, stop="hangup"):
    master, slave = os.openpty()
    leader = os.fork()
    if leader == 0:
        # The session's leader, as a login shell: the terminal is its controlling one.
        os.close(master)
        os.setsid()
        import fcntl
        import termios
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        job = os.fork()
        if job == 0:
            os.setpgid(0, 0)
            signal.signal(signal.SIGTTOU, signal.SIG_IGN)
            os.tcsetpgrp(slave, os.getpid())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.close(slave)
            os.execvp(cmd[0], cmd)
        os.close(slave)
        # A hang-up goes on to the job, as bash sends it to its jobs.
        def forward(*_):
            try:
                os.killpg(job, signal.SIGHUP)
            except ProcessLookupError:
                pass
        signal.signal(signal.SIGHUP, forward)
        while True:
            try:
                _, st = os.waitpid(job, 0)
                break
            except InterruptedError:
                continue
        left = [f"left {n} {p}" for n, p in programs().items() if alive(p)]
        os.write(1, (status_text(st) + "\n" + "".join(l + "\n" for l in left)).encode())
        os._exit(0)
    os.close(slave)
    with open(output, "wb") as out:
        seen = copy_terminal(master, out, lambda seen: marker.encode() in seen, 60)
        # The terminal goes away a moment after the marker, while the command runs on
        # (bash 5.2.15 may fail to run a trap whose signal comes while it expands a
        # command substitution, as the command does right after printing the marker;
        # that is bash's fault, not the command's, and is not what this mode checks).
        copy_terminal(master, out, lambda _: False, 0.3)
        if stop == "ctrl-c":
            os.write(master, b"\x03")
        elif stop in ("term", "kill"):
            # The job is its process group's leader, the terminal's foreground group.
            try:
                os.kill(os.tcgetpgrp(master), signal.SIGTERM if stop == "term" else signal.SIGKILL)
            except OSError:
                pass
        if stop != "hangup":
            # What it shows until it ends (the terminal ends with its last writer).
            copy_terminal(master, out, lambda _: False, 60)
    os.close(master)  # the terminal goes away
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        pid, st = os.waitpid(leader, os.WNOHANG)
        if pid == leader:
            return 0 if marker.encode() in seen else 1
        time.sleep(0.05)
    print("the command did not end within 60 s of its terminal's end")
    return 1


def take_pid(pid, name, record, seconds=2):
    """A recorder with the process id pid (given again once free), noting in record each
    signal it gets for seconds; False when it was not had."""
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        if os.path.exists(f"/proc/{pid}"):
            # A zombie of the namespace's (its parent ended) is this process's to reap.
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.001)
            continue
        try:
            with open("/proc/sys/kernel/ns_last_pid", "w") as f:
                f.write(str(pid - 1))
        except OSError as e:
            print(f"cannot give process ids: {e}")
            return False
        child = os.fork()
        if child == 0:
            def note(sig, _):
                with open(record, "a") as f:
                    f.write(f"{name} {pid} {signal.Signals(sig).name}\n")
            for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                signal.signal(s, note)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                time.sleep(0.05)
            os._exit(0)
        if child == pid:
            return True
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
    print(f"could not give {name}'s process id {pid} to a recorder")
    return False


def reap_all():
    """Waits for every child (the recorders, orphans of the namespace) to end: the
    namespace ends with this process, and with it whatever still runs, so what the
    command's watcher has to do is given its time even on a loaded machine. Bounded:
    at 60 s each process still running is printed as "left <pid> <command line>"."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.05)
    print_left()


def print_left():
    """"left <pid> <command line>" for each process of the namespace but this one."""
    for d in os.listdir("/proc"):
        if d.isdigit() and int(d) != 1 and alive(int(d)):
            try:
                with open(f"/proc/{d}/cmdline", "rb") as f:
                    what = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                what = "?"
            print(f"left {d} {what}")


def reuse(record, cmd, after_kill=None):
    if os.getpid() != 1:
        print("not in a private pid namespace")
        return 77
    open(record, "w").close()
    job = os.fork()
    if job == 0:
        os.execvp(cmd[0], cmd)
    if after_kill is None:
        _, st = os.waitpid(job, 0)
        # Nothing the command started outlives it (in the namespace only this process).
        print_left()
        for name, pid in programs().items():
            if not take_pid(pid, name, record):
                return 77
    else:
        marker, output, program = after_kill
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with open(output, "rb") as f:
                    if marker.encode() in f.read():
                        break
            except OSError:
                pass
            time.sleep(0.05)
        else:
            print(f"no {marker!r} in {output} within 60 s")
            os.kill(job, signal.SIGKILL)
            return 1
        pids = programs()
        os.kill(job, signal.SIGSTOP)
        os.kill(pids[program], signal.SIGKILL)
        while alive(pids[program]):
            time.sleep(0.001)
        os.kill(job, signal.SIGKILL)
        _, st = os.waitpid(job, 0)
        if not take_pid(pids[program], program, record):
            return 77
    print(status_text(st))
    reap_all()
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        sys.stdout.write(__doc__)
        return 0
    if len(argv) < 2 or "--" not in argv:
        usage()
    at = argv.index("--")
    args, cmd = argv[2:at], argv[at + 1:]
    if not cmd:
        usage()
    if argv[1] == "terminal" and len(args) == 2:
        return on_terminal(args[0], args[1], cmd)
    if argv[1] == "terminal" and len(args) == 3 and args[2] in ("hangup", "ctrl-c", "term", "kill"):
        return on_terminal(args[0], args[1], cmd, args[2])
    if argv[1] == "reuse" and len(args) == 1:
        return reuse(args[0], cmd)
    if argv[1] == "reuse-after-kill" and len(args) == 4:
        return reuse(args[3], cmd, after_kill=(args[0], args[1], args[2]))
    usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
