# Install step: a signed image whose signature the public test key made (the snakeoil pair of
# Debian's ovmf package, the build's default) proves nothing, since anyone can read that
# private key. The install says so and leaves a WARNING file beside SHA256SUMS; an install
# signed with another key leaves none. Set by the install rule: TAV410_INSTALLED_DIR (relative
# to the prefix), TAV410_INSTALLED_FILES (names in that folder), TAV410_TEST_SIGNING_CERT
# (the test pair's certificate) and TAV410_SIGNING_CERT (the certificate the build signed with).
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TAV410_INSTALLED_DIR}")
file(REMOVE "${dir}/WARNING")
find_program(TAV410_SBVERIFY sbverify)
set(test_signed "")
foreach(name ${TAV410_INSTALLED_FILES})
  if(NOT name MATCHES "\\.signed\\.efi$")
    continue()
  endif()
  if(TAV410_SBVERIFY)
    # The signature in the installed file itself.
    execute_process(COMMAND ${TAV410_SBVERIFY} --cert ${TAV410_TEST_SIGNING_CERT} "${dir}/${name}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      list(APPEND test_signed ${name})
    endif()
  elseif(EXISTS ${TAV410_TEST_SIGNING_CERT})
    # Without sbverify, the certificate the build signed with.
    file(SHA256 ${TAV410_TEST_SIGNING_CERT} test_cert)
    file(SHA256 ${TAV410_SIGNING_CERT} signing_cert)
    if(test_cert STREQUAL signing_cert)
      list(APPEND test_signed ${name})
    endif()
  endif()
endforeach()
if(test_signed STREQUAL "")
  return()
endif()
list(JOIN test_signed "\n  " files)
file(WRITE "${dir}/WARNING"
     "These installed images are signed with the public test key
${TAV410_TEST_SIGNING_CERT} (the snakeoil pair of Debian's ovmf package):

  ${files}
  Tav410Dxe.signed.rom, the option ROM made from them

Its private key anyone can read, so a firmware that trusts it trusts any image: use them on
test machines only. To ship, sign each processor's Tav410Dxe.efi with your own key
(sbsign --key KEY --cert CERT) and pack the signed images with 'tav410 rom', or configure
the build with TAV410_SIGNING_KEY and TAV410_SIGNING_CERT (docs/shipping.md, \"Signing with your
own key\").
")
list(JOIN test_signed ", " names)
message(WARNING "${names} and Tav410Dxe.signed.rom are signed with the public test key "
                "${TAV410_TEST_SIGNING_CERT}: for test machines only (${dir}/WARNING says why and how to "
                "sign with your own key).")
