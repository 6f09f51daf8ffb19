# ACPICA, the ACPI Component Architecture's AML interpreter (version
# 20220331, dual licensed BSD-3-Clause OR GPL-2.0), as a static library for
# the sandbox that evaluates the machine's ACPI tables (src/access/acpi).
# Its source is the kernel's copy in Debian's linux-source-6.1 package: the
# build extracts drivers/acpi/acpica/ and include/acpi/ from the tarball
# once into the build folder, applies the project's fixes to them
# (acpica_fixes.patch: faults that malformed AML reaches), and compiles the
# objects the kernel's own Makefile lists (the debugger, disassembler and
# the kernel's optional parts left out). None of its files are part of this
# project's source.
#
# It is compiled with its own flags, outside this project's warnings: the
# kernel's definitions (_LINUX, PCI configuration regions on) and the one
# header the kernel has and user space lacks (linux/kmemleak.h, a shim).
# The services it asks of its host (acpi_os_*) are the sandbox's.
enable_language(C)
set(VEQ_LINUX_SOURCE_TARBALL "/usr/src/linux-source-6.1.tar.xz" CACHE FILEPATH
    "The Linux kernel source tarball (Debian: linux-source-6.1) that ACPICA is compiled from")
if(NOT EXISTS "${VEQ_LINUX_SOURCE_TARBALL}")
  message(FATAL_ERROR "ACPICA is compiled from ${VEQ_LINUX_SOURCE_TARBALL}, which is missing (Debian: apt-get install linux-source-6.1)")
endif()
set(VEQ_ACPICA_CACHE "" CACHE PATH
    "A folder the builds of one checkout share, where the extracted ACPICA is kept once (empty: none)")
# The tarball's top folder is named as the file is.
get_filename_component(acpica_tarball_name "${VEQ_LINUX_SOURCE_TARBALL}" NAME)
string(REGEX REPLACE "\\.tar(\\.[a-z0-9]+)?$" "" acpica_tarball_top "${acpica_tarball_name}")
set(acpica_dir ${CMAKE_BINARY_DIR}/acpica)
set(acpica_objects
  dsargs dscontrol dsdebug dsfield dsinit dsmethod dsmthdat dsobject dsopcode
  dspkginit dsutils dswexec dswload dswload2 dswscope dswstate evevent evgpe
  evgpeblk evgpeinit evgpeutil evglock evhandler evmisc evregion evrgnini
  evsci evxface evxfevnt evxfgpe evxfregn exconcat exconfig exconvrt excreate
  exdebug exdump exfield exfldio exmisc exmutex exnames exoparg1 exoparg2
  exoparg3 exoparg6 exprep exregion exresnte exresolv exresop exserial
  exstore exstoren exstorob exsystem extrace exutils hwacpi hwesleep hwgpe
  hwregs hwsleep hwvalid hwxface hwxfsleep hwpci nsaccess nsalloc nsarguments
  nsconvert nsdump nseval nsinit nsload nsnames nsobject nsparse nspredef
  nsprepkg nsrepair nsrepair2 nssearch nsutils nswalk nsxfeval nsxfname
  nsxfobj psargs psloop psobject psopcode psopinfo psparse psscope pstree
  psutils pswalk psxface rsaddr rscalc rscreate rsdumpinfo rsinfo rsio rsirq
  rslist rsmemory rsmisc rsserial rsutils rsxface tbdata tbfadt tbfind
  tbinstal tbprint tbutils tbxface tbxfload tbxfroot utaddress utalloc
  utascii utbuffer utcopy utexcep utdebug utdecode utdelete uterror uteval
  utglobal uthex utids utinit utlock utmath utmisc utmutex utnonansi utobject
  utosi utownerid utpredef utresdecode utresrc utstate utstring utstrsuppt
  utstrtoul64 utxface utxfinit utxferror utxfmutex)
list(TRANSFORM acpica_objects PREPEND ${acpica_dir}/drivers/acpi/acpica/ OUTPUT_VARIABLE acpica_sources)
list(TRANSFORM acpica_sources APPEND .c)
add_custom_command(
  OUTPUT ${acpica_dir}/.extracted ${acpica_sources} ${acpica_dir}/include/acpi/acpi.h
  COMMAND ${CMAKE_COMMAND} -DTARBALL=${VEQ_LINUX_SOURCE_TARBALL} -DTOP=${acpica_tarball_top}
          -DPATCH=${CMAKE_CURRENT_LIST_DIR}/acpica_fixes.patch -DDESTINATION=${acpica_dir}
          -DCACHE=${VEQ_ACPICA_CACHE} -P ${CMAKE_CURRENT_LIST_DIR}/acpica_extract.cmake
  DEPENDS ${VEQ_LINUX_SOURCE_TARBALL} ${CMAKE_CURRENT_LIST_DIR}/acpica_extract.cmake
          ${CMAKE_CURRENT_LIST_DIR}/acpica_fixes.patch
  COMMENT "Extracting ACPICA from ${VEQ_LINUX_SOURCE_TARBALL}"
  VERBATIM)
add_library(acpica STATIC ${acpica_sources})
target_include_directories(acpica SYSTEM PUBLIC ${acpica_dir}/include)
target_include_directories(acpica PRIVATE ${PROJECT_SOURCE_DIR}/src/access/acpi/shim)
# The definitions its headers are read with, here and in the sandbox alike.
# Its moves of names and table fields byte by byte (its form for processors
# without misaligned access): an unaligned load is undefined in C even
# where the processor allows it, and the sanitizers stop at the first.
target_compile_definitions(acpica PUBLIC _LINUX ACPI_PCI_CONFIGURED ACPI_MISALIGNMENT_NOT_SUPPORTED
                           PRIVATE BUILDING_ACPICA)
# As the kernel builds it: no aliasing assumptions, and no null-pointer
# checks deleted after a pointer was given to memcpy (ACPICA copies the
# empty buffers and strings it makes, whose data pointer is null, with
# length zero).
target_compile_options(acpica PRIVATE -w -fno-strict-aliasing -fno-delete-null-pointer-checks
                       -include ${PROJECT_SOURCE_DIR}/src/access/acpi/shim/acpica_config.h)
# Under the sanitizers, the two habits of its code the kernel's build
# allows, at which the sanitizers would stop: its resource descriptors
# are packed structures read where they lie in the AML, at any address
# (x86 allows it), and those copies of no bytes from a null pointer.
if(VEQ_SANITIZE OR VEQ_FUZZ)
  target_compile_options(acpica PRIVATE -fno-sanitize=alignment,nonnull-attribute)
endif()
set_target_properties(acpica PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
