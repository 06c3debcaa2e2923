#pragma once
// The one header through which the older code base (and the modules it
// shares with the start-up) reaches the start-up's plain functions by their
// unmangled names. An aggregate only: each function is declared, with its
// contract, in the header of the unit that defines it, and these are those
// headers. Every thread of the older code base may call them once the
// start-up has published its module pointers.

#include "VandraBridge_Command.h"     // seam board_command: board commands
#include "VandraBridge_FrontPanel.h"  // seam panel_messages: panel status, settings, PINs
#include "VandraBridge_FtpFlag.h"     // seam ftp_error_flag: the FTP push error flag
#include "VandraBridge_Plain.h"       // board link, routes, signals, model; seams network_link, upgrade_port
#include "VandraBridge_Power.h"       // seam power: reboot, shutdown, factory restore
