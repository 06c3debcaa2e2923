# The folders of the test support. Tests, fuzz targets, benchmarks and the
# ThreadSanitizer build include its headers by bare name ("BoardSimulator.h"),
# so each takes every folder below as an include directory:
#   board/       frames of the board's logs built field by field, what the
#                real captures hold, the framing helpers
#   simulators/  the board, modem and panel simulators run for a test, and
#                the pty that stands in for a serial port
#   reference/   independent decoders from Debian (convbin, rnx2rtkp,
#                gpsdecode) that the decoders are checked against
#   peers/       real and scripted peer programs: FTP, MQTT, NTRIP, SMTP
#                and sendmail, with the Python scripts they run
#   net/         loopback sockets, numbered messages, the test network of
#                veth links and namespaces
#   loop/        tests that run the event loop, streams over a test's own
#                descriptor
#   logs/        captured log lines and standard output
#   files/       temporary settings files, fixture files, file trees, a
#                small storage
#   sandbox/     the sandbox's system root, stand-in programs, processes
#   station/     modules wired as the station wires them, its shared
#                records of the test's own, the station's hooks installed
#                as the start-up installs them
#   stand-ins/   recording stand-ins of the bridge's seams; a test names the
#                seams it replaces (TEST_STANDINS)
# TestSupport.h, the helpers every test uses, stays at the top.
set(STATION_TEST_SUPPORT_DIRS "${CMAKE_CURRENT_LIST_DIR}")
foreach(folder board simulators reference peers net loop logs files sandbox station stand-ins)
  list(APPEND STATION_TEST_SUPPORT_DIRS "${CMAKE_CURRENT_LIST_DIR}/${folder}")
endforeach()
