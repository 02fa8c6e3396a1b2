# What a library shows its callers. A library folder's surface.txt lists its
# public headers ("header NAME" lines, relative to the folder); the library's
# callers get an include folder in the build tree that holds only those, as
# forwarding headers, while the library's own sources, tests and fuzzers see
# every header of its source folders. scripts/check_includes.py checks the
# same boundary for includes that go around it by path.

# qam_library_surface(TARGET SOURCE_DIRS...): run in the library's folder.
function(qam_library_surface target)
  set(surface ${CMAKE_CURRENT_SOURCE_DIR}/surface.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${surface})
  file(STRINGS ${surface} lines REGEX "^header ")
  set(public_dir ${CMAKE_CURRENT_BINARY_DIR}/public)
  set(written "")
  foreach(line ${lines})
    string(REGEX REPLACE "^header +" "" header "${line}")
    set(real ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${real})
      message(FATAL_ERROR "${target}: surface.txt names a missing header ${header}")
    endif()
    get_filename_component(name ${header} NAME)
    # Written only when it changes, so that a new configuration rebuilds nothing.
    file(CONFIGURE OUTPUT ${public_dir}/${name} CONTENT "// Public header of ${target}.\n#include \"${real}\"\n"
         @ONLY)
    list(APPEND written ${public_dir}/${name})
  endforeach()
  # A header taken off the list leaves the folder too.
  file(GLOB present ${public_dir}/*)
  foreach(file ${present})
    if(NOT file IN_LIST written)
      file(REMOVE ${file})
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${public_dir} PRIVATE ${ARGN})
  set_property(TARGET ${target} PROPERTY QAM_INTERNAL_INCLUDES ${ARGN})
endfunction()

# qam_internal_access(TARGET LIBRARY): TARGET (a test or fuzz program of the
# library) may include the library's internal headers too.
function(qam_internal_access target library)
  if(TARGET ${library})
    get_target_property(internal ${library} QAM_INTERNAL_INCLUDES)
    if(internal)
      target_include_directories(${target} PRIVATE ${internal})
    endif()
  endif()
endfunction()
