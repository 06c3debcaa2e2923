#pragma once
// CPU and memory load of the board, read from the kernel's proc files
// ("/proc/loadavg", "/proc/meminfo", through the system root). The front
// panel's status message shows the CPU figure. Plain functions, any thread.

// The one-minute load average; printed as "cpu %.2f%%". 0, and nothing
// printed, when the file cannot be read or holds no number.
double GetCpuload();

// Percentage of memory in use, (1 - MemAvailable / MemTotal) x 100, printed
// as "mem %.2f%%" and returned cut (not rounded) to two decimals. 0 when the
// file cannot be read or its figures are missing.
double GetMemload();
