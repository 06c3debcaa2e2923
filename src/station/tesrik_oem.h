#pragma once
// The older code base's OEM-board unit of the station control process: the
// builders of the board's text commands, the CRC-32 check of binary frames,
// NMEA sentence helpers, three decoders of binary board logs into the NMEA
// record, time helpers and the thread starters of the older code base.
//
// Builders format into a 1024-byte buffer of their own (a longer line is cut
// at its end) and hand each line to VandraBridge_gnssModule_SendCommand,
// which queues it on the GNSS module; they keep no state, so the control
// loop, the start-up threads and a factory restore may call them at once.
// They never learn whether the board took a command. The helpers keep no
// state either and may be called from any thread, except the thread
// starters (the start-up thread) and the uptime seam (tests, before use).

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "frame_header.h"
#include "shm.h"

// ---------------------------------------------------------------------------
// Board commands
// ---------------------------------------------------------------------------

// The board port (COM4) of the meteorological sensor and the auxiliary
// outputs.
constexpr int WETHER_COM_PORT_NUM = 4;

// "ECUTOFF <angle>" for an elevation mask of 0 to 90 degrees: returns 0 after
// sending; any other angle (a negative one read as unsigned included) sends
// nothing and is returned as it came.
int Tesrik_SetCutOffAngleCmd_Send(unsigned int angle);

// External clock input off / on ("set atom off" / "set atom on"); the
// argument is not used.
void Tesrik_SetExtClkDisableCmd_Send(int unused = 0);
void Tesrik_SetExtClkEnableCmd_Send(int unused = 0);

// "fix none": forget the fixed station position.
void Tesrik_CleanStationCoordinateCmd_Send();
// "rtkobsmode <mode>".
void Tesrik_SetRtkObsModeCmd_Send(int mode);

// Event (mark) input on: the mark control line, then mark position and mark
// time logs on board port `port`. Off: the mark control line only (`port`
// not used).
void Tesrik_SetEventInputEnableCmd_Send(int port);
void Tesrik_SetEventInputDisableCmd_Send(int port);

// Carrier smoothing: "set cpsmoothpr on <first> <second>" when `onSwitch` is
// 1, else "set cpsmoothpr off". These lines carry their own "\r\n" before the
// one the GNSS module adds. Returns 0.
int SetCpsMoothprCommand(int first, int second, int onSwitch);

// SBAS control for system codes 1 (WAAS) to 5 (GAGAN): three lines; any
// other code sends nothing. Returns 0.
int SetSbasContrlEnable(unsigned char code);

// The meteorological sensor on WETHER_COM_PORT_NUM at `baud`, with its
// hourly date, time, id and auto-send logs and the meteorological data log,
// and its cancellation.
void Tesrik_SetWeatherInstrument(int baud);
void Tesrik_CancelWeatherInstrument();

// Auxiliary outputs on WETHER_COM_PORT_NUM: raw observations with the
// ephemerides of three systems, or GGA and ZDA; each at `baud`, and their
// cancellations.
void Tesrik_LogLemoRawDataCmd_Send(int baud);
void Tesrik_CancelLemoRawDataCmd_Send();
void Tesrik_LogLemoNmeaDataCmd_Send(int baud);
void Tesrik_CancelLemoNmeaDataCmd_Send();

// "set antennaheight <metres, 4 decimals>".
void Tesrik_SetAntennaHeightCmd_Send(float height);
// "baseantennamodel <model> 20160201 <value> 0". A model that is null, empty
// or holds a control byte (CR and LF would end the line and start another
// command) is refused with a log line and nothing is sent.
void Tesrik_SetAntennaParamCmd_Send(const char* model, int value);
// "com com<port> <baud>"; the third argument is not used.
void Tesrik_ComConfigCmd_Send(int port, int baud, int unused);

// Fixes the board on the configured station position: "undulation user 0",
// then "fix position <lat> <lon> <height>" in decimal degrees (south and
// west negative) and metres, eight decimals each; the height is the
// configured elevation plus `heightOffset`. Reads the configuration record.
void Tesrik_AutoStartStationCmd_Send(double heightOffset);

