# Warning and sanitizer flags shared by every target of the project.
# Designated initializers that leave members at their defaults are intended.
# -Wshadow: a name that hides another in an enclosing scope is renamed.
add_compile_options(-Wall -Wextra -Wshadow -Wno-missing-field-initializers)
if(QAM_WERROR)
  add_compile_options(-Werror)
endif()
# Debug and sanitizer builds check lock use: a thread that takes a lock it
# holds, or releases one it does not hold, stops at once.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR QAM_SANITIZE OR QAM_TSAN)
  add_compile_definitions(QAM_LOCK_CHECKS)
endif()
if(QAM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QAM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QAM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QAM_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# qam_add_tests(NAME SOURCES... LIBS...): one GoogleTest executable, its cases registered with CTest.
function(qam_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qamtest GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# qam_add_fuzzer(NAME SOURCES... LIBS...): a libFuzzer target, built only with QAM_FUZZ.
# Fuzzers land in <build>/fuzz; scripts/test.sh runs each one briefly, seeded from
# the folder fuzz-corpus/<name> beside its sources when there is one.
function(qam_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(QAM_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()

# qam_subsystem_tests(NAME DIR LIBS...): every DIR/tests/*.cpp goes into one
# test program, every DIR/fuzz/*.cpp becomes a fuzzer named after its file;
# both may include the internal headers of the library NAME.
function(qam_subsystem_tests name dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(test_sources)
    qam_add_tests(${name}_tests SOURCES ${test_sources} LIBS ${ARGN})
    target_compile_definitions(${name}_tests PRIVATE
      QAM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QAM_BUILD_DIR="${PROJECT_BINARY_DIR}")
    target_include_directories(${name}_tests PRIVATE ${dir}/tests)
    qam_internal_access(${name}_tests ${name})
  endif()
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(stem ${src} NAME_WE)
    qam_add_fuzzer(${stem} SOURCES ${src} LIBS ${ARGN})
    if(TARGET ${stem})
      qam_internal_access(${stem} ${name})
    endif()
  endforeach()
endfunction()
