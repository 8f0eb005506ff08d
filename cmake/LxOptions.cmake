# Warning and sanitizer flags for the project's own targets.
add_compile_options(-Wall -Wextra)
if(LX_WERROR)
  add_compile_options(-Werror)
endif()

option(LX_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(LX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LX_FUZZ needs clang")
  endif()
  # Coverage for every object the targets reach; only the targets link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(LX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(LX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT LX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LX_SANITIZE must be empty, 'address' or 'thread'")
endif()

# A shared library of every object of the units, with no symbol left undefined.
function(lx_add_units_library name)
  add_library(${name} SHARED)
  foreach(unit ${ARGN})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${unit}>)
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARGN})
  # clang leaves the sanitizer runtimes to the executable that loads the library.
  if(NOT (LX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${name} PRIVATE "-Wl,--no-undefined")
  endif()
endfunction()

# A driver's shared library from its units and its version script: every
# object of the units goes in, only the script's names leave. Makes
# <name>_internal, the same units for unit tests, and the test "<name>_exports"
# that compares the library's dynamic symbols with the script.
# SYMBOLIC_FUNCTIONS binds the library's calls of its own exported functions
# inside it (data keeps default binding, so hosts may copy-relocate globals).
function(lx_add_driver name)
  cmake_parse_arguments(ARG "SYMBOLIC_FUNCTIONS" "MAP" "UNITS" ${ARGN})
  lx_add_units_library(${name} ${ARG_UNITS})
  target_link_options(${name} PRIVATE "-Wl,--version-script=${ARG_MAP}")
  if(ARG_SYMBOLIC_FUNCTIONS)
    target_link_options(${name} PRIVATE "-Wl,-Bsymbolic-functions")
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_MAP})

  add_library(${name}_internal INTERFACE)
  target_link_libraries(${name}_internal INTERFACE ${ARG_UNITS})

  if(LX_BUILD_TESTS)
    add_test(NAME ${name}_exports
      COMMAND ${CMAKE_SOURCE_DIR}/tests/check_exports.sh $<TARGET_FILE:${name}> ${ARG_MAP})
  endif()
endfunction()

# The units of the tree: the first column of the layering table.
function(lx_read_units table out)
  file(STRINGS ${table} rows REGEX "^[a-z]")
  set(units "")
  foreach(row ${rows})
    string(REGEX MATCH "^[^ \t#]+" unit "${row}")
    if(NOT unit STREQUAL "allow")
      if(NOT TARGET ${unit})
        message(FATAL_ERROR "${table}: unit '${unit}' is not a library of the build")
      endif()
      list(APPEND units ${unit})
    endif()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# Each unit's headers under include/<unit>/ of the build, by their folder
# ("core/dbg.h"): a unit's sources find the headers of its own unit and of the
# units it links, and no others.
function(lx_link_unit_headers)
  foreach(unit ${ARGN})
    set(tree ${CMAKE_BINARY_DIR}/include/${unit})
    file(REMOVE_RECURSE ${tree})
    get_target_property(dir ${unit} SOURCE_DIR)
    get_target_property(sources ${unit} SOURCES)
    foreach(source ${sources})
      if(source MATCHES "\\.h$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE header)
        cmake_path(GET header PARENT_PATH folder)
        file(MAKE_DIRECTORY ${tree}/${folder})
        file(CREATE_LINK ${source} ${tree}/${header} SYMBOLIC)
      endif()
    endforeach()
    get_target_property(type ${unit} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${unit} INTERFACE ${tree})
    else()
      target_include_directories(${unit} PUBLIC ${tree})
    endif()
  endforeach()
endfunction()

# The test "layering": every source and header of the units includes only what
# the table lets its unit include; "layering_checker" shows that the check
# fails on a planted wrong include.
function(lx_add_layering_check table)
  set(manifest "")
  foreach(unit ${ARGN})
    get_target_property(dir ${unit} SOURCE_DIR)
    get_target_property(sources ${unit} SOURCES)
    get_target_property(type ${unit} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${unit} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${unit} LINK_LIBRARIES)
    endif()
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
      string(APPEND manifest "source ${unit} ${source}\n")
    endforeach()
    foreach(link ${links})
      if(TARGET ${link})
        string(APPEND manifest "link ${unit} ${link}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/units.txt "${manifest}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(checker ${CMAKE_SOURCE_DIR}/tests/check_layering.py)
  add_test(NAME layering COMMAND Python3::Interpreter ${checker} ${table} ${CMAKE_BINARY_DIR}/units.txt ${CMAKE_SOURCE_DIR})
  add_test(NAME layering_checker
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/check_layering_test.py ${checker} ${table} ${CMAKE_BINARY_DIR}/units.txt
            ${CMAKE_SOURCE_DIR})
endfunction()

# gtest_discover_tests lists and runs the program's tests through umockdev-wrapper.
function(lx_run_under_umockdev name)
  set(launcher ${CMAKE_SOURCE_DIR}/tests/support/umockdev-run.sh)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${launcher} TEST_LAUNCHER ${launcher})
endfunction()

# Registers a GoogleTest binary with CTest. LABELS "threaded" marks tests that also run under TSan.
# UMOCKDEV runs the binary under umockdev-wrapper, for tests that emulate device nodes.
# DRIVER (default lxdrv) is the driver whose units the test links: <DRIVER>_internal.
function(lx_add_gtest name)
  cmake_parse_arguments(ARG "UMOCKDEV" "PREFIX;DRIVER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_DRIVER)
    set(ARG_DRIVER lxdrv)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DRIVER}_internal GTest::gtest GTest::gtest_main ${ARG_LIBS})
  if(ARG_UMOCKDEV)
    lx_run_under_umockdev(${name})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# A test that loads a driver's shared library (DRIVER, default lxdrv) with
# dlopen as a host does: it links none of the driver and finds the library
# through <DRIVER>_LIBRARY (LXDRV_LIBRARY).
function(lx_add_host_gtest name)
  cmake_parse_arguments(ARG "UMOCKDEV" "DRIVER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_DRIVER)
    set(ARG_DRIVER lxdrv)
  endif()
  string(TOUPPER ${ARG_DRIVER} driver)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS} ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE ${driver}_LIBRARY="$<TARGET_FILE:${ARG_DRIVER}>")
  add_dependencies(${name} ${ARG_DRIVER})
  if(ARG_UMOCKDEV)
    lx_run_under_umockdev(${name})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# A fuzz target: LLVMFuzzerTestOneInput in SOURCES. Every build makes
# <name>_replay, which runs the committed CORPUS folder as a CTest test; with
# LX_FUZZ the libFuzzer program <name> is built as well.
function(lx_add_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
  if(LX_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
