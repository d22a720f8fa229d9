#!/usr/bin/env python3
"""The kiosk PC, booted for real: a Debian 12 virtual machine (real systemd, logind, Xorg on QEMU's
standard VGA, a USB tablet for the touch screen, no network) with the package installed as a shop
installs it, a CUPS queue on the package's 80 mm model whose backend only keeps the jobs, and the kiosk
unit enabled. The test looks at the machine's own screen, taps on it and reads its files and journal.

    vm_test.py BUILD_DIR SOURCE_DIR

Needs root, qemu-system-x86_64, qemu-img, debootstrap, cpack and ImageMagick's convert; otherwise it
says what is missing and is skipped (status 77), except that a missing command fails it under
TURNERO_REQUIRE_SERVICES=1 (scripts/run-tests installs them). The disk image's base (Debian and the package's
dependencies, before turnero) is kept in TURNERO_VM_CACHE (/var/cache/turnero-vm) between runs; a
new machine builds it from the Debian mirror. Screenshots and logs stay in BUILD_DIR/vm.
TURNERO_VM_ACCEL=kvm tries KVM (software emulation, TCG, is the default: it boots everywhere);
TURNERO_VM_IDLE sets the seconds the kiosk is left alone to show it never blanks (180)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# No bytecode beside the sources: the checkout stays as it was cloned.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu import Image, Machine, Timeout, difference_from_picture, fitted_rect, wait_until  # noqa: E402

SKIP = 77
build_dir, source_dir = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(build_dir, "vm")
survey_picture = os.path.join(source_dir, "assets", "form3.jpg")
red_heading = (0xB0, 0x00, 0x00)
blue_ok = (0x1F, 0x5F, 0x9F)
# The Radio answer and the small logo that closes the kiosk, in the survey's 1280 x 800 design pixels.
radio = (640, 544)
exit_logo = (640, 728)
failures = []
began = time.monotonic()


def say(text):
    print(f"vm [{time.monotonic() - began:5.0f} s] {text}", flush=True)


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", flush=True)
    return condition


def skip(why):
    print(f"vm: SKIPPED: {why}", flush=True)
    sys.exit(SKIP)


missing = [c for c in ("qemu-system-x86_64", "qemu-img", "debootstrap", "cpack", "convert", "mkfs.ext4") if not shutil.which(c)]
if os.geteuid() != 0:
    skip("needs root (debootstrap and chroot build the virtual PC's disk)")
if missing:
    why = "missing commands: " + ", ".join(missing) + " (scripts/install-deps test installs them)"
    if os.environ.get("TURNERO_REQUIRE_SERVICES") == "1":
        print(f"FAIL: {why}", flush=True)
        sys.exit(1)
    skip(why)

os.makedirs(out, exist_ok=True)
for name in os.listdir(out):
    os.unlink(os.path.join(out, name))
work = tempfile.mkdtemp(prefix="turnero-vm.", dir="/var/tmp")
machine = None


def design_to_screen(point, screen):
    x0, y0, w, h = fitted_rect(screen.width, screen.height)
    return x0 + round(point[0] * w / 1280), y0 + round(point[1] * h / 800)


def shows_survey(screen):
    mean, far = difference_from_picture(screen, survey_picture)
    return mean < 8 and far < 0.02


def shows_failure(screen):
    return screen.box_of(red_heading) is not None and screen.box_of(blue_ok) is not None


def wait_survey(what, seconds):
    """Waits for the survey on the machine's screen; returns that screen."""
    def poll():
        s = machine.screen()
        return s if shows_survey(s) else None
    return wait_until(what, seconds, poll, 2)


