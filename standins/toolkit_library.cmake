# qam_toolkit_library(TARGET OUTPUT file-stem DIR directory SOURCES ... DEFINITIONS ... LIBS ...):
# one library of the toolkit stand-ins, opened by the agent with dlopen: built
# over OpenSSL (and the static LIBS, whose symbols stay inside it) into DIR as
# lib<file-stem>.so, finding what lies beside it through RUNPATH $ORIGIN. The
# version texts of the stand-ins come from here.
include_guard(DIRECTORY)
find_package(OpenSSL 3 REQUIRED)

set(QAM_BRELOK_DIR ${PROJECT_BINARY_DIR}/brelok CACHE INTERNAL "toolkit directory of the stand-ins")
set(QAM_TOOLKIT_STANDIN_VERSION "8.0.50.89")

function(qam_toolkit_library target)
  cmake_parse_arguments(T "" "OUTPUT;DIR" "SOURCES;DEFINITIONS;LIBS" ${ARGN})
  add_library(${target} MODULE ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${T_LIBS} OpenSSL::Crypto)
  target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS}
    BRELOK_STANDIN_VERSION="${QAM_TOOLKIT_STANDIN_VERSION}" YRM_STANDIN_VERSION="${QAM_TOOLKIT_STANDIN_VERSION}")
  # A library with GNU unique symbols can never be unloaded; the agent's
  # binding relies on dlclose really unmapping what it opened.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  # What a static library brings in is not exported: the agent that opens the
  # library has its own copies of the same names.
  target_link_options(${target} PRIVATE -Wl,--enable-new-dtags -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${T_OUTPUT} PREFIX "lib" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${T_DIR}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
endfunction()
