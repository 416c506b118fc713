@echo -off
# The traced mode sets: the card has no option ROM, and the driver is loaded from the disk
# without being connected, so nothing has touched the chip since reset when the probe starts it
# in the window the run traces.
echo TAV410-SHELL: start
fs0:
load -nc Tav410Dxe.efi
Tav410Probe.efi trace
echo TAV410-SHELL: done
reset -s
