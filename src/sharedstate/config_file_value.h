#pragma once
// Helpers that every section reader and writer of the settings files shares:
// wrappers that write a key only when its value changed (so that a save of
// an unchanged record writes nothing), float-array keys ("%f" items joined by
// '|'), and converters between the record's address and array fields and
// their text.
//
// Not reentrant: the wrappers share the INI library's temporary file and the
// section passes share tmp; the configuration store's load, save and factory
// default never run at the same time.

#include <cstddef>
#include <cstdint>

// Text form of an address, shared by the address readers and writers of the
// section passes.
extern char tmp[1024];

// Write-only-if-changed wrappers. A key that the file lacks compares as ""
// (text), -1 (integer) or -1.0 (float, double). Return 1 when the key holds
// the value afterwards (written or already there), 0 when writing failed.
int my_ini_puts(const char* Section, const char* Key, const char* Value, const char* Filename);
int my_ini_putl(const char* Section, const char* Key, int32_t Value, const char* Filename);
int my_ini_putf(const char* Section, const char* Key, float Value, const char* Filename);
int my_ini_putd(const char* Section, const char* Key, double Value, const char* Filename);

// Float-array keys of Count elements. A missing or empty key loads every
// element as 1.0; items beyond Count are ignored and an item that does not
// convert leaves its element as it was.
void my_ini_getfa(const char* Section, const char* Key, float* Array, int Count, const char* Filename);
int my_ini_putfa(const char* Section, const char* Key, const float* Array, int Count, const char* Filename);

// Address converters. The writers format into str (size bytes); the readers
// scan with the same format and leave every item they do not find as it was.
// Each returns the buffer or array it was given.
char* intarr2str_ipv4(const int32_t* arr, char* str, size_t size);  // "%d.%d.%d.%d"
int32_t* str2intarr_ipv4(const char* str, int32_t* arr);
char* intarr2str_mac(const int32_t* arr, char* str, size_t size);  // "%02x:..." six items
int32_t* str2intarr_mac(const char* str, int32_t* arr);
char* intarr2str_ipv6(const uint16_t* arr, char* str, size_t size);  // "%x:..." eight groups
uint16_t* str2intarr_ipv6(const char* str, uint16_t* arr);

// Array converters: the writers append the n items, formatted with format
// and joined by separator, to the text already in str (size bytes in all);
// the readers convert at most n items, each from the byte after the next
// separator, searched from the second byte of the current item on.
char* floatarr2str(char* str, size_t size, const float* arr, int n, char separator, const char* format);
float* str2floatarr(const char* str, float* arr, int n, char separator, const char* format);
char* arr2str(char* str, size_t size, const int32_t* arr, int n, char separator, const char* format);
int32_t* str2arr(const char* str, int32_t* arr, int n, char separator, const char* format);

// Float to integer as the board's processor converts (towards zero,
// saturating at the range, NaN as 0): C++ leaves out-of-range conversions
// undefined, and settings files may hold any number.
int32_t Config_Float_To_Int32(float value);
uint32_t Config_Float_To_UInt32(float value);
