@echo -off
# The emulated-TX410 run: the driver and the emulated controller load from the disk.
echo TAV410-SHELL: start
fs0:
load Tav410Emulator.efi
load Tav410Dxe.efi
connect -r
echo TAV410-SHELL: drivers
drivers
echo TAV410-SHELL: devices
devices
Tav410Probe.efi
Tav410Probe.efi bench
echo TAV410-SHELL: done
reset -s
