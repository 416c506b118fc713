@echo -off
# The run on the TX410 PCI device: the driver comes from the card's own ROM; the disk holds
# only the probe. The shell waits for a key while the run takes a screendump; the run presses
# it once the picture is taken.
echo TAV410-SHELL: start
fs0:
echo TAV410-SHELL: drivers
drivers
echo TAV410-SHELL: dh GraphicsOutput
dh -d -p GraphicsOutput
Tav410Probe.efi
Tav410Probe.efi cycle 20
cls
echo TAV410-SHELL: the shell on the TX410 after the probe and 20 reconnects
ver
echo TAV410-SHELL: screendump
pause -q
echo TAV410-SHELL: done
reset -s
