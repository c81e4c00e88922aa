# Build step of the update test variant: a throw-away signing key pair, a test CA with a
# certificate for HOST, and the variant's configuration and HTTPS client sources. Everything
# lands in the build tree; the secret key never leaves it.
#
# In: MINISIGN, OPENSSL, OUT, CONFIG_TEMPLATE, POLICY_FILE, CLIENT_TEMPLATE, PORT, HOST (a name or
# an IPv4 address), VERSION (the variant's own), CA_FILE (the one CA its client trusts; empty: the
# system's store, to which the test adds the CA).

file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${err}")
  endif()
endfunction()

run(${MINISIGN} -G -f -W -p ${OUT}/release.pub -s ${OUT}/release.key)

if(HOST MATCHES "^[0-9.]+$")
  file(WRITE ${OUT}/san.ext "subjectAltName=IP:${HOST}\n")
else()
  file(WRITE ${OUT}/san.ext "subjectAltName=DNS:${HOST}\n")
endif()
# RSA, not ECDSA: Wine's certificate check rejects an ECDSA signature whose r or s has a leading
# zero byte (about one signature in 128), so one fresh build tree in some sixty had certificates
# that the Windows run could never trust.
run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes
    -keyout ${OUT}/ca.key -out ${OUT}/ca.pem -days 3650 -subj /CN=orvane-update-test-ca)
run(${OPENSSL} req -newkey rsa:2048 -nodes
    -keyout ${OUT}/server.key -out ${OUT}/server.csr -subj /CN=${HOST})
run(${OPENSSL} x509 -req -in ${OUT}/server.csr -CA ${OUT}/ca.pem -CAkey ${OUT}/ca.key
    -CAcreateserial -out ${OUT}/server.pem -days 3650 -extfile ${OUT}/san.ext)
run(${OPENSSL} x509 -in ${OUT}/ca.pem -outform der -out ${OUT}/ca.der)

execute_process(COMMAND ${OPENSSL} base64 -A -in ${OUT}/release.pub
                OUTPUT_VARIABLE ORVANE_UPDATE_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot encode the test public key")
endif()
set(ORVANE_UPDATE_ENDPOINT
    "https://${HOST}:${PORT}/v1/update/{{target}}-{{arch}}/{{current_version}}")
file(READ ${POLICY_FILE} ORVANE_SECURITY_POLICY)
set(ORVANE_UPDATE_CA_FILE "${CA_FILE}")
string(REPLACE "." ";" version_parts "${VERSION}")
list(GET version_parts 0 PROJECT_VERSION_MAJOR)
list(GET version_parts 1 PROJECT_VERSION_MINOR)
list(GET version_parts 2 PROJECT_VERSION_PATCH)
configure_file(${CONFIG_TEMPLATE} ${OUT}/config.cpp @ONLY)
configure_file(${CLIENT_TEMPLATE} ${OUT}/update_client.cpp @ONLY)
