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
    "Tell your life story by voice: record each chapter with the microphone,\n\
transcribe it offline with whisper.cpp, revise it by hand or with an AI\n\
service, illustrate it with photos, publish it, and read, translate, export\n\
(HTML or PDF) or share it on the hosted web edition. The interface speaks\n\
Portuguese, English and Italian.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvelle <packages@orvelle.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvelle.com/quillet")
# Libraries come from the binaries' own links (dpkg-shlibdeps); the audio converter is a program the
# server runs; the web view plays recordings with GStreamer's base and good plugins and reaches the
# microphone through PulseAudio (or PipeWire). The recorder of the bad plugins and the libav
# decoders only widen the formats.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-bad, gstreamer1.0-libav, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
