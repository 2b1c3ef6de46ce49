# Guest build helpers: freestanding x86-64 guest programs and linked modules,
# built with the system gcc as shared objects and packed by tools/mkboot into
# boot files under ${CMAKE_BINARY_DIR}/guests/.
#
#   zarn_add_guest_module(NAME n SOURCES src... [INIT symbol] [CFLAGS ...] [LDFLAGS ...])
#       -> ${CMAKE_BINARY_DIR}/guests/modules/n.so, target guest_module_n (ALL)
#   zarn_add_guest(NAME n SOURCES src... [MODULES m[:init=SYMBOL]...] [NO_LIBC]
#                  [VERSION v] [CAPABILITIES c] [MKBOOT_ARGS ...] [CFLAGS ...] [LDFLAGS ...])
#       -> ${CMAKE_BINARY_DIR}/guests/n.bin (main object guests/n.so), target guest_n (ALL)
#   zarn_add_guest_test(NAME t GUEST n [ARGS ...] [ENV K=V ...] [EXIT code]
#                       [STDOUT file] [STDERR file] [WORKDIR dir] [LABELS ...] [TIMEOUT s])
#       -> CTest test t running tests/guests/run_guest.py (labels guest + LABELS)
#
# The guests are compiled by custom commands with the system gcc, never with
# the project's compiler or launcher settings, so the guest flags stay exact.
#
# Flags and why:
#   -nostdlib -ffreestanding   no host C library, no crt files; everything the
#                              guest uses is an import or its own code
#   -fPIC -shared              one position-independent object per image part;
#                              mkboot turns its dynamic relocations into boot
#                              relocations (RELATIVE, GLOB_DAT, JUMP_SLOT, 64)
#   -fno-stack-protector       gcc's canary reads %fs:0x28, an fs: access the
#                              runtime cannot redirect (mkboot refuses it)
#   -fcf-protection=none       no endbr64 padding (harmless, but keeps code exact)
#   -Wl,-z,max-page-size=0x1000 -Wl,-z,common-page-size=0x1000
#                              segments aligned to the host's 4 KiB page, so
#                              every segment offset is a page multiple and no
#                              two segments with different rights share a page
#   -Wl,-z,separate-code       code on pages of its own, apart from the
#                              read-only headers and data
#   -Wl,--hash-style=sysv      a DT_HASH table, from which .dynsym can be sized
#                              without section headers
#   -Wl,--build-id=none -Wl,-z,noexecstack   no stray notes; quiet linker
# Undefined symbols are allowed: they are the guest's imports.

find_program(ZARN_GUEST_CC NAMES gcc PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ZARN_GUEST_CC NAMES gcc)
find_program(ZARN_GUEST_CXX NAMES g++ PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ZARN_GUEST_CXX NAMES g++)
if(NOT ZARN_GUEST_CC)
  message(FATAL_ERROR "guests need the system gcc (ZARN_GUEST_CC)")
endif()

set(ZARN_GUEST_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/tests/guests/include)
set(ZARN_GUEST_HEADER ${ZARN_GUEST_INCLUDE_DIR}/zarn_guest.h)
set(ZARN_GUEST_DIR ${CMAKE_BINARY_DIR}/guests)
set(ZARN_GUEST_CFLAGS
    -nostdlib -ffreestanding -fPIC -fno-stack-protector -fcf-protection=none
    -O2 -Wall -Wextra -I${ZARN_GUEST_INCLUDE_DIR})
