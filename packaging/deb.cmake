# The Debian package, built by CPack from the installed layout (packaging/build-deb.sh drives it with a
# build whose shell reports the package kind "deb").

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
if(QUILLET_APP_VERSION)
  set(CPACK_PACKAGE_VERSION ${QUILLET_APP_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.1.0)
endif()
set(CPACK_PACKAGE_VENDOR "Orvelle")
set(CPACK_PACKAGE_CONTACT "Orvelle")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillet -- standalone desktop app")
set(CPACK_PACKAGE_DESCRIPTION
    "Tell your life story by voice: record each chapter, transcribe it offline, revise it,\
 illustrate it, publish it, and export or share it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvelle")
# Libraries come from the binaries' own links; the audio converter is a program the server runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
