# `cpack` in a build folder makes a Debian package of what the install
# rules (cmake/install.cmake) put in place, under /usr, with the libraries
# it links to as dependencies (dpkg-shlibdeps) and the helper programs as
# suggestions. scripts/test-package builds it, installs it and runs it.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(TKB_PACKAGE_MAINTAINER "tolvo-kb maintainers <maintainers@tolvo-kb.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

# "v0.16.6-rc.1" becomes "0.16.6~rc.1": a Debian version begins with a digit,
# and "~" sorts a release candidate before its release.
string(REGEX REPLACE "^v" "" deb_version "${TKB_VERSION}")
string(REPLACE "-" "~" deb_version "${deb_version}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvo-kb)
set(CPACK_PACKAGE_VERSION "${deb_version}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put your documents into a knowledge base on a tolvo gateway")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tolvo-kb walks folders on this machine, extracts the text of each file,\n"
  "cuts it into heading-aware chunks, has them embedded and sends text and\n"
  "vectors to a collection on a tolvo gateway. Files never leave the\n"
  "machine. A ledger remembers what was sent, so a re-run reads only what\n"
  "changed.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${TKB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TKB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-core, tesseract-ocr, tesseract-ocr-eng, tesseract-ocr-tur, poppler-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
