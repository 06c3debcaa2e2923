# The bridge's seams: functions of the start-up that a test program replaces
# at link time with a recording stand-in of tests/support, so that the older
# code base (and the modules it shares with the start-up) can be tested
# without a board, a panel, a network module or a reboot of the host. Each
# seam's header says what the seam is, what replaces it in tests and why;
# the stand-in includes that header, so a changed signature fails to
# compile.
#
# How the stand-in takes the place: it is an object of the test program, so
# the linker never pulls the seam's unit out of the bridge's static library.
# That holds while the program needs nothing else of that unit: a seam unit
# defines nothing a test of the seam's callers would reach for.
#
# A test program names the seams it replaces (TEST_STANDINS in its
# test_<x>.cmake); tests/support makes one stand-in per seam. The
# ThreadSanitizer build, which links single units, takes the real unit of a
# seam from here. Included from the bridge's folder, tests/support and the
# ThreadSanitizer build.
#
# vandrabridge_seam(<name> <unit> <header>): VANDRABRIDGE_SEAM_<name> is the
# unit's path, VANDRABRIDGE_SEAMS the list of names.
set(VANDRABRIDGE_SEAMS "")
macro(vandrabridge_seam name unit header)
  list(APPEND VANDRABRIDGE_SEAMS ${name})
  set(VANDRABRIDGE_SEAM_${name} "${CMAKE_CURRENT_LIST_DIR}/${unit}")
  set(VANDRABRIDGE_SEAM_${name}_HEADER "${CMAKE_CURRENT_LIST_DIR}/${header}")
endmacro()

vandrabridge_seam(board_command  VandraBridge_Command.cpp    VandraBridge_Command.h)
vandrabridge_seam(ftp_error_flag VandraBridge_FtpFlag.cpp    VandraBridge_FtpFlag.h)
vandrabridge_seam(power          VandraBridge_Power.cpp      VandraBridge_Power.h)
vandrabridge_seam(panel_messages VandraBridge_FrontPanel.cpp VandraBridge_FrontPanel.h)
vandrabridge_seam(network_link   VandraBridge_Plain.cpp      VandraBridge_Plain.h)
vandrabridge_seam(upgrade_port   VandraBridge_Plain.cpp      VandraBridge_Plain.h)

# The published module pointers, a unit a program of a few bridge units
# (the ThreadSanitizer build) links beside them; not a seam.
set(VANDRABRIDGE_POINTERS "${CMAKE_CURRENT_LIST_DIR}/VandraBridge.cpp")
