#pragma once
// Load, save and factory default of the configuration record, which lives in
// the configuration segment (shared_config) and is persisted in
// ConfigSys.ini and ConfigUsr.ini, with the older text file as the source
// when the system file is missing or holds no address.
//
// The start-up calls config_Read once, after the segments exist and before
// any module or the older code base starts; the station control loop calls
// config_Write to serve a save request; the factory restore calls
// config_SetFactoryDefault after deleting both files. Not reentrant: they
// must never run at the same time (they share the INI library's temporary
// files and the text buffer tmp). No semaphore is taken: the web side may
// change the segment while a save reads it.

#include "shm.h"

// Clears the record, reads both files into it and, when ConfigSys.ini is
// missing or holds no address, reads the older text file over it and writes
// both files from the result. -1 when no configuration segment is attached,
// else 0.
int config_Read();

// Writes the record into both files, changing only the keys that differ.
// 0; -1 when no configuration segment is attached; -2 when some keys could
// not be written (a console line names the file; those keys keep their old
// values and every file stays whole).
int config_Write();

// Writes the minimal system file that follows a factory restore: identity
// and first-interface address keys from the record, HttpPort 80, FtpPort 21,
// SbasType 1. 0, or -1 when a key could not be written (or no segment).
int config_SetFactoryDefault();

// 1 when ConfigSys.ini's NetConfig section has a non-empty "______IPAddr",
// else 0.
int config_tryRead();

// The whole record through every section pass, in file order, between the
// console lines "config_GetAll start"/"end" ("config_SetAll ..."). The
// writer returns 0, or -1 when some key could not be written.
void config_GetAll(CorsConfigPara* config);
int config_SetAll(const CorsConfigPara* config);
