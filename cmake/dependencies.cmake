# Libraries from the distribution that the firmware calls. A module that needs
# one links it through firmware_deps, below every layer, so every user sees the same set.
set(_firmware_pkgs)
foreach(_p mbedtls zlib liblzma inih libcares)
  pkg_check_modules(PC_${_p} QUIET IMPORTED_TARGET ${_p})
  if(PC_${_p}_FOUND)
    target_link_libraries(firmware_deps INTERFACE PkgConfig::PC_${_p})
  endif()
endforeach()
find_library(MBEDCRYPTO_LIB mbedcrypto)
find_library(MBEDX509_LIB mbedx509)
find_library(MBEDTLS_LIB mbedtls)
foreach(_l MBEDTLS_LIB MBEDX509_LIB MBEDCRYPTO_LIB)
  if(${_l})
    target_link_libraries(firmware_deps INTERFACE ${${_l}})
  endif()
endforeach()
# jsmn (the LwM2M JSON reader's tokenizer) is header-only: its one header
# must be there.
find_path(JSMN_INCLUDE_DIR jsmn.h REQUIRED)
target_include_directories(firmware_deps INTERFACE ${JSMN_INCLUDE_DIR})
find_library(LZO2_LIB lzo2)
if(LZO2_LIB)
  target_link_libraries(firmware_deps INTERFACE ${LZO2_LIB})
endif()

# wolfSSL: our own static build of Debian's source package (scripts/deps makes
# it once per machine). The cache key is the same as the script's: the recipe
# number and a hash of the option files.
set(FIRMWARE_DEPS_CACHE "/var/cache/firmware-deps" CACHE PATH "Where scripts/deps keeps built dependencies")
if(DEFINED ENV{FIRMWARE_DEPS_CACHE})
  set(FIRMWARE_DEPS_CACHE "$ENV{FIRMWARE_DEPS_CACHE}")
endif()
file(READ ${PROJECT_SOURCE_DIR}/scripts/deps _deps_text)
string(REGEX MATCH "\nrecipe=([0-9]+)" _m "${_deps_text}")
set(_wolfssl_recipe "${CMAKE_MATCH_1}")
file(READ ${PROJECT_SOURCE_DIR}/cmake/wolfssl_options.txt _wolfssl_opts)
file(READ ${PROJECT_SOURCE_DIR}/cmake/wolfssl_cflags.txt _wolfssl_cflags)
string(SHA256 _wolfssl_hash "${_wolfssl_recipe}\n${_wolfssl_opts}${_wolfssl_cflags}")
string(SUBSTRING "${_wolfssl_hash}" 0 12 _wolfssl_key)
set(WOLFSSL_PREFIX "${FIRMWARE_DEPS_CACHE}/wolfssl-5.5.4-${_wolfssl_key}")
if(NOT EXISTS "${WOLFSSL_PREFIX}/.done" OR NOT EXISTS "${WOLFSSL_PREFIX}/lib/libwolfssl.a")
  message(FATAL_ERROR "wolfSSL is not built at ${WOLFSSL_PREFIX}: run ./scripts/deps")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/scripts/deps ${PROJECT_SOURCE_DIR}/cmake/wolfssl_options.txt
  ${PROJECT_SOURCE_DIR}/cmake/wolfssl_cflags.txt)
add_library(firmware_wolfssl STATIC IMPORTED GLOBAL)
set_target_properties(firmware_wolfssl PROPERTIES IMPORTED_LOCATION "${WOLFSSL_PREFIX}/lib/libwolfssl.a")
target_link_libraries(firmware_wolfssl INTERFACE m)
# Linked below every layer; only the security layer compiles against its
# headers (ours, before any copy on the system).
target_link_libraries(firmware_deps INTERFACE firmware_wolfssl)
if(TARGET fw_security)
  target_include_directories(fw_security BEFORE PRIVATE "${WOLFSSL_PREFIX}/include")
endif()
