#pragma once
// The OEM board's reset pulse, given once by the start of the older code
// base before it talks to the board. Runs on the calling thread and pauses
// through the pause seam (VandraBridge_Pause.h), so a test sees the pulse's
// GPIO files change without waiting.

// Pulse on the OEM board's reset line (GPIO 7): output, low, 2 s, high.
void Vandra_Bridge_Reboot_QBoard();