def back_to_survey(seconds=120):
    """After a ticket the kiosk greets the customer; taps move it on until the survey is back."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s = machine.screen()
        if shows_survey(s):
            return s
        if not shows_failure(s):
            machine.tap(s.width // 2, s.height // 2, s)
        time.sleep(3)
    raise Timeout(f"the survey did not come back within {seconds} s")


def guest(script, seconds=60, check_status=True):
    return machine.run(script, seconds, check_status)[1]


def save(screen, name):
    path = os.path.join(out, name)
    screen.save_png(path)
    say(f"screenshot {path}")


def escpos_problem(data):
    """None if `data` is what a receipt printer takes from the filter: ESC @, raster bands (GS v 0),
    feeds (ESC J) and a cut (GS V) at the end, with real-time status queries (DLE EOT 1, 2, 4) that
    print nothing; else what is wrong."""
    i, bands, last, initialised = 0, 0, None, False
    while i < len(data):
        if data[i : i + 2] == b"\x10\x04" and i + 3 <= len(data) and data[i + 2] in (1, 2, 4) and last in (None, "cut"):
            i += 3
        elif data[i : i + 2] == b"\x1b@" and not initialised and bands == 0:
            i, initialised = i + 2, True
        elif data[i : i + 2] == b"\x1bJ" and i + 3 <= len(data):
            i, last = i + 3, "feed"
        elif data[i : i + 4] == b"\x1dv0\x00" and i + 8 <= len(data):
            per_line = data[i + 4] | data[i + 5] << 8
            lines = data[i + 6] | data[i + 7] << 8
            if per_line * 8 < 500 or per_line * 8 > 640 or lines == 0 or i + 8 + per_line * lines > len(data):
                return f"a band of {per_line * 8} x {lines} dots at byte {i} does not fit 80 mm paper"
            i, bands, last = i + 8 + per_line * lines, bands + 1, "band"
        elif data[i : i + 2] == b"\x1dV" and i + 3 <= len(data) and data[i + 2] in (0, 1):
            i, last = i + 3, "cut"
        else:
            return f"unknown byte 0x{data[i]:02x} at {i}"
    if not initialised:
        return "no ESC @ before the ticket"
    if bands == 0:
        return "no raster band"
    if last != "cut":
        return "does not end with a cut"
    return None


try:
    say("building the package with cpack")
    deb_dir = os.path.join(work, "deb")
    cpack = subprocess.run(["cpack", "-G", "DEB", "-B", deb_dir], cwd=build_dir, capture_output=True, text=True)
    if cpack.returncode != 0:
        raise RuntimeError("cpack: " + cpack.stdout[-2000:] + cpack.stderr[-2000:])
    deb = next(os.path.join(deb_dir, f) for f in os.listdir(deb_dir) if f.endswith("_amd64.deb"))

    say("the disk image's base (cached, or built from the Debian mirror)")
    cache = os.environ.get("TURNERO_VM_CACHE", "/var/cache/turnero-vm")
    made = subprocess.run(["bash", os.path.join(here, "make-base.sh"), deb, cache], capture_output=True, text=True, timeout=3600)
    sys.stdout.write(made.stderr)
    if made.returncode != 0:
        raise RuntimeError("the disk image could not be made")
    base = made.stdout.strip().splitlines()[-1]
    disk = os.path.join(work, "disk.qcow2")
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", os.path.join(base, "disk.raw"), disk], check=True)
    accel = os.environ.get("TURNERO_VM_ACCEL", "tcg")
    machine = Machine(work, os.path.join(base, "vmlinuz"), os.path.join(base, "initrd.img"), disk, accel)
    # Bounds for software emulation: twice what a 2-core machine busy with other builds took.
    slow = 1 if accel == "kvm" else 2

    # --- First boot: installed as a shop does it, with the printer's queue, then powered off. ---
    say(f"first boot ({accel}), to install the package")
    machine.start()
    machine.wait_agent(120 * slow)
    say("guest agent answers")
    machine.write_file("/root/" + os.path.basename(deb), open(deb, "rb").read())
    machine.write_file("/root/capture-backend", open(os.path.join(source_dir, "tests/services/capture-backend"), "rb").read(), 0o700)
    install = guest(f"""set -e
