@echo -off
# The shell for a person at the terminal: the driver from the card's ROM, Tav410Probe.efi on
# fs0:, and the prompt.
fs0:
echo TAV410-SHELL: ready, the driver from the ROM of the TX410 card is loaded
echo Try drivers, devices, dh or Tav410Probe.efi. The command reset powers the machine off.
