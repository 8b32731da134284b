# Run by `cmake --install`: writes velquor.service into lib/systemd/system under the install prefix,
# its ExecStart pointing at the binary installed under that same prefix. Expects VELQUOR_UNIT_SOURCE
# and VELQUOR_BINDIR to be set by the install rule that includes it.
set(unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(READ "${VELQUOR_UNIT_SOURCE}" unit)
string(REPLACE "ExecStart=/usr/local/bin/velquor"
               "ExecStart=${CMAKE_INSTALL_PREFIX}/${VELQUOR_BINDIR}/velquor" unit "${unit}")
message(STATUS "Installing: ${unit_dir}/velquor.service")
file(MAKE_DIRECTORY "${unit_dir}")
file(WRITE "${unit_dir}/velquor.service" "${unit}")
