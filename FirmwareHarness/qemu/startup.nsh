@echo -off
# Runs from the first FAT file system once the shell's countdown ends.
echo TAV410-SHELL: start
fs0:
load Tav410Emulator.efi
load Tav410Dxe.efi
connect -r
echo TAV410-SHELL: drivers
drivers
echo TAV410-SHELL: devices
devices
echo TAV410-SHELL: dh GraphicsOutput
dh -d -p GraphicsOutput
Tav410Probe.efi
Tav410Probe.efi cycle 20
echo TAV410-SHELL: drivers after cycling
drivers
echo TAV410-SHELL: done
reset -s
