@echo -off
# The chip that stops answering: the driver from the card's ROM, and the probe's rounds of timed
# mode sets; before each round the run sets the chip's faults through QMP and presses a key.
echo TAV410-SHELL: start
fs0:
Tav410Probe.efi deadchip 5
echo TAV410-SHELL: done
reset -s
