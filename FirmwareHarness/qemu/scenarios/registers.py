"""The TX410 device alone, driven through QEMU's qtest: at a display update (a QMP screendump
makes one) one guest-error line per disagreement of the HDMI sink and the scan-out, none for
what changed and changed back between two updates; and the most extreme register values leave
a picture of at most 4096 x 4096 and QEMU running."""

from checks import device_errors
from machine import Failure, Machine, bios_options, log_file, project_qemu, qmp_options
from png import png_size

# No firmware runs: the device alone through qtest.
RUNS_WITHOUT_SHELL = True

SLOT = 0x1
BAR0, BAR1 = 0xC0000000, 0xC2000000


def run(args, images, out):
    constants = images.constants
    # The chip's registers by the names of its register map (Hardware/Tx410), which the device
    # model shares.
    register = constants.registers
    hdmi = constants.hdmi_registers
    running_32bpp = constants.running_32bpp_control
    qemu = project_qemu(args)
    log = out / "qemu.log"
    log.unlink(missing_ok=True)
    cmd = [qemu, *bios_options(args.profile), "-machine", args.profile.machine,
           "-accel", "qtest", "-qtest", "stdio", "-qtest-log", "/dev/null", "-display", "none", "-nodefaults",
           "-device", f"tx410,addr={SLOT:#x}", "-d", "guest_errors", "-D", log_file(log),
           *qmp_options(out)]
    with Machine(out, images).qtest(cmd) as machine:
        machine.config_write(SLOT, 0x10, BAR0)
        machine.config_write(SLOT, 0x14, BAR1)
        machine.config_write(SLOT, 0x04, 0x2)  # memory decode on

        def write(name, value):
            machine.send(f"writel {BAR1 + register[name]:#x} {value:#x}")

        def sink(htotal, hactive, vtotal, vactive):
            for name, byte in (("HTOTAL_LOW", htotal & 0xFF), ("HTOTAL_HIGH", htotal >> 8),
                               ("HBLANK_LOW", (htotal - hactive) & 0xFF), ("HBLANK_HIGH", (htotal - hactive) >> 8),
                               ("VTOTAL_LOW", vtotal & 0xFF), ("VTOTAL_HIGH", vtotal >> 8),
                               ("VBLANK", vtotal - vactive)):
                write("HDMI_PORT", 0x10000 | byte << 8 | hdmi[name])
                write("HDMI_PORT", byte << 8 | hdmi[name])

        def updated():
            """The guest-error lines after a display update."""
            picture = out / "update.png"
            picture.unlink(missing_ok=True)
            machine.screendump(picture)
            return device_errors(out)

        # 800 x 600 on the channel, 640 x 480 on the sink.
        sink(800, 640, 525, 480)
        for name, value in (("PLL_CONTROL", 0x0EF55554), ("DC0_HTOTAL", 0x041F031F), ("DC0_VTOTAL", 0x02730257),
                            ("DC0_STRIDE", 0x0C800C80), ("ENABLE_CONTROL", 0x2), ("DC0_CONTROL", running_32bpp)):
            write(name, value)
        if device_errors(out):
            raise Failure(f"a line before any display update: {device_errors(out)}")
        logged = updated()
        if len(logged) != 1 or "640x480" not in logged[0] or "800x600" not in logged[0]:
            raise Failure(f"one line naming both modes expected, the log has: {logged}")
        print(f"ok: one guest-error line for the disagreement at the display update: {logged[0]}")
        # The same modes at the next updates, the pitch changed (not part of either mode).
        write("DC0_STRIDE", 0x0C800C90)
        if len(updated()) != 1 or len(updated()) != 1:
            raise Failure(f"the same disagreement logged again: {device_errors(out)[1:]}")
        print("ok: no second line while the modes stay as last shown")
        # As a mode set does it: channel off, the sink reprogrammed, channel on.
        write("DC0_CONTROL", 0xCF004006)
        sink(1056, 800, 628, 600)
        write("DC0_CONTROL", running_32bpp)
        if len(updated()) != 1:
            raise Failure(f"a line although the sink now receives the scanned-out mode: {device_errors(out)[1:]}")
        print("ok: no line once the sink receives the scanned-out mode")
        # The sink reprogrammed under the running channel and back between two updates: the
        # monitor never showed the other mode, and nothing is logged.
        sink(800, 640, 525, 480)
        sink(1056, 800, 628, 600)
        if len(updated()) != 1:
            raise Failure(f"a line for a mode no display update saw: {device_errors(out)[1:]}")
        print("ok: no line for a disagreement undone before the display update")
        # The largest picture in every pixel format with the largest pitch, whose lines reach
        # past BAR 0, then every bit set (the channel blanked: black, the size kept).
        for control in (0x2F000100, 0x2F000101, 0x2F000102, 0x2F000103, 0xFFFFFFFF):
            for name, value in (("DC0_STRIDE", 0x3FFF3FFF), ("DC0_HTOTAL", 0xFFFFFFFF), ("DC0_VTOTAL", 0xFFFFFFFF),
                                ("DC0_CONTROL", control)):
                write(name, value)
            picture = out / "extreme.png"
            picture.unlink(missing_ok=True)
            machine.screendump(picture)
            if png_size(picture) != (4096, 4096):
                raise Failure(f"DC0_CONTROL {control:#x}: a picture of {png_size(picture)}, not 4096 x 4096")
        machine.send("readl %#x" % (BAR1 + register["DC0_CONTROL"]))
        print("ok: the largest pictures in every format, pitches past BAR 0: QEMU runs on")
