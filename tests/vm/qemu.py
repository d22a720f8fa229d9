"""A virtual kiosk PC under QEMU: its power, its screen (QMP screendump), its touch screen (QMP
input-send-event on a USB tablet) and commands run inside it (the QEMU guest agent). Every wait is
bounded; a bound that runs out raises Timeout with what was awaited."""

import base64
import json
import os
import random
import socket
import subprocess
import time


class Timeout(Exception):
    pass


def wait_until(what, seconds, poll, step=1.0):
    """poll() until it returns something true, for at most `seconds`; returns that value."""
    end = time.monotonic() + seconds
    while True:
        value = poll()
        if value:
            return value
        if time.monotonic() >= end:
            raise Timeout(f"{what}: not within {seconds:.0f} s")
        time.sleep(step)


class Image:
    """An RGB picture as QEMU's screendump writes it (binary PPM)."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def read_ppm(data):
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos : pos + 1].isspace():
                pos += 1
            if data[pos : pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end : end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, data[pos + 1 : pos + 1 + 3 * width * height])

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i : i + 3])

    def save_png(self, path):
        subprocess.run(["convert", "ppm:-", path], input=self.ppm(), check=True)

    def ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.pixels

    def box_of(self, colour, tolerance=12, step=2):
        """The bounding box (left, top, right, bottom) of the pixels near `colour`, or None."""
        left = top = None
        right = bottom = -1
        for y in range(0, self.height, step):
            row = self.pixels[3 * y * self.width : 3 * (y + 1) * self.width]
            for x in range(0, self.width, step):
                r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
                if abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance:
                    left = x if left is None or x < left else left
                    top = y if top is None else top
                    right, bottom = max(right, x), y
        return None if left is None else (left, top, right, bottom)


def fitted_rect(width, height, design=(1280, 800)):
    """Where the kiosk puts a picture designed at 1280 x 800 on a screen: the smaller scale, centred."""
    scale = min(width / design[0], height / design[1])
    w, h = round(design[0] * scale), round(design[1] * scale)
    return ((width - w) // 2, (height - h) // 2, w, h)


def difference_from_picture(shown, picture_file):
    """Mean difference (0..255) between the screen and the picture scaled and centred on it, and the
    share of pixels that differ clearly."""
    x0, y0, w, h = fitted_rect(shown.width, shown.height)
    out = subprocess.run(["convert", picture_file, "-resize", f"{w}x{h}!", "-depth", "8", "ppm:-"],
                         capture_output=True, check=True).stdout
    expected = Image.read_ppm(out)
    total = far = count = 0
    for y in range(0, h, 2):
        for x in range(0, w, 2):
            a, b = shown.pixel(x0 + x, y0 + y), expected.pixel(x, y)
            d = max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2]))
            total += d
            far += d > 48
            count += 1
    return total / count, far / count


class Machine:
    def __init__(self, folder, kernel, initrd, disk, accel="tcg", memory=2048, cpus=2):
        self.folder = folder
        self.kernel, self.initrd, self.disk = kernel, initrd, disk
        self.accel, self.memory, self.cpus = accel, memory, cpus
        self.process = None
        self.qmp_sock = None
        self.agent_sock = None
        self.powered_on = None
        self.boots = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        self.boots += 1
        for name in ("qmp.sock", "qga.sock"):
            if os.path.exists(self.path(name)):
                os.unlink(self.path(name))
        cpu = "host" if self.accel == "kvm" else "max"
        command = [
            "qemu-system-x86_64", "-machine", f"pc,accel={self.accel}", "-cpu", cpu,
            "-m", str(self.memory), "-smp", str(self.cpus),
            "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "root=/dev/vda rw console=ttyS0 quiet",
            "-drive", f"file={self.disk},if=virtio,format=qcow2",
            "-vga", "std", "-usb", "-device", "usb-tablet,id=tablet",
            "-nic", "none", "-display", "none",
            "-qmp", f"unix:{self.path('qmp.sock')},server=on,wait=off",
            "-chardev", f"socket,path={self.path('qga.sock')},server=on,wait=off,id=qga0",
            "-device", "virtio-serial", "-device", "virtserialport,chardev=qga0,name=org.qemu.guest_agent.0",
            "-serial", f"file:{self.path('serial-%d.log' % self.boots)}",
        ]
        self.log = open(self.path("qemu.log"), "ab")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        self.powered_on = time.monotonic()
        wait_until("QEMU's QMP socket", 30, lambda: os.path.exists(self.path("qmp.sock")) or self.process.poll() is not None, 0.1)
        if self.process.poll() is not None:
            raise RuntimeError(f"QEMU ended at once: {open(self.path('qemu.log'), errors='replace').read()[-2000:]}")
        self.qmp_sock = socket.socket(socket.AF_UNIX)
        self.qmp_sock.settimeout(30)
        self.qmp_sock.connect(self.path("qmp.sock"))
        self.qmp_file = self.qmp_sock.makefile("rwb")
        json.loads(self.qmp_file.readline())  # greeting
        self.qmp("qmp_capabilities")

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self, seconds=120):
        """Asks the guest to power off, then waits; pulls the plug if it does not."""
        if not self.running():
            return
        try:
            self.qmp("system_powerdown")
            self.process.wait(seconds)
        except Exception:
            self.kill()
        self._close()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        self._close()

    def _close(self):
        for s in (self.qmp_sock, self.agent_sock):
            if s is not None:
                s.close()
        self.qmp_sock = self.agent_sock = None

    # --- QMP ---
    def qmp(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.qmp_file.write(json.dumps(message).encode() + b"\n")
        self.qmp_file.flush()
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise RuntimeError("QMP closed")
            reply = json.loads(line)
            if "event" in reply:
                continue
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")
            return reply.get("return")

    def screen(self):
        target = self.path("screen.ppm")
        self.qmp("screendump", filename=target)
        with open(target, "rb") as f:
            return Image.read_ppm(f.read())

    def tap(self, x, y, screen):
        """A finger's tap at screen pixel (x, y), through the USB tablet (absolute 0..32767)."""
        ax = round(x * 32767 / max(1, screen.width - 1))
        ay = round(y * 32767 / max(1, screen.height - 1))
        move = [{"type": "abs", "data": {"axis": "x", "value": ax}},
                {"type": "abs", "data": {"axis": "y", "value": ay}}]
        self.qmp("input-send-event", events=move)
        time.sleep(0.1)
        self.qmp("input-send-event", events=[{"type": "btn", "data": {"down": True, "button": "left"}}])
        time.sleep(0.1)
        self.qmp("input-send-event", events=[{"type": "btn", "data": {"down": False, "button": "left"}}])

    # --- guest agent ---
    def _agent_connect(self):
        if self.agent_sock is not None:
            self.agent_sock.close()
        self.agent_sock = socket.socket(socket.AF_UNIX)
        self.agent_sock.connect(self.path("qga.sock"))
        self.agent_buffer = b""

    def _agent_read_reply(self, seconds):
        self.agent_sock.settimeout(seconds)
        while b"\n" not in self.agent_buffer:
            chunk = self.agent_sock.recv(65536)
            if not chunk:
                raise RuntimeError("guest agent socket closed")
            self.agent_buffer += chunk
        line, self.agent_buffer = self.agent_buffer.split(b"\n", 1)
        return json.loads(line.lstrip(b"\xff"))

    def agent_sync(self, seconds=5):
        """True once the agent inside the guest answers (it is not there before the guest's boot)."""
        try:
            self._agent_connect()
            token = random.randrange(1, 2**31)
            self.agent_sock.sendall(b"\xff" + json.dumps({"execute": "guest-sync-delimited", "arguments": {"id": token}}).encode() + b"\n")
            end = time.monotonic() + seconds
            self.agent_sock.settimeout(seconds)
            while time.monotonic() < end:
                chunk = self.agent_sock.recv(65536)
                if not chunk:
                    return False
                self.agent_buffer += chunk
                if b"\xff" in self.agent_buffer:
                    self.agent_buffer = self.agent_buffer[self.agent_buffer.rindex(b"\xff") + 1 :]
                    while b"\n" in self.agent_buffer:
                        line, self.agent_buffer = self.agent_buffer.split(b"\n", 1)
                        if json.loads(line).get("return") == token:
                            return True
            return False
        except (OSError, ValueError):
            return False

    def wait_agent(self, seconds):
        wait_until("the guest agent (the machine's boot)", seconds, lambda: self.agent_sync(5) or self._check_alive(), 1)

    def _check_alive(self):
        if not self.running():
            raise RuntimeError("QEMU ended")
        return False

    def agent(self, command, seconds=30, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.agent_sock.sendall(json.dumps(message).encode() + b"\n")
        if command in ("guest-shutdown",):
            return None
        reply = self._agent_read_reply(seconds)
        if "error" in reply:
            raise RuntimeError(f"guest agent {command}: {reply['error']}")
        return reply.get("return")

    def run(self, script, seconds=60, check=True):
        """Runs a shell script as root inside the guest; returns (status, stdout, stderr)."""
        pid = self.agent("guest-exec", path="/bin/sh", arg=["-c", script], **{"capture-output": True})["pid"]
        end = time.monotonic() + seconds
        while True:
            status = self.agent("guest-exec-status", pid=pid)
            if status.get("exited"):
                break
            if time.monotonic() >= end:
                raise Timeout(f"in the guest, not done within {seconds} s: {script}")
            time.sleep(0.3)
        out = base64.b64decode(status.get("out-data", "")).decode(errors="replace")
        err = base64.b64decode(status.get("err-data", "")).decode(errors="replace")
        code = status.get("exitcode", -1)
        if check and code != 0:
            raise RuntimeError(f"in the guest, status {code}: {script}\n{out}{err}")
        return code, out, err

    def write_file(self, path, data, mode=0o644):
        handle = self.agent("guest-file-open", path=path, mode="wb")
        for i in range(0, len(data), 48 * 1024):
            self.agent("guest-file-write", handle=handle, **{"buf-b64": base64.b64encode(data[i : i + 48 * 1024]).decode()})
        self.agent("guest-file-close", handle=handle)
        self.run(f"chmod {mode:o} '{path}'")

    def read_file(self, path):
        handle = self.agent("guest-file-open", path=path, mode="rb")
        data = b""
        while True:
            part = self.agent("guest-file-read", handle=handle, count=48 * 1024)
            data += base64.b64decode(part.get("buf-b64", ""))
            if part.get("eof") or not part.get("count"):
                break
        self.agent("guest-file-close", handle=handle)
        return data