cd /root
DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./{os.path.basename(deb)} 2>&1
install -m 0700 /root/capture-backend /usr/lib/cups/backend/capture
mkdir -p /var/spool/captura
systemctl start cups
lpadmin -p tickets -E -v capture:/var/spool/captura -m lsb/usr/turnero/turnero-escpos-80mm.ppd 2>&1
lpadmin -d tickets
systemctl enable turnero 2>&1
dpkg-query -W -f='${{Status}}\\n' xserver-xorg-legacy 2>&1 || true
""", 300 * slow)
    with open(os.path.join(out, "install.log"), "w") as f:
        f.write(install)
    check("Setting up turnero" in install, "apt-get did not set up turnero: " + install[-1500:])
    legacy = "install ok installed" in install
    say(f"installed; xserver-xorg-legacy {'is' if legacy else 'is not'} installed")
    machine.agent("guest-shutdown", mode="powerdown")
    machine.process.wait(120 * slow)
    machine.kill()

    # --- Power on: the survey comes up by itself. ---
    say("power on")
    machine.start()
    survey = wait_survey("the survey after power-on", 300 * slow)
    came_up = time.monotonic() - machine.powered_on
    say(f"survey on screen {came_up:.0f} s after power-on ({survey.width}x{survey.height})")
    save(survey, "survey.png")
    machine.wait_agent(60 * slow)
    check(survey.width >= 800 and survey.height >= 480, f"screen of {survey.width}x{survey.height}")

    # --- One customer: the visit is logged and the ticket reaches the printer as ESC/POS. ---
    machine.tap(*design_to_screen(radio, survey), survey)
    jobs = wait_until("a print job in the capture queue", 120 * slow,
                      lambda: guest("ls /var/spool/captura").split(), 2)
    ticket = machine.read_file("/var/spool/captura/" + jobs[0])
    problem = escpos_problem(ticket)
    check(problem is None, f"the captured job ({len(ticket)} bytes) is not the filter's ESC/POS: {problem}")
    log = guest("cat /var/lib/turnero/datos.txt")
    check(log.count("\n") == 1 and ",Radio," in log, f"datos.txt after one answer: {log!r}")
    check(guest("cat /var/lib/turnero/numero.txt") == "1\r\n", "numero.txt after one answer")
    back_to_survey(120 * slow)

    # --- The queue stops: the failure screen in Spanish, and the operator's OK brings the survey back. ---
    guest("cupsdisable tickets")
    now = machine.screen()
    machine.tap(*design_to_screen(radio, now), now)
    failure = wait_until("the failure screen with the queue stopped", 120 * slow,
                         lambda: (lambda s: s if shows_failure(s) else None)(machine.screen()), 2)
    save(failure, "failure.png")
    guest("cupsenable tickets")
    left, top, right, bottom = failure.box_of(blue_ok)
    machine.tap((left + right) // 2, (top + bottom) // 2, failure)
    back_to_survey(120 * slow)
    say("failure screen and Aceptar done")

    # --- A crash and the hidden exit bring it back too. ---
    guest("pkill -KILL -x -u turnero turnero")
    wait_survey("the survey after a crash", 120 * slow)
    now = wait_survey("the survey", 10)
    for _ in range(3):
        machine.tap(*design_to_screen(exit_logo, now), now)
        try:
            wait_until("the hidden exit", 30 * slow, lambda: "se cerró con el logo" in guest("journalctl -q -t turnero -b"), 2)
            break
        except Timeout:
            now = machine.screen()
    wait_survey("the survey after the hidden exit", 120 * slow)

    # --- The operator's log: the README's command tells the day. ---
    readme = open(os.path.join(source_dir, "README.md"), encoding="utf-8").read()
    command = re.search(r"`(journalctl [^`]*)`", readme[readme.index("## Puesta en marcha en el local"):])
    check(command is not None, "the README gives the operator no journalctl command")
    story = guest(f"LANG=C.UTF-8 {command.group(1) if command else 'journalctl -t turnero'} --no-pager 2>&1", 60)
    with open(os.path.join(out, "journal.txt"), "w") as f:
        f.write(story)
    for line in ("inicia el kiosco", "Error 482: La impresora «tickets» está detenida", "aceptó el error 482",
                 "se cayó (señal 9)", "se cerró con el logo"):
        check(line in story, f"the operator's log ({command.group(1) if command else '?'}) lacks \"{line}\"")
    names = set(guest("journalctl -q -b -o verbose _TRANSPORT=stdout -g 'inicia el kiosco|aceptó el error' | "
                      "sed -n 's/^ *SYSLOG_IDENTIFIER=//p'").split())
    check(names == {"turnero"}, f"the kiosk's lines carry the names {names}, not only turnero")
    check(guest("journalctl -q -b -t xinit -t env | wc -l").strip() == "0", "lines under xinit's or env's name")
    check("QStandardPaths" not in story, "the kiosk complains about its runtime folder: " +
          "".join(l for l in story.splitlines(True) if "QStandardPaths" in l)[:500])

    # --- Left alone: the X server neither blanks nor powers the screen down; meanwhile, the sandbox. ---
    xset = guest("runuser -u turnero -- env DISPLAY=:0 XAUTHORITY=/run/turnero/Xauthority xset q 2>&1")
    check(re.search(r"timeout:\s+0\b", xset) is not None, "the screen saver is on: " + xset)
    check("DPMS is Disabled" in xset or "does not have the DPMS" in xset, "DPMS is on: " + xset)
    idle_from = time.monotonic()

    uid = guest("id -u turnero").strip()
    pid1 = {ns: guest(f"readlink /proc/1/ns/{ns}").strip() for ns in ("mnt", "uts")}
    for name in ("xinit", "Xorg", "turnero-sesion", "turnero"):
        pids = guest(f"pgrep -x {name} || true").split()
        if not check(len(pids) >= 1, f"no {name} process"):
            continue
        pid = pids[0]
        status = guest(f"cat /proc/{pid}/status")
        fields = dict(l.split(":", 1) for l in status.splitlines() if ":" in l)
        fields = {k: v.split() for k, v in fields.items()}
        check(set(fields["Uid"]) == {uid} and set(fields["Gid"]) == set(fields["Gid"][:1]), f"{name} runs as {fields['Uid']}, not only as turnero ({uid})")
        check(fields["NoNewPrivs"] == ["1"], f"{name}: NoNewPrivs is {fields['NoNewPrivs']}")
        check(fields["Seccomp"] == ["2"] and int(fields["Seccomp_filters"][0]) > 0, f"{name}: no seccomp filter")
        for cap in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"):
            check(int(fields[cap][0], 16) == 0, f"{name}: {cap} {fields[cap][0]}")
        for ns in ("mnt", "uts"):
            check(guest(f"readlink /proc/{pid}/ns/{ns}").strip() != pid1[ns], f"{name} shares the machine's {ns} namespace")
        mounts = {}
        for line in guest(f"cat /proc/{pid}/mountinfo").splitlines():
            parts = line.split()
            sep = parts.index("-")
            mounts[parts[4]] = (parts[5].split(","), parts[sep + 3].split(","), parts[sep + 1])
        check("ro" in mounts.get("/", ([],))[0], f"{name}: / is writable (ProtectSystem=strict)")
        check("rw" in mounts.get("/var/lib/turnero", ([],))[0], f"{name}: the data folder is not writable")
        for hidden in ("/home", "/root", "/run/user"):
            check(hidden in mounts, f"{name}: {hidden} is not hidden (ProtectHome)")
        check("/tmp" in mounts, f"{name}: no private /tmp")
        check("hidepid=invisible" in mounts.get("/proc", ([], []))[1], f"{name}: /proc shows every process")
        for ro in ("/proc/sys", "/sys/fs/cgroup"):
            check("ro" in mounts.get(ro, ([],))[0], f"{name}: {ro} is writable")
        cgroup = guest(f"cat /proc/{pid}/cgroup").strip()
        say(f"{name} ({pid}): uid {fields['Uid'][0]}, NoNewPrivs {fields['NoNewPrivs'][0]}, seccomp "
            f"{fields['Seccomp'][0]} with {fields['Seccomp_filters'][0]} filters, CapBnd {fields['CapBnd'][0]}, "
            f"/ {'ro' if 'ro' in mounts.get('/', ([],))[0] else 'rw'}, cgroup {cgroup.split('::')[-1]}")
        check(re.search(r"/session-[0-9]+\.scope$", cgroup) is not None, f"{name} is not in the login session's scope: {cgroup}")
        if name == "turnero":
            env = guest(f"tr '\\0' '\\n' </proc/{pid}/environ")
            check("XDG_RUNTIME_DIR=/run/turnero" in env.splitlines(), "the kiosk's XDG_RUNTIME_DIR is not /run/turnero")
    # The device nodes: as the kiosk's user, in the kiosk's cgroup, only the screen, input and its tty.
    scope = guest("cat /proc/$(pgrep -x turnero | head -1)/cgroup").strip().split("::", 1)[-1]
    # Nodes any user may open (mode 0666) but the kiosk has no use for, and nodes it needs.
    refused_tried = 0
    for node, allowed in (("/dev/fuse", False), ("/dev/net/tun", False), ("/dev/kvm", False),
                          ("/dev/tty1", True), ("/dev/dri/card0", True), ("/dev/null", True)):
        exists = guest(f"[ -c {node} ] && echo yes || true").strip() == "yes"
        if not exists:
            say(f"{node}: not in this machine")
            continue
        refused_tried += not allowed
        code, _, err = machine.run(f"echo $$ >/sys/fs/cgroup{scope}/cgroup.procs && exec setpriv --reuid={uid} "
                                   f"--regid={uid} --clear-groups -- sh -c 'exec 3<>{node}'", 30, False)
        check((code == 0) == allowed, f"the kiosk's user {'cannot' if allowed else 'can'} open {node} in the kiosk's cgroup: {err}")
        say(f"{node} in the kiosk's cgroup, as its user: {'opens' if code == 0 else 'refused: ' + err.strip()}")
    check(refused_tried > 0, "no device node to show the device limits on")

    # --- The owner's page runs as its own user, on this kiosk's log, which it reads through the group
    # turnero; its settings and its page are not the kiosk user's to read or change. ---
    guest("echo 'TURNERO_INFORME_ORIGEN=' >>/etc/turnero/informe.env")
    started = guest("systemctl start turnero-informe-html 2>&1; systemctl show -p Result -p User --value "
                    "turnero-informe-html", 120 * slow, check_status=False).split()
    # systemctl prints the two values in its own order; anything more is the start's complaint.
    check(sorted(started) == ["success", "turnero-informe"], f"turnero-informe-html.service: {started}")
    check(guest("stat -c %U:%G /var/lib/turnero-informe/informe.html", check_status=False).strip() ==
          "turnero-informe:turnero-informe", "the page is not turnero-informe's")
    check(guest("stat -c %a:%U:%G /etc/turnero/informe.env").strip() == "640:root:turnero-informe",
          "informe.env is not 0640 root:turnero-informe")
    check(guest("runuser -u turnero -- cat /etc/turnero/informe.env >/dev/null 2>&1 && echo leido || echo no",
                check_status=False).strip() == "no", "the kiosk user reads informe.env")

    idle = int(os.environ.get("TURNERO_VM_IDLE", "180"))
    rest = idle - (time.monotonic() - idle_from)
    if rest > 0:
        say(f"left alone for {idle} s")
        time.sleep(rest)
    check(shows_survey(machine.screen()), f"the screen changed after {idle} s without a touch")

    # --- A reboot comes back to the survey with nothing done by hand, also without Xorg's setuid
    # wrapper (xserver-xorg-legacy, which the recommends bring): the power-on above had it. ---
    if legacy:
        guest("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q xserver-xorg-legacy 2>&1", 300 * slow)
    say("reboot" + (" without xserver-xorg-legacy" if legacy else ""))
    machine.agent("guest-shutdown", mode="reboot")
    wait_until("the reboot to begin", 120 * slow, lambda: not shows_survey(machine.screen()), 2)
    rebooted = wait_survey("the survey after the reboot", 300 * slow)
    save(rebooted, "after-reboot.png")
    machine.wait_agent(60 * slow)
    check("install ok installed" not in guest("dpkg-query -W -f='${Status}' xserver-xorg-legacy 2>&1 || true"),
          "xserver-xorg-legacy is still installed")

    # --- Stopped by the operator: inactive, not failed, and the kiosk's session gone. ---
    guest("systemctl stop turnero", 120 * slow)
    state = guest("systemctl is-active turnero", check_status=False).strip()
    check(state == "inactive", f"after systemctl stop the unit is {state}")
    try:
        wait_until("the kiosk's processes to end after systemctl stop", 60 * slow,
                   lambda: guest("pgrep -u turnero -x 'Xorg|xinit|turnero|turnero-sesion' || true").strip() == "", 2)
    except Timeout as e:
        check(False, str(e))
    check(not shows_survey(machine.screen()), "the survey is still on the screen after systemctl stop")
except (Timeout, RuntimeError, OSError, subprocess.SubprocessError, StopIteration) as e:
    failures.append(f"{type(e).__name__}: {e}")
    print(f"FAIL: {e}", flush=True)
    if machine is not None and machine.running():
        try:
            machine.screen().save_png(os.path.join(out, "at-failure.png"))
            print(guest("journalctl -b --no-pager -n 80 2>&1", 30, False)[-6000:])
        except Exception as more:
            print(f"(no screen or journal: {more})")
finally:
    if machine is not None:
        machine.kill()
        for name in os.listdir(work):
            if name.endswith(".log"):
                shutil.copy(os.path.join(work, name), out)
    shutil.rmtree(work, ignore_errors=True)

say(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
