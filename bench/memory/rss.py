#!/usr/bin/python3
"""Resident memory of the kiosk per ticket: the real turnero on a private Xvfb, printing on a private
cupsd, taken through full customer cycles (answer, thanks and ticket, welcome, ticket request, back on the
survey). It prints VmRSS after the first cycles and after many more, and their ratio: a kiosk that keeps
something per ticket grows with every customer of the day. A benchmark: it measures and prints, it does
not pass or fail.

    bench/memory/rss.py [--kiosk build-tests/kiosk/turnero] [--cycles 200] [--early 10]

Needs xvfb, xdotool and cups (scripts/install-deps test), and root for the private cupsd's capture
backend. Nothing of the machine's own is used: display, printer queue and program folder are private and
removed at the end, also on failure or Ctrl-C.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CUPSD = os.path.join(ROOT, "tests", "services", "cupsd.sh")
ANSWERS = [(256, 272), (640, 288), (1016, 284), (252, 536), (640, 544), (1028, 544)]  # pixel centres
ELSEWHERE = (640, 400)  # Form1 and Form2 take a tap anywhere


class Failed(Exception):
    pass


def wait_until(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise Failed(f"timed out after {timeout} s waiting for {what}")


class Bench:
    def __init__(self, kiosk):
        self.kiosk_source = kiosk
        self.tmp = tempfile.mkdtemp(prefix="turnero-rss-")
        self.xvfb = None
        self.cups_dir = None
        self.kiosk = None
        self.env = dict(os.environ)
        for name in ("LPDEST", "PRINTER", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)

    # Services -----------------------------------------------------------------------------------------

    def start_display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise Failed("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_cupsd(self):
        self.cups_dir = os.path.join(self.tmp, "cups")
        subprocess.run(["sh", CUPSD, "start", self.cups_dir], check=True, timeout=60)
        with open(os.path.join(self.cups_dir, "env")) as env_file:
            for line in env_file:
                if line.startswith("export "):
                    name, _, value = line[len("export "):].strip().partition("=")
                    self.env[name] = value

    def stop(self):
        if self.kiosk and self.kiosk.poll() is None:
            self.kiosk.kill()
            self.kiosk.wait(10)
        if self.cups_dir:
            subprocess.run(["sh", CUPSD, "stop", self.cups_dir], timeout=60, check=False)
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # The kiosk ----------------------------------------------------------------------------------------

    def xdotool(self, *args):
        ran = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=10)
        return ran.stdout.strip() if ran.returncode == 0 else None

    def focused(self):
        return self.xdotool("getwindowfocus", "getwindowname")

    def click(self, point):
        self.xdotool("mousemove", str(point[0]), str(point[1]), "click", "1")

    def start_kiosk(self):
        folder = os.path.join(self.tmp, "kiosk")
        os.mkdir(folder)
        source = os.path.dirname(self.kiosk_source)
        for name in os.listdir(source):
            if name == "turnero" or name.endswith(".jpg"):
                shutil.copy2(os.path.join(source, name), folder)
        with open(os.path.join(folder, "numero.txt"), "wb") as counter:
            counter.write(b"0\r\n")
        self.kiosk = subprocess.Popen([os.path.join(folder, "turnero")], cwd=folder, env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.folder = folder
        wait_until("the survey screen", lambda: self.focused() == "turnero - Form3", 20)

    def screen(self, name, timeout=20):
        def ready():
            if self.kiosk.poll() is not None:
                raise Failed(f"turnero ended: {self.kiosk.stderr.read().decode(errors='replace')}")
            return self.focused() == "turnero - " + name
        wait_until(name, ready, timeout)

    def cycle(self, n):
        self.click(ANSWERS[n % len(ANSWERS)])
        self.screen("Form1")  # after the pause and the ticket
        self.click(ELSEWHERE)
        self.screen("Form2")
        self.click(ELSEWHERE)
        self.screen("Form3")

    def rss_kib(self):
        with open(f"/proc/{self.kiosk.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failed("no VmRSS")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kiosk", default=os.path.join(ROOT, "build-tests", "kiosk", "turnero"))
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--early", type=int, default=10)
    args = parser.parse_args()
    if not os.access(args.kiosk, os.X_OK):
        sys.exit(f"rss.py: no kiosk at {args.kiosk}; build it first (scripts/run-tests builds build-tests)")
    if args.early >= args.cycles:
        sys.exit("rss.py: --early must be below --cycles")

    bench = Bench(args.kiosk)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        bench.start_display()
        bench.start_cupsd()
        bench.start_kiosk()
        start_rss = bench.rss_kib()
        samples = {}
        began = time.monotonic()
        for n in range(1, args.cycles + 1):
            bench.cycle(n)
            if n == args.early or n % 50 == 0 or n == args.cycles:
                samples[n] = bench.rss_kib()
        took = time.monotonic() - began
        tickets = len([f for f in os.listdir(os.path.join(bench.cups_dir, "jobs")) if f.endswith(".pdf")])
        with open(os.path.join(bench.folder, "datos.txt"), "rb") as log:
            records = log.read().count(b"\r\n")
    except Failed as failure:
        sys.exit(f"rss.py: {failure}")
    finally:
        bench.stop()

    early, late = samples[args.early], samples[args.cycles]
    print(f"kiosk resident memory (VmRSS), {args.cycles} customer cycles in {took:.0f} s, "
          f"{records} records, {tickets} tickets printed")
    print(f"  at the survey, before any answer: {start_rss:8d} KiB")
    for n in sorted(samples):
        print(f"  after {n:4d} cycles:             {samples[n]:8d} KiB   {samples[n] / early:6.3f} x cycle {args.early}")
    print(f"  ratio after {args.cycles} / after {args.early}: {late / early:.3f}   "
          f"growth per ticket: {(late - early) / (args.cycles - args.early):+.1f} KiB")


if __name__ == "__main__":
    main()
