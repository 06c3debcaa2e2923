#pragma once
// Semaphore routines of the station side of the shared segments. Each
// segment is paired with a System V set of one semaphore that the web side
// uses as a binary lock. The station creates the sets and sets them to 1; it
// takes no lock itself: semaphore_p and semaphore_v are the brackets every
// accessor puts around a field access, and here they do nothing, so no
// station thread can block on a lock that a web-side process holds.
// Plain functions, callable from any thread. (The file is not called
// semaphore.h so that it never hides the system header of that name.)

// Sets semaphore 0 of the set to value: 0, or 1 after reporting the system
// error with the prefix "Initialize semaphore".
int init_semaphore(int semid, int value);

// Removes the set: 0, or -1 after reporting with the prefix "Delete smaphore".
int del_semaphore(int semid);

// Narrows the set's access mode to mode (permission bits) when it differs:
// 0, or -1 after reporting with the prefix "Restrict semaphore permissions".
int restrict_semaphore_mode(int semid, int mode);

// Lock and unlock brackets of the station side: no operation, result 0.
int semaphore_p(int semid);
int semaphore_v(int semid);
