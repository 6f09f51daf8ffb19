# Extracts ACPICA's paths from the Linux source tarball into DESTINATION and
# applies the project's fixes to them (PATCH, once, right after extraction):
#   cmake -DTARBALL=FILE -DTOP=FOLDER -DPATCH=FILE -DDESTINATION=DIR [-DCACHE=DIR] -P acpica_extract.cmake
# Every tree is made in a fresh folder beside its place and renamed into
# place once complete, so that an interrupted extraction is never taken for
# one.
#
# CACHE, when given, is a folder that the builds of one checkout share (the
# Makefile's build, sanitizer and fuzz builds): the patched tree is made
# there once, under a name from the SHA-256 of the tarball, the patch and
# this script, and each build copies it into its DESTINATION (a few
# megabytes) instead of reading the 138 MB of xz again. A tree in the cache
# is never changed once in place; a changed tarball or patch is another
# name.
set(paths ${TOP}/drivers/acpi/acpica ${TOP}/include/acpi)

# A patched tree in DIR, made afresh.
function(extract_tree dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND tar -xJf ${TARBALL} -C ${dir} --strip-components=1 ${paths} RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${dir}/include/acpi/acpixf.h)
    message(FATAL_ERROR "ACPICA could not be extracted from ${TARBALL} (tar: ${status})")
  endif()
  execute_process(COMMAND patch -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch --quiet -d ${dir} -i ${PATCH}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The fixes ${PATCH} do not apply to the ACPICA of ${TARBALL} (patch: ${status})")
  endif()
  file(STRINGS ${dir}/include/acpi/acpixf.h version REGEX "define ACPI_CA_VERSION")
  message(STATUS "ACPICA: ${version}, with the fixes of ${PATCH}")
  file(TOUCH ${dir}/.extracted)
endfunction()

file(REMOVE_RECURSE ${DESTINATION}.tmp ${DESTINATION})
if(NOT CACHE)
  extract_tree(${DESTINATION}.tmp)
else()
  file(SHA256 ${TARBALL} tarball_hash)
  file(SHA256 ${PATCH} patch_hash)
  file(SHA256 ${CMAKE_CURRENT_LIST_FILE} script_hash)
  string(SHA256 key "${tarball_hash} ${patch_hash} ${script_hash}")
  string(SUBSTRING ${key} 0 24 key)
  set(entry ${CACHE}/acpica-${key})
  if(NOT EXISTS ${entry}/.extracted)
    # Made under a name of this build's own: two builds that fill the cache
    # at once each make their tree, and the first one renamed wins.
    string(SHA256 mine "${DESTINATION}")
    string(SUBSTRING ${mine} 0 12 mine)
    file(MAKE_DIRECTORY ${CACHE})
    extract_tree(${entry}.tmp-${mine})
    execute_process(COMMAND ${CMAKE_COMMAND} -E rename ${entry}.tmp-${mine} ${entry}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    file(REMOVE_RECURSE ${entry}.tmp-${mine})
    if(NOT EXISTS ${entry}/.extracted)
      message(FATAL_ERROR "ACPICA could not be kept in ${entry}")
    endif()
  else()
    message(STATUS "ACPICA: from ${entry}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_directory ${entry} ${DESTINATION}.tmp RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${DESTINATION}.tmp/.extracted)
    message(FATAL_ERROR "ACPICA could not be copied from ${entry}")
  endif()
  # The build's own mark of the extraction, newer than what it was made from.
  file(TOUCH ${DESTINATION}.tmp/.extracted)
endif()
file(RENAME ${DESTINATION}.tmp ${DESTINATION})
