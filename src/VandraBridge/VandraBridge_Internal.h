#pragma once
// What the bridge's own units share and no one else calls: the pause that
// tests replace, and how long a reboot off the loop thread waits for its
// file flush.

// Sleeps `seconds` on the calling thread, or hands them to the test's
// sleeper.
void VandraBridge_Pause(double seconds);
double VandraBridge_FlushWaitSeconds();
