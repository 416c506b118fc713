@echo -off
# The option-ROM run: the driver comes from a PCI device's ROM, not from the disk.
echo TAV410-SHELL: start
fs0:
echo TAV410-SHELL: drivers
drivers
load Tav410Emulator.efi
connect -r
echo TAV410-SHELL: devices
devices
echo TAV410-SHELL: done
reset -s
