# cmake -DIN=<RSA PUBLIC KEY PEM> -DOUT=<source> -P embed_key.cmake: writes the
# source defining zorBuiltInPublicKey, the PEM's Base64 lines each ended by a
# line feed.
file(STRINGS ${IN} lines)
list(LENGTH lines count)
if(count LESS 3)
  message(FATAL_ERROR "${IN}: not a PEM file")
endif()
list(GET lines 0 first)
math(EXPR last_index "${count} - 1")
list(GET lines ${last_index} last)
if(NOT first STREQUAL "-----BEGIN RSA PUBLIC KEY-----" OR NOT last STREQUAL "-----END RSA PUBLIC KEY-----")
  message(FATAL_ERROR "${IN}: not an RSA PUBLIC KEY PEM file (openssl rsa -pubin -RSAPublicKey_out makes one)")
endif()
list(SUBLIST lines 1 ${count} body)
list(REMOVE_AT body -1)
set(text "")
foreach(line ${body})
  if(NOT line MATCHES "^[A-Za-z0-9+/=]+$")
    message(FATAL_ERROR "${IN}: a line that is not Base64: ${line}")
  endif()
  string(APPEND text "    \"${line}\\n\"\n")
endforeach()
file(WRITE ${OUT}.tmp
"// Made by the build from the public half of the signing key of signed downloads.
#include \"agent/net/toolkit/crypto_context.h\"

const char zorBuiltInPublicKey[] =
${text};
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
