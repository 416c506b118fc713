@echo -off
# The TX410 beside another display: the driver comes from the card's own ROM. The probe
# reports what became of the card and which screens the firmware's console uses; the run
# photographs both screens while the shell waits for the key the run presses after them, then
# the probe times Blt on the two GOPs.
echo TAV410-SHELL: start
fs0:
echo TAV410-SHELL: drivers
drivers
echo TAV410-SHELL: devices
devices
Tav410Probe.efi adapters
cls
echo TAV410-SHELL: the firmware's console beside another display
ver
echo TAV410-SHELL: screendump
pause -q
Tav410Probe.efi bench
echo TAV410-SHELL: done
reset -s
