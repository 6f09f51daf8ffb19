# Extracts ACPICA's paths from the Linux source tarball into DESTINATION:
#   cmake -DTARBALL=FILE -DTOP=FOLDER -DDESTINATION=DIR -P acpica_extract.cmake
# Into a fresh folder beside DESTINATION first, renamed into place once
# complete, so that an interrupted extraction is never taken for one.
file(REMOVE_RECURSE ${DESTINATION}.tmp ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION}.tmp)
execute_process(
  COMMAND tar -xJf ${TARBALL} -C ${DESTINATION}.tmp --strip-components=1
          ${TOP}/drivers/acpi/acpica ${TOP}/include/acpi
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${DESTINATION}.tmp/include/acpi/acpixf.h)
  message(FATAL_ERROR "ACPICA could not be extracted from ${TARBALL} (tar: ${status})")
endif()
file(STRINGS ${DESTINATION}.tmp/include/acpi/acpixf.h version REGEX "define ACPI_CA_VERSION")
message(STATUS "ACPICA: ${version}")
file(TOUCH ${DESTINATION}.tmp/.extracted)
file(RENAME ${DESTINATION}.tmp ${DESTINATION})
