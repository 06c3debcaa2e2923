# The port code is built into this program once more with _FORTIFY_SOURCE,
# as hardened distribution builds compile it: glibc then checks every
# descriptor put into a select() set and aborts on one outside it.
set(uart_source "${CMAKE_SOURCE_DIR}/src/station/uart.cpp")
set(TEST_SOURCES "${uart_source}")
set_source_files_properties("${uart_source}" PROPERTIES COMPILE_OPTIONS "-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2")
