"""A machine's QMP socket: one command at a time, events skipped."""

import json
import socket
import time

from failures import Failure, MachineGone


class Qmp:
    def __init__(self, path, qemu=None, wait=10.0):
        """qemu: the process, if the wait is to end when it does."""
        deadline = time.monotonic() + wait
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(path))
                break
            except OSError:
                self.sock.close()
                if qemu is not None and qemu.poll() is not None:
                    raise Failure("QEMU ended before it opened its QMP socket")
                if time.monotonic() > deadline:
                    raise Failure(f"no QMP socket at {path}")
                time.sleep(0.1)
        self.file = self.sock.makefile("rwb")
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self):
        while True:
            try:
                line = self.file.readline()
            except OSError as error:
                raise MachineGone(f"QMP: {error}")
            if not line:
                raise MachineGone("QMP closed")
            reply = json.loads(line)
            if "event" not in reply:
                return reply

    def command(self, name, /, **arguments):
        try:
            self.file.write(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
            self.file.flush()
        except OSError as error:
            raise MachineGone(f"QMP {name}: {error}")
        reply = self.read()
        if "error" in reply:
            raise Failure(f"QMP {name}: {reply['error']}")
        return reply["return"]

    def close(self):
        self.sock.close()
