#pragma once
// Seam `pause`: the waits of reboot, shutdown, restore, the board reset, the
// upgrade's reboot and the web-application start, and how long a reboot off
// the loop thread waits for the loop's file flush. The bridge's units pause
// only through VandraBridge_Pause, on the calling thread.
//
// Tests replace the sleep at run time (VandraBridge_Seams::SetSleep) rather
// than at link time: the reboot and restore sequences then run whole, in
// order, and the test records the pauses instead of sitting through them.
// Any thread may pause; set the seam while no pause runs.

// Sleeps `seconds` on the calling thread, or hands them to the test's
// sleeper.
void VandraBridge_Pause(double seconds);
// How long a reboot from another thread waits for the loop to run its file
// flush (5 s unless a test set it).
double VandraBridge_FlushWaitSeconds();

namespace VandraBridge_Seams {
// Every pause of those functions goes through this (seconds); null restores
// the real sleep.
void SetSleep(void (*sleeper)(double seconds));
// How long a reboot from another thread waits for the loop to run its file
// flush (5 s by default).
void SetFlushWait(double seconds);
}  // namespace VandraBridge_Seams
