# Compile options for our own code, and test/bench registration.
set(WENDRAL_WARNINGS -Wall -Wextra)
if(WENDRAL_WERROR)
  list(APPEND WENDRAL_WARNINGS -Werror)
endif()
# LLVM's linker, where the compiler takes it: it links a sanitized test
# program in about a third of the time GNU ld takes (2.3 against 6.5 s).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld WENDRAL_HAVE_LLD)
if(WENDRAL_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(WENDRAL_SANITIZE)
  # Every test program links its own copy of the instrumented libraries, and
  # the sanitizers' per-check data makes each one large. Position-dependent
  # programs need no dynamic relocations for that data, and the line tables
  # are compressed: the tier's build folder shrinks from about 5 to 3.5 GB,
  # which a CI machine's small disk needs.
  # No vptr check: WebKit's libraries call the inline standard-library code
  # our program carries (a shared pointer's release, say) on objects whose
  # types they made, which that check cannot see, and it ends the client.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -fno-pie -gz)
  add_link_options(-fsanitize=address,undefined -no-pie -gz)
endif()
if(WENDRAL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "WENDRAL_FUZZ needs clang (scripts/fuzz.sh configures build/fuzz with clang-14)")
  endif()
  # Everything is instrumented for coverage and checked by the sanitizers;
  # only the fuzz targets link libFuzzer's driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Applies our warnings and include root to a target of ours.
function(wendral_target target)
  target_compile_options(${target} PRIVATE ${WENDRAL_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(WENDRAL_LOOPBACK_CLOUD)
    target_compile_definitions(${target} PUBLIC WENDRAL_LOOPBACK_CLOUD=1)
  endif()
endfunction()

include(GoogleTest)

# Tests that start `node` (test peers, the stand-in cloud) get the Node.js
# of cmake/WendralNode.cmake, whatever PATH ctest runs with.
function(wendral_test_node_path)
  if(WENDRAL_NODE_BIN_DIR)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${WENDRAL_NODE_BIN_DIR}")
  endif()
endfunction()

# wendral_test(name SOURCES ... LIBS ... [DESKTOP] [TIMEOUT s] [ARGS ...])
# Unit tests run without a display; DESKTOP tests run under Xvfb and a
# private session bus (scripts/test.sh starts ctest inside both).
function(wendral_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  wendral_target(${name})
  # Never batched (WENDRAL_UNITY): each test file has helpers of its own in
  # its anonymous namespace, often named as those of the program's other files.
  set_property(TARGET ${name} PROPERTY UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  wendral_test_pch(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    # One process per test case ("<name>.<Suite>.<Case>"): a case never meets
    # the windows, pages, pointer or state an earlier case left behind. The
    # cases are read from the sources, so listing needs no display.
    gtest_add_tests(TARGET ${name} SOURCES ${T_SOURCES} EXTRA_ARGS ${T_ARGS}
      TEST_PREFIX "${name}." TEST_LIST cases)
    set_tests_properties(${cases} PROPERTIES LABELS desktop TIMEOUT ${T_TIMEOUT})
    wendral_test_node_path(${cases})
    set_property(GLOBAL APPEND PROPERTY WENDRAL_DESKTOP_TESTS ${name})
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    wendral_unit_labels(${name} ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    wendral_test_node_path(${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY WENDRAL_ALL_TESTS ${name})
endfunction()

# Every test file starts with GoogleTest, GoogleMock and the standard headers
# they pull in, parsed once into a precompiled header the test programs
# share: parsing them again was about a tenth of the test files' compile time
# under the sanitizers (code generation is the rest).
function(wendral_test_pch target)
  if(NOT TARGET wendral_test_pch)
    set(stub ${CMAKE_BINARY_DIR}/wendral_test_pch.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Holds the test programs' shared precompiled header.\n")
    endif()
    add_library(wendral_test_pch OBJECT ${stub})
    wendral_target(wendral_test_pch)
    target_link_libraries(wendral_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(wendral_test_pch PRIVATE -pthread)
    target_precompile_headers(wendral_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map> <memory> <functional>
      <chrono> <thread> <mutex> <optional> <filesystem>)
  endif()
  # GTK's flags bring -pthread (_REENTRANT) to some programs: all have it, so
  # one header fits every program.
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM wendral_test_pch)
endfunction()

# Labels a unit test "unit" and files the programs it needs under the
# aggregate target that builds them.
function(wendral_unit_labels test)
  set_tests_properties(${test} PROPERTIES LABELS unit)
  if(ARGN)
    set_property(GLOBAL APPEND PROPERTY WENDRAL_UNIT_TESTS ${ARGN})
  endif()
endfunction()

# A test that is a script or another program (not a gtest binary).
function(wendral_script_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "COMMAND;DEPENDS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  wendral_test_node_path(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_DESKTOP)
    set_tests_properties(${name} PROPERTIES LABELS desktop)
    if(T_DEPENDS)
      set_property(GLOBAL APPEND PROPERTY WENDRAL_DESKTOP_TESTS ${T_DEPENDS})
    endif()
  else()
    wendral_unit_labels(${name} ${T_DEPENDS})
  endif()
  if(T_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY WENDRAL_ALL_TESTS ${T_DEPENDS})
  endif()
endfunction()

# wendral_bench(name SOURCES ... LIBS ...)
function(wendral_bench name)
  if(NOT WENDRAL_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  wendral_target(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY WENDRAL_BENCHES ${name})
endfunction()

# wendral_fuzz(name SOURCES ... LIBS ... CORPUS dir)
# A libFuzzer target, built only with WENDRAL_FUZZ. CORPUS is its folder of
# seeds in the repository; scripts/fuzz.sh runs every target on its seeds.
function(wendral_fuzz name)
  if(NOT WENDRAL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  wendral_target(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY WENDRAL_FUZZERS ${name})
  set_property(GLOBAL PROPERTY WENDRAL_FUZZ_CORPUS_${name} ${F_CORPUS})
endfunction()

# Aggregate targets: `unit-tests` builds what the unit tier needs,
# `desktop-tests` what the desktop tier needs, `benches` every benchmark. CI
# builds all of them once, in one build under the sanitizers.
function(wendral_finish_test_targets)
  foreach(kind IN ITEMS unit desktop)
    string(TOUPPER ${kind} upper)
    get_property(programs GLOBAL PROPERTY WENDRAL_${upper}_TESTS)
    add_custom_target(${kind}-tests)
    if(programs)
      list(REMOVE_DUPLICATES programs)
      add_dependencies(${kind}-tests ${programs})
    endif()
  endforeach()
  get_property(benches GLOBAL PROPERTY WENDRAL_BENCHES)
  add_custom_target(benches)
  if(benches)
    add_dependencies(benches ${benches})
  endif()
  # `fuzz-targets` builds every fuzz target; fuzz-targets.txt lists each as
  # "name<TAB>program<TAB>seed folder" for scripts/fuzz.sh.
  get_property(fuzzers GLOBAL PROPERTY WENDRAL_FUZZERS)
  if(fuzzers)
    add_custom_target(fuzz-targets)
    add_dependencies(fuzz-targets ${fuzzers})
    set(list "")
    foreach(f IN LISTS fuzzers)
      get_property(corpus GLOBAL PROPERTY WENDRAL_FUZZ_CORPUS_${f})
      string(APPEND list "${f}\t$<TARGET_FILE:${f}>\t${corpus}\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${list}")
  endif()
endfunction()

# With WENDRAL_UNITY, only targets of two or more C++ sources are batched: a
# lone source gains nothing, and keeps its own object and warnings.
function(wendral_unity_batches_only)
  if(NOT WENDRAL_UNITY)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(unity ${t} UNITY_BUILD)
      if(NOT unity)
        continue()
      endif()
      get_target_property(sources ${t} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
      list(LENGTH sources count)
      if(count LESS 2)
        set_property(TARGET ${t} PROPERTY UNITY_BUILD OFF)
      elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # In a batch every source is an included file, so g++ takes the types
        # of its anonymous namespace (and its lambdas) for a header's; the
        # warning is about headers shared between files, which these are not.
        set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endforeach()
  endwhile()
endfunction()
