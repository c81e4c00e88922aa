# Build step of the update test variant: a throw-away signing key pair, a test CA with a
# certificate for 127.0.0.1, and the variant's configuration and HTTPS client sources. Everything
# lands in the build tree; the secret key never leaves it.
#
# In: MINISIGN, OPENSSL, OUT, CONFIG_TEMPLATE, POLICY_FILE, CLIENT_TEMPLATE, PORT.

file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${err}")
  endif()
endfunction()

run(${MINISIGN} -G -f -W -p ${OUT}/release.pub -s ${OUT}/release.key)

file(WRITE ${OUT}/san.ext "subjectAltName=IP:127.0.0.1\n")
run(${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ${OUT}/ca.key -out ${OUT}/ca.pem -days 3650 -subj /CN=orvane-update-test-ca)
run(${OPENSSL} req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ${OUT}/server.key -out ${OUT}/server.csr -subj /CN=127.0.0.1)
run(${OPENSSL} x509 -req -in ${OUT}/server.csr -CA ${OUT}/ca.pem -CAkey ${OUT}/ca.key
    -CAcreateserial -out ${OUT}/server.pem -days 3650 -extfile ${OUT}/san.ext)

execute_process(COMMAND ${OPENSSL} base64 -A -in ${OUT}/release.pub
                OUTPUT_VARIABLE ORVANE_UPDATE_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot encode the test public key")
endif()
set(ORVANE_UPDATE_ENDPOINT
    "https://127.0.0.1:${PORT}/v1/update/{{target}}-{{arch}}/{{current_version}}")
file(READ ${POLICY_FILE} ORVANE_SECURITY_POLICY)
set(ORVANE_UPDATE_CA_FILE ${OUT}/ca.pem)
configure_file(${CONFIG_TEMPLATE} ${OUT}/config.cpp @ONLY)
configure_file(${CLIENT_TEMPLATE} ${OUT}/update_client.cpp @ONLY)
