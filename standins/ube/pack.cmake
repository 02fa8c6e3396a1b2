# Packs the stand-in scanner component into its package archive.
#   cmake -DSRC=<package templates> -DSTAGE=<scratch dir> -DOUT=<archive>
#         -DVERSION=<a.b.c.d> -DRELEASE=first|next|broken -DROOT=<image root>
#         -DINTERP=<platform dir> -DPROGRAMS=<prog;...> -DZIP=<zip> -DZIPNOTE=<zipnote>
#         -P pack.cmake
# Entry names are ROOT + INTERP + "/" + <top directory> + "/..." as the
# installer expects. Info-ZIP stores only relative names, so the entries are
# renamed with zipnote.
foreach(v SRC STAGE OUT VERSION RELEASE ROOT INTERP PROGRAMS ZIP ZIPNOTE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "pack.cmake: ${v} is not set")
  endif()
endforeach()

set(UBE_VERSION ${VERSION})
file(REMOVE_RECURSE ${STAGE})
set(img ${STAGE}/${INTERP})
foreach(d bin config config/xss properties install)
  file(MAKE_DIRECTORY ${img}/${d})
endforeach()

foreach(p ${PROGRAMS})
  file(COPY ${p} DESTINATION ${img}/bin
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

file(GLOB_RECURSE templates RELATIVE ${SRC} ${SRC}/*)
foreach(t ${templates})
  # The first release carries a file the next one dropped, the next one a new file.
  if(t STREQUAL "properties/legacy.properties" AND NOT RELEASE STREQUAL "first")
    continue()
  endif()
  if(t STREQUAL "properties/added.properties" AND RELEASE STREQUAL "first")
    continue()
  endif()
  configure_file(${SRC}/${t} ${img}/${t} @ONLY)
endforeach()
if(RELEASE STREQUAL "broken")
  # Renamed below to a name that climbs out of its directory, which the
  # installer refuses, so the last extraction pass fails.
  file(WRITE ${img}/install/zz_escape.txt "must never be written\n")
endif()

file(REMOVE ${OUT} ${OUT}.tmp)
execute_process(COMMAND ${ZIP} -r -X -q ${OUT}.tmp ${INTERP} WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed: ${rc}")
endif()

if(NOT ROOT STREQUAL "" OR RELEASE STREQUAL "broken")
  execute_process(COMMAND ${ZIPNOTE} ${OUT}.tmp OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zipnote failed: ${rc}")
  endif()
  string(REPLACE "\n" ";" lines "${notes}")
  set(renamed "")
  foreach(line ${lines})
    string(APPEND renamed "${line}\n")
    if(line MATCHES "^@ ([^(].*)$")
      string(REPLACE "install/zz_escape.txt" "install/../../zz_escape.txt" name "${CMAKE_MATCH_1}")
      string(APPEND renamed "@=${ROOT}${name}\n")
    endif()
  endforeach()
  file(WRITE ${STAGE}/notes.txt "${renamed}")
  execute_process(COMMAND ${ZIPNOTE} -w ${OUT}.tmp INPUT_FILE ${STAGE}/notes.txt RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zipnote -w failed: ${rc}")
  endif()
endif()
file(RENAME ${OUT}.tmp ${OUT})
