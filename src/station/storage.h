#pragma once
// Storage of the station: formatting the internal SD card or the USB disk,
// the capacity and free space of a file system, whether a USB mass-storage
// device is attached, and the regular-file test. The station control loop
// serves the web side's format requests and keeps the USB disk's state and
// space in the monitor record with them; the configuration bridge reports the
// recording channels' space.
//
// Paths are the board's absolute paths; each function puts them behind the
// system root itself. Any thread may call them, except Get_SD_Info, whose
// record is shared (single-threaded use). Diagnostics go to the console.

#include <cstdint>

// Seconds StorageDeviceFormat waits after the formatter before it answers
// (the card settles before the control loop reboots). Tests shorten it.
extern unsigned int StorageFormat_SettleSeconds;

// Formats a storage device with a FAT32 file system: 0 the internal card
// "/dev/mmcblk0", 1 the USB disk, the one device mounted at "/mnt/usb/sda".
// The device is unmounted first. 1 when the formatter succeeded, 0 when
// there was nothing to format, it could not be unmounted or the formatter
// failed; any other code runs nothing and is returned as it is.
int StorageDeviceFormat(unsigned char device);

// 0 when "/proc/scsi/usb-storage" lists a USB storage host besides "." and
// "..", -1 otherwise (also when the folder can't be opened).
int DetectUSBMassStorageState();

// True for a regular file; a symbolic link is not followed (false).
bool is_file(const char* path);

// Capacity and space available to ordinary users of the file system holding
// path, in MiB: whole KiB blocks counted in whole MiB (floor(blocks / 1024) *
// floor(block size / 1024)). 0 for a null path or when the query fails
// ("statfs failed" on the console).
float GetMMCCapacity(const char* path);
float GetMMCFreeSpace(const char* path);
// The same in bytes, untruncated; 0 on failure, silently.
std::uint64_t GetMMCCapacity_Bytes(const char* path);
std::uint64_t GetMMCFreeSpace_Bytes(const char* path);

// Total and available MiB of one file system.
struct SD_Info {
  float Total;
  float Available;
};
// Fills the process-wide record for the file system holding path and returns
// it (overwritten by the next call); null when the query fails.
SD_Info* Get_SD_Info(const char* path);