void Tesrik_SetCorsAppscence();               // "set appscene refstation"
void Tesrik_DisableEGM96Cmd_Send();           // "undulation user 0"
void Tesrik_SetAutoToBaseCmd_Send(int on);    // "set autotobase on" / "... off" (on == 0)
void Tesrik_SetRtkSolutionCmd_Send(int solution);  // "set appscene foot", "rtksolution <solution>"
void Tesrik_SetPPSOutputEnableCmd_Send();     // "ppscontrol enable positive 1 1000"
void Tesrik_SetPPSOutputDisableCmd_Send();    // "ppscontrol disable"
void Tesrik_CleanRawephCmd_Send();            // erase the stored GPS, BDS and GLONASS ephemerides

// Entry points kept for the older code base's callers; they do nothing.
void Tesrik_SetRecvTransPortModeCmd_Send(int);
void Tesrik_CancelRecvTransPortModeCmd_Send(int);
void Tesrik_try_SetRecvPort();
void Tesrik_try_CancelRecvPort();
void Tesrik_Log_RTD();
void Tesrik_UnLog_RTD();
void Tesrik_Log_RTCM23();
void Tesrik_UnLog_RTCM23();
void Tesrik_LogGroup_RTCM2XDiffData();
void Tesrik_LogCom1_Rawdata();
void Tesrik_UnLogCom1_Rawdata();
int Tesrik_LogGroup_RTCM3XDiffData();
int Tesrik_Log_RTCM30();
int Tesrik_UnLog_RTCM30();
int Tesrik_Log_RTCM32();
int Tesrik_UnLog_RTCM32();
int Tesrik_UnlogCom1Group_RTCM3XDiffData(int);
int Tesrik_LogCom1Group_RTCM2XDiffData(int);
int Tesrik_UnlogCom1Group_RTCM2XDiffData(int);
int Tesrik_LogCom1Group_CMRDiffData(int);
int Tesrik_UnlogCom1Group_CMRDiffData(int);
int SiteMetaDataCommandSend(int);
int SetBinexTimeStamp(unsigned char);
int SendLogRawEphemData(unsigned char, float);
void SetBinexEndian(unsigned char);
void Tesrik_NmeaMsg_Handle(char* sentence, int length);
void IonoScinMessageDecode(const unsigned char* frame, const FrameHeader* header);

// ---------------------------------------------------------------------------
// Binary frames
// ---------------------------------------------------------------------------

// CRC-32 of the board's binary frames (the framework's table CRC: reflected
// 0x04C11DB7, initial value 0, no final XOR) over the first
// header->frameLength bytes of `frame`. A whole frame including its stored
// CRC gives 0, which callers take as valid.
uint32_t Calc_BinMsg_CRC(const unsigned char* frame, const FrameHeader* header);
// The same for a caller that holds `held` bytes at `frame`: a record that
// counts more bytes than that, or a null pointer, gives kBinMsgRefused
// (never 0) without reading the frame.
uint32_t Calc_BinMsg_CRC(const unsigned char* frame, const FrameHeader* header, std::size_t held);
constexpr uint32_t kBinMsgRefused = 0xFFFFFFFFu;

// Decoders of one binary board log each into the NMEA record. `frame` holds
// `held` bytes, of which header->frameLength form the frame: the 28-byte
// header, the message and its CRC. A frame is refused (result 1, the record
// untouched) when a pointer is null, the record counts more bytes than are
// held or fewer than a header and a CRC, the frame's own message length
// disagrees with the record, its first byte is not 0xAA or its CRC is wrong.
// Decoding never reads beyond the message. Result 0 when something was
// stored.
//
// Log 925 (satellite block): the GPS week and milliseconds of the header,
// the message's leading block (at most the record's 64 bytes of it), then
// one satellite record per entry, the count capped at 64; the walk ends at
// an entry that would run past the message. While the stored PDOP is not
// above 1000 the visible-satellite counts are also cleared.
int Decode_M925(const unsigned char* frame, const FrameHeader* header, std::size_t held);
// PSRDOP: GDOP, PDOP, HDOP, HTDOP, TDOP and VDOP = sqrt(PDOP² - HDOP²)
// (9999 while PDOP is above 1000). A message shorter than the five values
// is refused.
int PSRDOPBinaryMessageDecode(const unsigned char* frame, const FrameHeader* header, std::size_t held);
// BESTXYZ: the position X, Y, Z (metres) marked available. A message shorter
// than the position is refused.
int BESTXYZBinaryMessageDecode(const unsigned char* frame, const FrameHeader* header, std::size_t held);

