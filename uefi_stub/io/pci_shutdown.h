// Stopping PCI DMA before the stub leaves the firmware ("efi=disable_early_pci_dma").
#pragma once

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

// Disconnects the firmware's drivers from every PCI device off bus 0 except VGA-compatible
// display controllers, then clears Bus Master Enable on every PCI-to-PCI bridge. Problems
// are reported on the console only.
void pci_bus_master_shutdown();

#pragma GCC visibility pop
