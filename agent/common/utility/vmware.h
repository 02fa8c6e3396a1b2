// Virtual-machine probes.
#pragma once

// The machine's virtual-machine type code; 4 on this platform (7 would be an
// unsupported flavour).
int checkVMType();
// The virtual-machine prerequisite code; 5 on this platform.
int checkVMPrereq();
