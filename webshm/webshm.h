#pragma once
// webshm: the web side's door to the station's three System V shared
// segments (configuration, monitor, NMEA). A web-side process (the Java web
// application, through webjni) attaches the segments, then copies whole
// records, parts of the NMEA record, or single fields and blocks, each access
// under the System V semaphore that guards it. The station creates the
// segments and sets every semaphore to 1; it never takes them itself, so the
// locks order web-side callers (threads and processes) among themselves.
//
// Every name here is exported unmangled from webshm.so; the library uses
// the system library only, starts no thread and allocates nothing. The
// record layouts are those of shm.h, shared with stationd byte for byte.
//
// Contract:
// - Call the attach function of a segment before any accessor of it; after
//   its detach or remove function no accessor of it may be called (the
//   globals keep their old values).
// - Attach, detach and remove failures end the process with status 1 after a
//   fixed line on standard error.
// - The caller owns every buffer and makes it at least as large as the copy;
//   no function checks a pointer or a size.
// - Any thread may call any accessor; an accessor holds at most one
//   semaphore at a time. An interrupted wait for a semaphore is resumed; a
//   semaphore that cannot be taken at all is reported ("P operation") and
//   the access is not made: the call returns -1 (a float reader -1.0f).

#include "shm.h"

#ifndef WEBSHM_API
#define WEBSHM_API __attribute__((visibility("default")))
#endif

