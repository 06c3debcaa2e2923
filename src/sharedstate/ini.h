#pragma once
// INI settings files: plain functions that read one value from an INI text
// file or change one value in it. They keep no state between calls: every
// call opens the file, scans it from the top and closes it, and every change
// rewrites the whole file through a temporary file beside it (the path with
// its last character replaced by '~', then six random characters; always a
// new file, never one or a link found under that name) that then takes the
// file's place in one rename. A change whose new value equals the stored
// one writes nothing.
//
// Format: lines of at most 511 bytes are read at a time (the rest of a
// longer line reads as the next line); "[name]" opens a section; "key=value"
// or "key:value" is a key line; ';' and '#' start comments (also after a
// value, outside double quotes); section names and keys match without
// regard to the case of A-Z; the first matching section and key count.
//
// Files written here are owner-only (0600): the settings files hold
// passwords. A section, key or value holding a control byte (a line break
// above all) is refused, so that no value can add lines to a file.
//
// Not reentrant for one file: of two changes of the same file at the same
// time, the later rename wins and the other change is lost. Callers
// serialise (the configuration store runs on one thread at a time). Paths are used as given; callers form them
// through Vandra::SysPath.

#include <cstdint>

// Called by ini_browse for every key line; returning 0 stops the walk.
typedef int (*INI_CALLBACK)(const char* Section, const char* Key, const char* Value, void* UserData);

// Copies the value (or DefValue when the key is absent) into Buffer, at most
// BufferSize - 1 bytes, always terminated. Returns the length copied; 0 and
// nothing copied without Buffer or Key or with BufferSize below 1.
int ini_gets(const char* Section, const char* Key, const char* DefValue, char* Buffer, int BufferSize,
             const char* Filename);

// Numeric getters: an absent key or an empty value gives DefValue. Integers
// are read in base 16 when the second character is 'x' or 'X', else base 10,
// up to the first unusable character; 32-bit values saturate at the range.
int32_t ini_getl(const char* Section, const char* Key, int32_t DefValue, const char* Filename);
int64_t ini_getll(const char* Section, const char* Key, int64_t DefValue, const char* Filename);
float ini_getf(const char* Section, const char* Key, float DefValue, const char* Filename);
double ini_getd(const char* Section, const char* Key, double DefValue, const char* Filename);

// First character upper-cased: Y, 1, T give 1; N, 0, F give 0; else DefValue.
int ini_getbool(const char* Section, const char* Key, int DefValue, const char* Filename);

// Name of the Index-th section header (0-based), or the Index-th key of a
// section; returns the length, 0 and an empty text when there is none.
int ini_getsection(int Index, char* Buffer, int BufferSize, const char* Filename);
int ini_getkey(const char* Section, int Index, char* Buffer, int BufferSize, const char* Filename);

// Calls Callback for every key line in file order (section "" above the
// first header). Returns 1 when the file was read, 0 when it cannot be
// opened or no callback is given.
int ini_browse(INI_CALLBACK Callback, void* UserData, const char* Filename);

// Sets Key in Section to Value; a null Value deletes the key, a null Key the
// whole section. Returns 1 on success (nothing to change included) and 0 on
// failure: the file or its temporary cannot be read, written or put in
// place, or an argument holds a control byte. On failure the file is as it
// was before the call.
int ini_puts(const char* Section, const char* Key, const char* Value, const char* Filename);
int ini_putl(const char* Section, const char* Key, int32_t Value, const char* Filename);   // decimal
int ini_putll(const char* Section, const char* Key, int64_t Value, const char* Filename);  // decimal
int ini_putf(const char* Section, const char* Key, float Value, const char* Filename);     // "%f"
int ini_putd(const char* Section, const char* Key, double Value, const char* Filename);    // "%.16lf"
