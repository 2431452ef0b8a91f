"""Shared pieces of the window benchmarks (run-startup, run-idle, run-idle-hidden).

A private X server with a fresh home, the generated project, one probe run of
a program (first_paint) and the statistics of the runs.
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = "1280x800x24"
HEADER_COLOUR = "F6F8FC"
# GTK's own window background under Adwaita is #F6F5F4, three and eight steps
# from the header's colour: the tolerance stays below that, so a window that
# is mapped but not painted yet is never taken for the header.
TOLERANCE = 2
# Part of the header bar (48 px high, nearly the window's width) and far less
# than the floor's whole window.
PIXELS = 20000
# Used until the program's own window was measured.
DEFAULT_WINDOW = "1100x720"


def small_scale():
    return os.environ.get("BENCH_SCALE") == "small"


def runs():
    return 3 if small_scale() else 5


def say(text=""):
    print(text, flush=True)


def skip(bench, reason):
    say(f"{bench}: skipped: {reason}")
    sys.exit(0)


class Tools:
    """The programs of a build folder that the benchmarks run."""

    def __init__(self, build):
        self.build = os.path.abspath(build)
        ui = os.path.join(self.build, "bench", "ui")
        self.probe = os.path.join(ui, "first_paint")
        self.floor = os.path.join(ui, "floor_window")
        self.make_project = os.path.join(ui, "make_ui_project")
        self.kelvaro = os.path.join(self.build, "Kelvaro")

    def missing(self):
        return [p for p in (self.probe, self.floor, self.make_project, self.kelvaro) if not os.access(p, os.X_OK)]


class XSession:
    """An Xvfb of our own with a fresh home and XDG folders, removed on exit."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kv-bench-ui.", dir=os.environ.get("TMPDIR") or None)
        self.xvfb = None
        self.env = None
        self.helpers = {}

    def start(self):
        """Starts the server; RuntimeError when it cannot."""
        if not shutil.which("Xvfb"):
            self.close()
            raise RuntimeError("Xvfb is not installed (scripts/install-deps installs it)")
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.root, "xvfb.log"), "wb")
        # -br: a black root, so that nothing but a window shows the colour.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-dpi", "96", "-nolisten", "tcp",
             "-noreset", "-br"],
            pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        display = b""
        deadline = time.monotonic() + 20
        while not display.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 64)
                if not chunk:
                    break
                display += chunk
        os.close(read_end)
        if not display.strip():
            self.close()
            raise RuntimeError("the X server did not start")
        env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            env.pop(name, None)
        folders = {}
        for name in ("home", "config", "data", "state", "cache", "runtime"):
            folders[name] = os.path.join(self.root, name)
            os.makedirs(folders[name], mode=0o700)
        env.update({
            "DISPLAY": ":" + display.decode().strip(),
            "HOME": folders["home"],
            "XDG_CONFIG_HOME": folders["config"],
            "XDG_DATA_HOME": folders["data"],
            "XDG_STATE_HOME": folders["state"],
            "XDG_CACHE_HOME": folders["cache"],
            "XDG_RUNTIME_DIR": folders["runtime"],
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GSETTINGS_BACKEND": "memory",
            "KELVARO_DPI": "96",
            # A sanitizer build measures slower, but is not to fail at exit
            # over the toolkit's allocations kept until then.
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        self.env = env
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def start_helper(self, name, argv, wait=1.5):
        """A program of the desktop on this server (a tray host, a window
        manager), given a moment to take its place; RuntimeError when it is
        not installed or ends at once."""
        if not shutil.which(argv[0]):
            raise RuntimeError(f"{argv[0]} is not installed")
        log = open(os.path.join(self.root, name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=self.env, stdout=log, stderr=log)
        time.sleep(wait)
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended at once (exit status {proc.returncode})")
        self.helpers[name] = proc

    def stop_helper(self, name):
        proc = self.helpers.pop(name, None)
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def close(self):
        for name in list(self.helpers):
            self.stop_helper(name)
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def xvfb_ticks(self):
        return process_ticks(self.xvfb.pid)


def process_ticks(pid):
    """utime + stime of a process in clock ticks (all its threads)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return 0
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def make_project(tools, session, backups=20, engine_on=False):
    """Writes the benchmark project with its source and target folders; returns its path.

    engine_on: automatic backup is stored as on, so the program turns the engine on as it starts."""
    project = session.path("Benchmark.xkvlprj")
    data = session.path("folders")
    os.makedirs(data)
    done = subprocess.run([tools.make_project, project, data, str(backups)] + (["--engine-on"] if engine_on else []),
                          env=session.env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError("the project could not be written: " + done.stdout.strip())
    return project, data


class Probe:
    """One run of a program under first_paint; the figures as a dict."""

    def __init__(self, tools, session, command, log_name, timeout=30, settle=0, hold=0, shot=None, hide=None,
                 quiet=0):
        self.values = {}
        self.threads = []
        self.log = session.path(log_name)
        args = [tools.probe, "--colour", HEADER_COLOUR, "--tolerance", str(TOLERANCE), "--pixels", str(PIXELS),
                "--timeout", str(timeout), "--log", self.log]
        if hold:
            args += ["--settle", str(settle), "--hold", str(hold)]
            if hide:
                args += ["--hide", hide]
            if quiet:
                args += ["--quiet", str(quiet)]
        proc = subprocess.Popen(args + ["--"] + command, env=session.env, stdout=subprocess.PIPE, text=True)
        xvfb_begin = None
        for line in proc.stdout:
            line = line.rstrip("\n")
            key, _, value = line.partition(" ")
            # The X server's share is read at the same moments as the program's.
            if key == "idle_begin":
                # What the screen showed at rest, to be looked at; taken
                # before the X server's share is read, so that it is not counted.
                if shot:
                    subprocess.run(["import", "-window", "root", shot], env=session.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                xvfb_begin = (session.xvfb_ticks(), time.monotonic())
            elif key == "idle_end" and xvfb_begin:
                ticks, at = xvfb_begin
                seconds = time.monotonic() - at
                self.values["xvfb_cpu_percent"] = (session.xvfb_ticks() - ticks) / CLOCK_TICKS / seconds * 100
            elif key == "thread":
                self.threads.append(value)
            elif key:
                self.values[key] = value
        self.returncode = proc.wait()

    def seen(self):
        return "first_paint_ms" in self.values

    def number(self, key):
        return float(self.values[key].split()[0])

    def log_text(self, lines=8):
        try:
            with open(self.log, errors="replace") as f:
                return "".join(f.readlines()[:lines]).strip()
        except OSError:
            return ""

    def failure(self):
        """Why the window was not seen, in words."""
        text = self.values.get("not_seen", "the probe failed (exit status %d)" % self.returncode)
        end = self.values.get("child_exit")
        if end:
            text += f"; the program's end: {end}"
        out = self.log_text()
        if out:
            text += "; it said: " + " | ".join(out.splitlines())
        return text


def check_program(bench, tools, session, project):
    """One untimed run of Kelvaro: skips the benchmark cleanly when it shows no window.

    It also warms the page cache and leaves the settings of a first run behind,
    as a user's second start would find them. Returns the window's size.
    """
    # Kept open a while after the first paint, so that the timers of a first
    # run (the first-run tour among them) have fired before it ends.
    probe = Probe(tools, session, [tools.kelvaro, project], "kelvaro-check.log", timeout=20, settle=2, hold=0.5)
    if not probe.seen():
        skip(bench, "Kelvaro shows no window yet: " + probe.failure())
    return probe.values.get("window", DEFAULT_WINDOW).split()[0]


def copied_targets(data):
    """How many of the backups' target folders hold anything, of how many."""
    targets = [os.path.join(data, d) for d in os.listdir(data) if d.startswith("ziel")]
    return sum(1 for t in targets if os.listdir(t)), len(targets)


def spread(values):
    v = sorted(values)
    n = len(v)
    median = v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
    return median, v[0], v[-1]


def ratio_line(bench, scenario, metric, value, paired):
    """The ratio of the medians, with the spread of the per-run ratios."""
    _, low, high = spread(paired)
    crosses = " crosses 1.0" if low < 1.0 < high else ""
    say(f"ratio {bench}/{scenario} {metric} {value:.2f} spread {low:.2f}-{high:.2f}{crosses}")
