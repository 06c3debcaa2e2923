#pragma once
// The web application's start: a waiting payload installed as the web
// application, then the web server's start script run in a child process.
// The start-up wiring calls it once, on the main thread, before the event
// loop starts; it pauses through the pause seam (VandraBridge_Pause.h).

// A waiting payload ("/brimlab/test/tmp/root", else "/brimlab/test/root") is
// installed as the web application (owner-writable only), then
// "/etc/init.d/web" is started in a child process.
void Vandra_Bridge_Init_Java();