// The 6-bit satellite count of an RTCM 3 observation message: low four bits
// of frame byte 4, then the top two bits of byte 5. The caller holds at
// least 6 bytes; 0 for a null frame.
int getRtcmSatNum(const unsigned char* frame);

// ---------------------------------------------------------------------------
// NMEA sentences
// ---------------------------------------------------------------------------

// Positions recorded by Creat_NmeaComma_Index.
constexpr int NmeaFieldPositions = 32;
// The longest sentence the index takes, without its terminator.
constexpr int NmeaMaxSentence = 256;

// Records the index of each ',' and '*' of a zero-terminated sentence in
// `positions` (at most 32, the rest 0) and overwrites each of them with a
// zero, so that every field becomes its own text. The sentence is read up to
// its terminator and at most 257 bytes: it must end within them. Returns the
// sentence length, or 0 (nothing changed beyond clearing `positions`) for a
// null pointer or a sentence longer than 256 characters.
int Creat_NmeaComma_Index(char* sentence, unsigned char* positions);

// Field n (1 to 31) of a sentence cut by Creat_NmeaComma_Index: the text
// after the n-th separator. n = 0 or n of 32 and more give the sentence
// itself (the address field). A field the sentence does not have gives an
// empty text inside the sentence's buffer.
char* NmeaMsg_Parameter_Extract(char* sentence, const unsigned char* positions, int n);

// 0 when the two characters after '*' match the XOR of the characters
// between '$' and '*' (at most 254), in upper or lower case; 1 when they do
// not or the sentence has no '*'; 255 for a null sentence. Never reads past
// the terminator.
int Calc_NmeaMsg_CheckSum(const char* sentence);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

// Second of the GPS day of the satellite block's time.
int GetCurSec();
// (week - 1) * 604800 + whole seconds of week of the satellite block's time;
// 64-bit, as it passes 2^31 at week 3552.
std::int64_t GetCurTimeStamp();
// The ZDA date and time of day (hhmmss.ss) as local time in seconds since
// the epoch (mktime); -1 for a time of day that is not a finite number from
// 0 to below 1000000.
std::time_t zda2TimeStamp(tga_Zda_Info zda);
// The system uptime as the decimal digits ddddhhmmss: days (kept in 16 bits)
// * 1000000 + hours * 10000 + minutes * 100 + seconds; 64-bit.
std::int64_t GetReceiverOnlineTime();
// Test seam: the uptime in seconds that GetReceiverOnlineTime reads instead
// of the system's; null restores the system's.
void SetReceiverUptimeSource(long (*source)());

// ---------------------------------------------------------------------------
// Threads and streams
// ---------------------------------------------------------------------------

// Start `start` on a new joinable thread with a stack of 4 MiB (Thread_Create)
// or `stackMiB` MiB, with a null argument or `argument`. The handle, or 0
// when the thread could not be started, which is logged with the reason.
pthread_t Thread_Create(void* (*start)(void*));
pthread_t Thread_Create2(void* (*start)(void*), int stackMiB);
pthread_t Thread_Create3(void* (*start)(void*), int stackMiB, void* argument);

// The path of an open stream, read from its "/proc/self/fd" link into
// `buffer` (1024 bytes, at most 1023 of them the path, then a zero): the
// path's length, or -1.
int getFilenameFromFp(FILE* stream, char* buffer);