set(ZARN_GUEST_CXXFLAGS ${ZARN_GUEST_CFLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(ZARN_GUEST_LDFLAGS
    -nostdlib -shared
    -Wl,-z,max-page-size=0x1000 -Wl,-z,common-page-size=0x1000 -Wl,-z,separate-code
    -Wl,--hash-style=sysv -Wl,--build-id=none -Wl,-z,noexecstack)
if(NOT ZARN_MKBOOT)
  set(ZARN_MKBOOT ${CMAKE_SOURCE_DIR}/tools/mkboot)
endif()
set(ZARN_MKBOOT_DEPENDS
    ${ZARN_MKBOOT} ${CMAKE_SOURCE_DIR}/tools/bootfile.py ${CMAKE_SOURCE_DIR}/tools/boot_records.py
    ${CMAKE_SOURCE_DIR}/tools/elf_reader.py ${CMAKE_SOURCE_DIR}/tools/boot_packer.py
    ${CMAKE_SOURCE_DIR}/src/runtime/import_names.inc)
set(ZARN_RUN_GUEST ${CMAKE_SOURCE_DIR}/tests/guests/run_guest.py)

# Compiles SOURCES into objects under DIR; the object list goes to OUT_VAR.
function(_zarn_guest_objects OUT_VAR DIR LABEL)
  cmake_parse_arguments(G "" "" "SOURCES;CFLAGS" ${ARGN})
  set(objects "")
  set(index 0)
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem "${src}" NAME)
    get_filename_component(ext "${src}" LAST_EXT)
    set(obj ${DIR}/${index}_${stem}.o)
    math(EXPR index "${index} + 1")
    if(ext MATCHES "^\\.(cpp|cc|cxx)$")
      if(NOT ZARN_GUEST_CXX)
        message(FATAL_ERROR "guest ${LABEL}: C++ source ${src} needs g++ (ZARN_GUEST_CXX)")
      endif()
      set(compiler ${ZARN_GUEST_CXX})
      set(flags ${ZARN_GUEST_CXXFLAGS})
    else()
      set(compiler ${ZARN_GUEST_CC})
      set(flags ${ZARN_GUEST_CFLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DIR}
      COMMAND ${compiler} ${flags} ${G_CFLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${ZARN_GUEST_HEADER}
      DEPFILE ${obj}.d
      COMMENT "Guest ${LABEL}: compiling ${stem}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects ${obj})
  endforeach()
  set(${OUT_VAR} ${objects} PARENT_SCOPE)
endfunction()

function(zarn_add_guest_module)
  cmake_parse_arguments(G "" "NAME;INIT" "SOURCES;CFLAGS;LDFLAGS" ${ARGN})
  if(NOT G_NAME OR NOT G_SOURCES)
    message(FATAL_ERROR "zarn_add_guest_module needs NAME and SOURCES")
  endif()
  set(so ${ZARN_GUEST_DIR}/modules/${G_NAME}.so)
  _zarn_guest_objects(objects ${ZARN_GUEST_DIR}/modules/${G_NAME}.obj "module ${G_NAME}"
                      SOURCES ${G_SOURCES} CFLAGS ${G_CFLAGS})
  add_custom_command(
    OUTPUT ${so}
    COMMAND ${ZARN_GUEST_CC} ${ZARN_GUEST_LDFLAGS} ${G_LDFLAGS} -o ${so} ${objects}
    DEPENDS ${objects}
    COMMENT "Guest module ${G_NAME}: linking ${G_NAME}.so"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(guest_module_${G_NAME} ALL DEPENDS ${so})
  set_property(GLOBAL PROPERTY ZARN_GUEST_MODULE_${G_NAME}_PATH ${so})
  set_property(GLOBAL PROPERTY ZARN_GUEST_MODULE_${G_NAME}_INIT "${G_INIT}")
endfunction()

function(zarn_add_guest)
  cmake_parse_arguments(G "NO_LIBC" "NAME;VERSION;CAPABILITIES"
                        "SOURCES;MODULES;MKBOOT_ARGS;CFLAGS;LDFLAGS" ${ARGN})
  if(NOT G_NAME OR NOT G_SOURCES)
    message(FATAL_ERROR "zarn_add_guest needs NAME and SOURCES")
  endif()
  if(NOT G_VERSION)
    set(G_VERSION 5)
  endif()
  if(NOT DEFINED G_CAPABILITIES)
    set(G_CAPABILITIES 1)
  endif()
  # Versions 1 and 2 hold no linked modules: the default libc is left out.
  set(modules ${G_MODULES})
  if(NOT G_NO_LIBC AND G_VERSION GREATER_EQUAL 3)
    list(PREPEND modules libc)
  endif()
  set(so ${ZARN_GUEST_DIR}/${G_NAME}.so)
  set(bin ${ZARN_GUEST_DIR}/${G_NAME}.bin)
  _zarn_guest_objects(objects ${ZARN_GUEST_DIR}/${G_NAME}.obj "${G_NAME}"
                      SOURCES ${G_SOURCES} CFLAGS ${G_CFLAGS})
  add_custom_command(
    OUTPUT ${so}
    COMMAND ${ZARN_GUEST_CC} ${ZARN_GUEST_LDFLAGS} ${G_LDFLAGS} -o ${so} ${objects}
    DEPENDS ${objects}
    COMMENT "Guest ${G_NAME}: linking ${G_NAME}.so"
    VERBATIM COMMAND_EXPAND_LISTS)
  set(module_args "")
  set(module_files "")
  set(module_targets "")
  foreach(entry IN LISTS modules)
    string(REGEX MATCH "^([^:]+)(:init=(.+))?$" _ "${entry}")
    set(m ${CMAKE_MATCH_1})
    set(init ${CMAKE_MATCH_3})
    # Module paths are fixed, so a module may be defined after its users.
    set(path ${ZARN_GUEST_DIR}/modules/${m}.so)
    if(NOT init)
      get_property(init GLOBAL PROPERTY ZARN_GUEST_MODULE_${m}_INIT)
    endif()
    if(init)
      list(APPEND module_args --module ${path}:init=${init})
    else()
      list(APPEND module_args --module ${path})
    endif()
    list(APPEND module_files ${path})
    list(APPEND module_targets guest_module_${m})
  endforeach()
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${Python3_EXECUTABLE} ${ZARN_MKBOOT} -o ${bin}
            --version ${G_VERSION} --capabilities ${G_CAPABILITIES}
            ${so} ${module_args} ${G_MKBOOT_ARGS}
    DEPENDS ${so} ${module_files} ${ZARN_MKBOOT_DEPENDS}
    COMMENT "Guest ${G_NAME}: packing ${G_NAME}.bin"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${bin})
  if(module_targets)
    add_dependencies(guest_${G_NAME} ${module_targets})
  endif()
endfunction()

function(zarn_add_guest_test)
  cmake_parse_arguments(G "" "NAME;GUEST;EXIT;STDOUT;STDERR;WORKDIR;TIMEOUT"
                        "ARGS;ENV;LABELS" ${ARGN})
  if(NOT G_NAME OR NOT G_GUEST)
    message(FATAL_ERROR "zarn_add_guest_test needs NAME and GUEST")
  endif()
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 30)
  endif()
  # The harness stops the guest a little before CTest would, to show its output.
  set(harness_timeout ${G_TIMEOUT})
  if(G_TIMEOUT GREATER 4)
    math(EXPR harness_timeout "${G_TIMEOUT} - 2")
  endif()
  if(NOT DEFINED G_EXIT OR G_EXIT STREQUAL "")
    set(G_EXIT 0)
  endif()
  set(cmd ${Python3_EXECUTABLE} ${ZARN_RUN_GUEST}
      --zarn $<TARGET_FILE:zarn> --boot ${ZARN_GUEST_DIR}/${G_GUEST}.bin
      --build ${CMAKE_BINARY_DIR} --src ${CMAKE_SOURCE_DIR}
      --exit ${G_EXIT} --timeout ${harness_timeout})
  foreach(kind STDOUT STDERR)
    if(G_${kind})
      get_filename_component(file "${G_${kind}}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      string(TOLOWER ${kind} option)
      list(APPEND cmd --${option} ${file})
    endif()
  endforeach()
  if(G_WORKDIR)
    list(APPEND cmd --workdir ${G_WORKDIR})
  endif()
  foreach(pair IN LISTS G_ENV)
    list(APPEND cmd --env ${pair})
  endforeach()
  list(APPEND cmd -- ${G_ARGS})
  add_test(NAME ${G_NAME} COMMAND ${cmd})
  set(labels guest ${G_LABELS})
  set_tests_properties(${G_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${G_TIMEOUT})
endfunction()

# The guest C library, linked module 0 of every guest unless NO_LIBC.
zarn_add_guest_module(NAME libc SOURCES ${CMAKE_SOURCE_DIR}/tests/guests/libc/libc.c
                      INIT module_start)