extern "C" {

// ---------------------------------------------------------------------------
// Segment ids and addresses, zero until the segment's attach function ran
// ---------------------------------------------------------------------------

WEBSHM_API extern int sem_config_id;
WEBSHM_API extern int sem_monitor_id;
WEBSHM_API extern int sem_nmea_id;
WEBSHM_API extern int shm_config_id;
WEBSHM_API extern int shm_monitor_id;
WEBSHM_API extern int shm_nmea_id;
// What the attach system call returned; the detach and remove functions use it.
WEBSHM_API extern void* shm_config;
WEBSHM_API extern void* shm_monitor;
WEBSHM_API extern void* shm_nmea;
// The same address, set only after a successful attach; every accessor
// reaches its segment through it.
WEBSHM_API extern CorsConfigPara* shared_config;
WEBSHM_API extern CorsMonitorPara* shared_monitor;
WEBSHM_API extern NmeaInfo* shared_nmea;

// ---------------------------------------------------------------------------
// Semaphore operations (semaphore 0 of a set)
// ---------------------------------------------------------------------------

// SETVAL: 0, or 1 after perror("Initialize semaphore").
WEBSHM_API int init_semaphore(int semid, int value);
// IPC_RMID: 0, or -1 after perror("Delete smaphore").
WEBSHM_API int del_semaphore(int semid);
// Subtract 1 with SEM_UNDO, blocking: 0, or -1 after perror("P operation").
WEBSHM_API int semaphore_p(int semid);
// Add 1 with SEM_UNDO: 0, or -1 after perror("V operation").
WEBSHM_API int semaphore_v(int semid);

// ---------------------------------------------------------------------------
// Attach, detach, remove: 0, or the process ends with status 1
// ---------------------------------------------------------------------------

WEBSHM_API int CreatConfigShareMemory(void);
WEBSHM_API int DetachConfigShareMemory(void);
WEBSHM_API int RemoveConfigShareMemory(void);
WEBSHM_API int CreatMonitorShareMemory(void);
WEBSHM_API int DetachMonitorShareMemory(void);
WEBSHM_API int RemoveMonitorShareMemory(void);
WEBSHM_API int CreatNmeaInfoShareMemory(void);
WEBSHM_API int DetachNmeaInfoShareMemory(void);
WEBSHM_API int RemoveNmeaInfoShareMemory(void);

// ---------------------------------------------------------------------------
// Whole-segment copies, all under the configuration semaphore: the result of
// the release (0, or -1)
// ---------------------------------------------------------------------------

WEBSHM_API int WebReadConfig(void* dst);
WEBSHM_API int WebSetConfig(const void* src);
WEBSHM_API int WebReadMonitor(void* dst);
WEBSHM_API int WebSetMonitor(const void* src);
WEBSHM_API int WebReadNmea(void* dst);
WEBSHM_API int WebSetNmea(const void* src);

// ---------------------------------------------------------------------------
// Parts of the NMEA segment, under the NMEA semaphore: 0
// ---------------------------------------------------------------------------

WEBSHM_API int ReadNmeaInfoShareMemory(void* dst);     // whole record
WEBSHM_API int ReadGnssGgaMsgShareMemory(void* dst);   // tga_Gga_Info
WEBSHM_API int ReadGnssZdaMsgShareMemory(void* dst);   // tga_Zda_Info
WEBSHM_API int ReadGnssM925MsgShareMemory(void* dst);  // M925Message
WEBSHM_API int ReadGnssPSRDOPShareMemory(void* dst);   // PSRDOPParameter
WEBSHM_API int ReadGnssSpeedShareMemory(void* dst);    // SpeedParameter
WEBSHM_API int WebReadObsDataParameter(void* dst);     // ObsDataParameter

// ---------------------------------------------------------------------------
// Configuration fields, under the configuration semaphore. Readers of a
// byte answer 0..255; writers of a byte store the low 8 bits; writers
// answer 0.
// ---------------------------------------------------------------------------

WEBSHM_API int WebReadCorsSerialNum(void* dst);   // 15 bytes
WEBSHM_API int WebReadCorsHWVersion(void* dst);   // 9 bytes
WEBSHM_API int WebReadCorsSWVersion(void* dst);   // 16 bytes
WEBSHM_API int WebReadCorsSWDate(void* dst);      // 11 bytes
WEBSHM_API int WebReadCorsMACAddr(void* dst);     // six int32
WEBSHM_API int WebReadCorsIPAddr(void* dst);      // four int32
WEBSHM_API int WebSetCorsIPAddr(const void* src);
WEBSHM_API int WebReadCorsSubNetMask(void* dst);
WEBSHM_API int WebSetCorsSubNetMask(const void* src);
WEBSHM_API int WebReadCorsGateWay(void* dst);
// Also sets monitor byte 37 to 1, under the monitor semaphore, afterwards.
WEBSHM_API int WebSetCorsGateWay(const void* src);
// n (low 8 bits) 1 or 2: DnsServer1 or DnsServer2; answer 1, or -1 for
// another n.
WEBSHM_API int WebReadCorsDnsServerName(void* dst, int n);
WEBSHM_API int WebSetCorsDnsServerName(const void* src, int n);
WEBSHM_API int WebReadCorsDeviceName(void* dst);  // 16 bytes
WEBSHM_API int WebSetCorsDeviceName(const void* src);
WEBSHM_API int WebReadCorsLocalNet6Config(void* dst);  // 82 bytes
WEBSHM_API int WebSetCorsLocalNet6Config(const void* src);
WEBSHM_API int WebReadCorsIsAutoGetIP(void);
WEBSHM_API int WebSetCorsAutoGetIP(int value);
WEBSHM_API int WebReadCorsIsAutoGetIPV6(void);
WEBSHM_API int WebSetCorsIsAutoGetIPV6(void);  // stores 1
WEBSHM_API int WebReadCorsStationMode(void);
WEBSHM_API int WebSetCorsStationMode(int value);
WEBSHM_API int WebReadCorsStationID(void* dst);  // 16 bytes
WEBSHM_API int WebSetCorsStationID(const void* src);
WEBSHM_API int WebReadCorsWorkMode(void);
WEBSHM_API int WebSetCorsWorkMode(int value);
WEBSHM_API int WebReadCorsStationCoordinates(void* dst);  // StationCoordinates
WEBSHM_API int WebSetCorsStationPosition(const void* src);
WEBSHM_API int WebReadCorsPPSConfig(void);
WEBSHM_API int WebSetCorsPPSConfig(int value);
WEBSHM_API int WebReadCorsEventConfig(void);
WEBSHM_API int WebSetCorsEventConfig(int value);
WEBSHM_API int WebReadCorsExtClkConfig(void);
WEBSHM_API int WebSetCorsExtClkConfig(int value);
WEBSHM_API float WebReadCorsPDOPLimit(void);
WEBSHM_API int WebSetCorsPDOPLimit(float value);
WEBSHM_API int WebReadCorsMaskAngle(void);
WEBSHM_API int WebSetCorsMaskAngle(int value);
WEBSHM_API int WebReadCorsMoothFunFlag(void);
WEBSHM_API int WebSetCorsMoothFunFlag(int value);
WEBSHM_API int WebReadCorsSateFreqTrackCtrl(void);
WEBSHM_API int WebSetCorsSateFreqTrackCtrl(int value);
// Recording user n = 1..5 (n taken as unsigned). The reader answers -1 for
// another n and gives the name without its "n-" prefix; the writer answers
// -2 for another n, a RecMaxSpace not above 150 or a RecDevice other than 0
// (internal card) or 1 (USB disk), rewrites the caller's
// RecName to "n-name" first, and keeps the user's free space in step with a
// changed RecMaxSpace.
WEBSHM_API int FirmwareReadCorsRecUsrConfig(void* dst, int n);
WEBSHM_API int WebSetCorsRecUsr(void* rec, int n);
// TCP/UDP user and NTRIP upload n = 1..5 (n taken as unsigned), else -1.
WEBSHM_API int WebReadCorsEthUsr(void* dst, int n);
WEBSHM_API int WebSetCorsEthUsr(const void* src, int n);
WEBSHM_API int WebReadCorsNtripServerUsr(void* dst, int n);
WEBSHM_API int WebSetCorsNtripServerUsr(const void* src, int n);
WEBSHM_API int WebReadCorsNtripClientUsr(void* dst);  // 136 bytes
WEBSHM_API int WebSetCorsNtripClientUsr(const void* src);
// Caster n (low 8 bits) 1 or 2, else -1.
WEBSHM_API int WebReadCorsNtripCasterUsr(void* dst, int n);
WEBSHM_API int WebSetCorsNtripCaterUsr(const void* src, int n);
WEBSHM_API int WebReadCorsHttpPort(void);
WEBSHM_API int WebSetCorsHttpPort(int value);
WEBSHM_API int WebReadCorsFtpPort(void);
WEBSHM_API int WebSetCorsFtpPort(int value);
// Serial port n (as int) 1 or 2, else -1.
WEBSHM_API int WebReadCorsCOM(void* dst, int n);
WEBSHM_API int WebSetCorsCOM(const void* src, int n);
WEBSHM_API int WebReadCorsAntennaConfig(void* dst);  // 40 bytes
WEBSHM_API int WebSetCorsAntennaConfig(const void* src);
WEBSHM_API int WebReadCorsPPPDialConfig(void* dst);  // 99 bytes
WEBSHM_API int WebSetCorsPPPDialConfig(const void* src);
WEBSHM_API int WebReadCorsLogGroup(void);
WEBSHM_API int WebSetCorsLogGroup(int value);
WEBSHM_API int WebReadCorsMailServiceConfig(void* dst);  // 364 bytes
WEBSHM_API int WebSetCorsMailServiceConfig(const void* src);
WEBSHM_API int WebReadCorsWifiCfg(void* dst);  // 228 bytes
WEBSHM_API int WebSetCorsWifiCfg(const void* src);
WEBSHM_API int WebReadCorsSatSysCtrlEnable(void);
WEBSHM_API int WebSetCorsSatSysCtrlEnable(int value);
WEBSHM_API int WebReadCorsSbasType(void);
WEBSHM_API int WebSetCorsSbasType(int value);
// The whole configuration record, under the monitor semaphore, which also
// sets monitor byte 38 to 0 and byte 37 to 1.
WEBSHM_API int WebReadCorsConfigPara(void* dst);

// ---------------------------------------------------------------------------
// Monitor fields, under the monitor semaphore
// ---------------------------------------------------------------------------

// The whole monitor record; then the segment's byte 38 becomes 0 and byte 37
// of the copy (not of the segment) 1.
WEBSHM_API int WebReadCorsMonitorPara(void* dst);
WEBSHM_API int WebSetCorsJavaStartState(int value);  // low 8 bits, as int32
WEBSHM_API int WebReadCorsTemperature(void);
WEBSHM_API float WebReadCorsBatteryVoltage(void);
WEBSHM_API int WebReadCorsBatteryPower(void);
WEBSHM_API int WebReadCorsPowerSupply(void);
WEBSHM_API float WebReadCorsIntAllSpace(void);
WEBSHM_API float WebReadCorsIntFreeSpace(void);
WEBSHM_API float WebReadCorsExtAllSpace(void);
WEBSHM_API float WebReadCorsExtFreeSpace(void);
WEBSHM_API int WebSetCorsConfigSave(void);  // save request: stores 1
WEBSHM_API int WebReadCorsEthLinkState(void);
WEBSHM_API int WebReadCorsCleanEphState(void);
WEBSHM_API int WebSetCorsCleanEphState(int value);
WEBSHM_API int WebReadCorsResumeState(void);
WEBSHM_API int WebSetCorsResumeState(int value);
WEBSHM_API int WebSetCorsRestart(void);   // stores 1
WEBSHM_API int WebSetCorsShutdown(void);  // stores 1
// Recording user n (low 8 bits) 1..5: the writer answers -1, the reader 255
// for another n.
WEBSHM_API int WebSetCorsStartRec(int n, int value);
WEBSHM_API int WebReadCorsRecState(int n);
WEBSHM_API int WebReadCorsUSBMassState(void);
WEBSHM_API int WebSetCorsUSBMassState(int value);
WEBSHM_API int WebReadCorsFormatIntState(void);
WEBSHM_API int WebSetCorsFormatIntState(int value);
WEBSHM_API int WebReadCorsFormatExtState(void);
WEBSHM_API int WebSetCorsFormatExtState(int value);
WEBSHM_API int WebReadGetCurPositionState(void);
WEBSHM_API int WebSetGetCurPositionState(int value);
WEBSHM_API int WebReadCorsStationIDState(void);
WEBSHM_API int WebSetCorsStationIDState(int value);
WEBSHM_API int WebReadCorsCurPosition(void* dst);  // StationCoordinates
WEBSHM_API int WebReadCorsStationState(void);
WEBSHM_API int WebSetCorsStationState(int value);
WEBSHM_API int WebReadNtripClientState(void);
WEBSHM_API int WebReadNtripGetSourceTableFlag(void);
WEBSHM_API int WebSetNtripGetSourceTableFlag(int value);
WEBSHM_API int WebReadNtripSourceTable(void* dst);  // 200 lines of 64 bytes
// NTRIP upload n (low 8 bits) 1..5 and caster n 1..2; 255 for another n.
WEBSHM_API int WebReadNtripServerState(int n);
WEBSHM_API int WebReadNtripCasterState(int n);
WEBSHM_API int WebReadCorsUpdateState(void);
WEBSHM_API int WebSetCorsUpdateFirmware(void);  // stores 1
WEBSHM_API int WebReadCorsUpdatePanelState(void);
WEBSHM_API int WebSetCorsUpdatePanel(void);  // stores 1
WEBSHM_API int WebReadCorsUpdateOEMState(void);
WEBSHM_API int WebSetCorsUpdateOEM(void);  // stores 1
WEBSHM_API int WebReadCorsQBoardVersion(void* dst);  // 24 bytes
WEBSHM_API int WebReadCorsCBUProgress(void);
WEBSHM_API int WebReadCorsRunTime(void);
// At most 15 characters and a zero byte; the rest of the field is cleared.
WEBSHM_API int WebSetCorsUsrAccount(const char* text);
WEBSHM_API int WebReadCorsEC20Status(void* dst);  // 76 bytes
WEBSHM_API int WebSetCorsEC20Status(const void* src);

// ---------------------------------------------------------------------------
// Fixed texts, no semaphore: the text without a terminator (the caller's
// buffer is cleared and longer than the text); answer 0
// ---------------------------------------------------------------------------

WEBSHM_API int WebReadCorsNtripAccessPoint(void* dst);   // "pluto"
WEBSHM_API int WebReadCorsFirmwareFilePath(void* dst);   // "/brimlab/test/T820Pro"
WEBSHM_API int WebReadCorsMMCFilePath(void* dst);        // "/mnt/mmc/mmcblk0/"
WEBSHM_API int WebReadCorsUsbFilePath(void* dst);        // "/mnt/usb/"

}  // extern "C"
