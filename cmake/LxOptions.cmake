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

# One folder's sources of lxdrv as an object library, linked into liblxdrv.so and
# into the internal library that unit tests use.
function(lxdrv_add_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY LXDRV_OBJECT_LIBS ${name})
endfunction()

# gtest_discover_tests lists and runs the program's tests through umockdev-wrapper.
function(lx_run_under_umockdev name)
  set(launcher ${CMAKE_SOURCE_DIR}/tests/support/umockdev-run.sh)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${launcher} TEST_LAUNCHER ${launcher})
endfunction()

# Registers a GoogleTest binary with CTest. LABELS "threaded" marks tests that also run under TSan.
# UMOCKDEV runs the binary under umockdev-wrapper, for tests that emulate device nodes.
function(lx_add_gtest name)
  cmake_parse_arguments(ARG "UMOCKDEV" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lxdrv_internal GTest::gtest GTest::gtest_main ${ARG_LIBS})
  if(ARG_UMOCKDEV)
    lx_run_under_umockdev(${name})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# A test that loads liblxdrv.so with dlopen as a host does: it links none of
# the driver and finds the library through LXDRV_LIBRARY.
function(lx_add_host_gtest name)
  cmake_parse_arguments(ARG "UMOCKDEV" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS} ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE LXDRV_LIBRARY="$<TARGET_FILE:lxdrv>")
  add_dependencies(${name} lxdrv)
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
