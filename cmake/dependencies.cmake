# Libraries from the distribution that the firmware calls. A module that needs
# one links it through firmware_core, so every user sees the same set.
set(_firmware_pkgs)
# wolfSSL joins when the security services link it: its static TLS block is
# large and comes out of every task stack.
foreach(_p mbedtls zlib liblzma inih libcares)
  pkg_check_modules(PC_${_p} QUIET IMPORTED_TARGET ${_p})
  if(PC_${_p}_FOUND)
    target_link_libraries(firmware_core PUBLIC PkgConfig::PC_${_p})
  endif()
endforeach()
find_library(MBEDCRYPTO_LIB mbedcrypto)
find_library(MBEDX509_LIB mbedx509)
find_library(MBEDTLS_LIB mbedtls)
foreach(_l MBEDTLS_LIB MBEDX509_LIB MBEDCRYPTO_LIB)
  if(${_l})
    target_link_libraries(firmware_core PUBLIC ${${_l}})
  endif()
endforeach()
find_library(LZO2_LIB lzo2)
if(LZO2_LIB)
  target_link_libraries(firmware_core PUBLIC ${LZO2_LIB})
endif()
