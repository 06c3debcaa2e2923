#pragma once
// E-mail alerts of the station control process. MailService_Thread watches
// the monitor record and the FTP push error flag and mails a short alert
// when the station has started, when the external power is lost, when the
// internal battery runs low and when an FTP push failed; the alert text is
// written to "/mnt/mmc/mmcblk0/log/email_alart_log.txt" and handed to the
// host's mail program ("sendmail", found on PATH) on its standard input.
//
// Ownership: the start-up's e-mail manager starts the thread (handle in
// MailThreadID) with a pointer to its own copy of the mail settings, which it
// keeps alive for the thread's life and rewrites only while holding
// mut_MailConfig; the thread copies it under the same lock once a cycle.
// The manager stops the thread with DestroyMailServiceThread, the firmware
// upload cancels and joins it itself. The thread is joinable and can be
// cancelled only while it waits (its pauses and the wait for the mail
// program, which is then killed); the alert file is closed after it ended.
//
// The user name and password reach the mail program on its descriptor 4
// (one line each, with "-amLOGIN"), never on its command line, and the
// command line is never logged. A sender, recipient or password holding a
// control byte, or a main recipient starting with '-', sends nothing.

#include <pthread.h>

#include <atomic>

#include "shm.h"

// The alert thread's handle, 0 when none was started or it was stopped
// through DestroyMailServiceThread. A thread that ended by itself keeps its
// handle until then.
extern pthread_t MailThreadID;

// Guards the manager's settings copy that the running thread reads.
extern pthread_mutex_t mut_MailConfig;

// The waits of the alert thread, in milliseconds: before its first cycle
// (40 s), at the start of every cycle and between checks for a mail program
// still running (1 s), and before and after a send, or after a quiet cycle
// (5 s). Tests shorten them; set them before the thread starts.
extern unsigned int MailService_StartWaitMs;
extern unsigned int MailService_CycleWaitMs;
extern unsigned int MailService_SendWaitMs;

// Cycles the alert thread has completed since the process started (test
// seam: a test that changes a monitor value waits for two more cycles).
extern std::atomic<unsigned long> MailService_Cycles;

// Thread function; `settings` points to a MailServiceConfig (see above).
// Null, an alert file that cannot be opened, or a sender without '@' when a
// mail is due end the thread; otherwise it runs until cancelled.
void* MailService_Thread(void* settings);

// Stops a running alert thread: cancels it, waits for it to end, closes the
// alert file when it is still open and sets MailThreadID to 0. Returns 0, or
// the error code of the wait or of the close.
int DestroyMailServiceThread();
