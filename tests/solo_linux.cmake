# The tests the Windows build (run under Wine) leaves out, each with what it
# needs that Wine or the Windows build does not have. README's "Windows"
# section lists the same.

# The test folders the Windows build makes: the core layers and their scripted
# boards. platform/ and app/ are tested on Linux (their Windows twins are
# reached through the end-to-end runs); ui/ needs Qt; sim/, fuzz/ and install/
# test Linux programs; the Python checks (layering, links) do not depend on
# the target. sistema/ tests the settings store and the device layer's system
# parts on both systems (the registry under Wine).
set(BRICOLA_CARTELLE_TEST_WINDOWS support image comm load bootstrap key targets jobs sistema e2e)

# Test sources built only on Linux, as <folder>/<file> below tests/.
set(BRICOLA_SOLO_LINUX_SORGENTI
  # runs bricola-mkimage through fork, exec and waitpid
  image/mkimage_test.cpp
  # pseudo-terminals as serial lines (termios, DTR and RTS on them, poll)
  comm/test_int_seriale_pty.cpp
  comm/test_linea_locale.cpp
  # its RFC 2217 server is a POSIX socket server in the test (the Windows
  # client meets bricola-sim in the end-to-end runs instead)
  comm/test_rfc2217.cpp
  # runs pyserial's RFC 2217 server, a Linux Python program
  comm/test_rfc2217_pyserial.cpp
  # bricola-sim, a Linux program, as the key's device over Unix-domain sockets
  key/memox_sim_test.cpp
  # a virtual HID key through the kernel's /dev/uhid
  key/memox_uhid_test.cpp
)

# The end-to-end tests run under Wine against the Linux bricola-sim: the
# scripts, and in them the tests that stay Linux-only.
set(BRICOLA_E2E_WINDOWS test_e2e.py test_e2e_68331.py test_e2e_bootstrap.py test_e2e_key.py test_e2e_tool.py
  test_e2e_tool_flash.py)
set(BRICOLA_SOLO_LINUX_E2E
  # a pseudo-terminal as standard error (the progress line)
  test_progress_line_on_a_terminal
  test_progress_line_on_a_terminal_and_results_on_stdout
  # unix: endpoints (Wine has no Unix-domain sockets) and the Linux serial
  # devices the port list finds
  test_ports_with_entries_and_found_devices
  # SIGTERM (Wine delivers no signals to Windows programs)
  test_sigint_and_sigterm_stop_a_micro_check_cleanly
  test_sigint_stops_a_backup_and_leaves_no_file
)
