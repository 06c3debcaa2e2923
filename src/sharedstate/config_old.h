#pragma once
// The older text configuration: one setting per line ("key:value") in a
// fixed order, kept in ConfigFile.txt, or DefaultFile.txt in its place. The
// load reads it when ConfigSys.ini is missing or holds no address, so that
// an older installation's settings reach the settings files. Lines are
// taken by their position; the key text at the start of a line only serves
// to parse its value, and a line that does not parse, or is missing, leaves
// its fields as they were.
//
// Called only by config_Read at start-up, on the configuration segment.

#include "shm.h"

constexpr const char* ConfigFile_Txt = "/brimlab/test/ConfigFile.txt";
constexpr const char* DefaultFile_Txt = "/brimlab/test/DefaultFile.txt";

// Fills the record from ConfigFile.txt; from DefaultFile.txt when that one
// is missing or empty, or gives no IPv4 address on line 6. 1 when a file
// was read (to line 375 or its own end), -1 when no usable file opened.
int ReadCorsSystemConfigParameter(CorsConfigPara* config);

// Replaces every CR and LF of the text, up to its terminating NUL, by NUL.
// Returns 0.
int ReplaceEnterCharacterWithNULL(char* text);
