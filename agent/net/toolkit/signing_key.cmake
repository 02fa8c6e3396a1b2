# The built-in verification key of signed downloads. A release names the
# public half of its own signing key with -DQAM_SIGNING_PUBLIC_KEY=<file>
# (an "RSA PUBLIC KEY" PEM file, as `openssl rsa -RSAPublicKey_out` writes
# it). Otherwise the build makes a 3072-bit pair in <build>/signing: the
# private half qam_sign_key.pem (mode 0600) stays there for the tests and the
# main job to sign with, and is never part of the sources.
set(QAM_SIGNING_PUBLIC_KEY "" CACHE FILEPATH "public key (RSA PUBLIC KEY PEM) that signed downloads are checked against; empty: made by the build")
find_program(QAM_OPENSSL openssl REQUIRED)

set(QAM_SIGNING_DIR ${PROJECT_BINARY_DIR}/signing)
if(QAM_SIGNING_PUBLIC_KEY)
  set(qam_signing_public ${QAM_SIGNING_PUBLIC_KEY})
else()
  set(qam_signing_private ${QAM_SIGNING_DIR}/qam_sign_key.pem)
  set(qam_signing_public ${QAM_SIGNING_DIR}/qam_sign_pub.pem)
  add_custom_command(
    OUTPUT ${qam_signing_private} ${qam_signing_public}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QAM_SIGNING_DIR}
    COMMAND ${QAM_OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out ${qam_signing_private}
    COMMAND chmod 600 ${qam_signing_private}
    COMMAND ${QAM_OPENSSL} rsa -in ${qam_signing_private} -RSAPublicKey_out -out ${qam_signing_public}
    COMMENT "Making the signing key pair of signed downloads"
    VERBATIM)
endif()

# qam_builtin_key_source(TARGET): adds the generated source holding the key's text.
function(qam_builtin_key_source target)
  set(src ${PROJECT_BINARY_DIR}/generated/agent/net/toolkit/builtin_key.cpp)
  add_custom_command(
    OUTPUT ${src}
    COMMAND ${CMAKE_COMMAND} -DIN=${qam_signing_public} -DOUT=${src}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_key.cmake
    DEPENDS ${qam_signing_public} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_key.cmake
    COMMENT "Embedding the verification key"
    VERBATIM)
  target_sources(${target} PRIVATE ${src})
endfunction()
