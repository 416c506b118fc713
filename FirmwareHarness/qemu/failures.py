"""How a run fails: the exceptions the machine, its QMP client and the checks raise, which the
harness turns into its messages and exit statuses."""


class Failure(Exception):
    pass


class QemuFailed(Failure):
    """QEMU exited with an error of its own: the message is what it printed."""


class MachineGone(Failure):
    """A socket of the machine (QMP, the serial console) closed under the run: QEMU is ending."""


class Stopped(Failure):
    """The run was stopped before its end: the harness was signalled, or QEMU was stopped from
    outside. Nothing was checked."""


class BadInput(Failure):
    """What the run was given cannot work (a firmware file that is not a flash image of the
    machine, a ROM without an image for its processor): refused before anything starts."""
