#pragma once
// Seam `ftp_error_flag`: the process-wide FTP push error flag. The recording
// channels' push raises it to 1 when the upload of a closed file fails (on
// the push threads); the e-mail alerts of the older code base read it and,
// once they have reported the failure, store 0. One atomic integer, safe
// from any thread.
//
// A test program of the e-mail alerts or the control loop replaces it with
// the recording stand-in of tests/support (FtpErrorFlagRecorder): the test
// raises the flag as a failed push would and reads back every value the
// code under test stored, without recording channels. The stand-in takes
// its place at link time, so VandraBridge_FtpFlag.cpp defines these two
// functions and nothing else.

extern "C" {

int Vandra_Bridge_FTP_Error_Flag_Get(void);
void Vandra_Bridge_FTP_Error_Flag_Set(int value);

}  // extern "C"
