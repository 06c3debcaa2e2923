#pragma once
// The board's GPIO lines through the kernel's sysfs interface: export, the
// direction and the value of one line under "/sys/class/gpio" (behind the
// system root). The start-up drives the OEM board's reset (line 7, low then
// high) and power (line 14, high = on) lines; the firmware upload resets the
// board the same way.
//
// Plain functions without shared state: any thread may call them, each call
// builds its own names and paths. They return 0 (or what was read) and a
// negative value when a file can't be opened, after a perror line naming the
// file. A line number n is bank * 32 + index.

#include <string>

// Selects the sysfs naming of GPIO lines: non-zero (the board's kernel)
// names line n "pio" + bank letter + index (pioA7, pioB13), 0 names it
// "gpio" + n (gpio7). Starts at 1 and is never changed.
extern int KernelFlag;

// Writes the decimal line number to ".../export" / ".../unexport".
int gpio_export(unsigned int gpio);
int gpio_unexport(unsigned int gpio);

// The line's directory name under "/sys/class/gpio" (at most 15 characters).
std::string GetIOName(unsigned int gpio, int naming);

// Writes "out" (output non-zero) or "in" to the line's direction file.
int gpio_set_dir(unsigned int gpio, unsigned int out_flag, int naming);
// Writes "1" (value non-zero) or "0" to the line's value file.
int gpio_set_value(unsigned int gpio, unsigned int value, int naming);
// Reads one character of the value file: '1' stores 1, '0' stores 0,
// anything else leaves *value as it was.
int gpio_get_value(unsigned int gpio, unsigned int* value, int naming);

// Exports the line, waits 1 s for the kernel to create its files, then makes
// it an output; the direction's result (an export that fails is not fatal:
// the line may be exported already).
int Tesrik_GPIO_Init(unsigned int gpio, int naming);
int Tesrik_SetGPIO_Low(unsigned int gpio, int naming);
int Tesrik_SetGPIO_High(unsigned int gpio, int naming);
