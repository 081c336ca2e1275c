# The installed layout (`cmake --install`, and the Debian package built from it):
#   bin/quillet, bin/quillet-server
#   lib/Quillet/public/          the web interface (resources/public)
#   lib/Quillet/node_modules/    empty; the server needs no modules
#   lib/Quillet/ffmpeg/ffmpeg    -> QUILLET_INSTALL_FFMPEG (Debian's /usr/bin/ffmpeg)
#   lib/Quillet/whisper/         whisper-cli (built from whisper/), ggml-base.bin when the build
#                                machine has one (otherwise people install a model from Settings)
#   share/applications/ID.desktop, share/icons/hicolor/*/apps/ID.{png,svg}, where ID is the
#   application identifier: the shell's application id, window class and icon name are ID too, so
#   launchers and docks group its window under this entry
#   share/metainfo/com.orvelle.quillet.metainfo.xml, share/doc/quillet/{copyright,changelog.gz},
#   share/man/man1/{quillet,quillet-server}.1.gz, share/lintian/overrides/quillet
# Included by src/layout.cmake; the package settings are in packaging/deb.cmake.

set(QUILLET_INSTALL_FFMPEG /usr/bin/ffmpeg CACHE FILEPATH
    "The audio converter that lib/Quillet/ffmpeg/ffmpeg links to on the installed machine")
set(QUILLET_RESOURCE_DEST lib/Quillet)
set(QUILLET_ICONS ${PROJECT_SOURCE_DIR}/icons)

install(TARGETS quillet quillet-server RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/public/ DESTINATION ${QUILLET_RESOURCE_DEST}/public)
install(DIRECTORY DESTINATION ${QUILLET_RESOURCE_DEST}/node_modules)
install(DIRECTORY DESTINATION ${QUILLET_RESOURCE_DEST}/whisper)
install(DIRECTORY DESTINATION ${QUILLET_RESOURCE_DEST}/ffmpeg)
# A relative link, as Debian wants inside /usr: ../../../bin/ffmpeg under the prefix /usr.
install(CODE "
  set(link_dir \"\${CMAKE_INSTALL_PREFIX}/${QUILLET_RESOURCE_DEST}/ffmpeg\")
  file(RELATIVE_PATH target \"\${link_dir}\" \"${QUILLET_INSTALL_FFMPEG}\")
  file(CREATE_LINK \"\${target}\" \"\$ENV{DESTDIR}\${link_dir}/ffmpeg\" SYMBOLIC)")
install(PROGRAMS ${QUILLET_WHISPER_CLI} DESTINATION ${QUILLET_RESOURCE_DEST}/whisper)
if(QUILLET_WHISPER_MODEL)
  install(FILES ${QUILLET_WHISPER_MODEL} DESTINATION ${QUILLET_RESOURCE_DEST}/whisper
          RENAME ggml-base.bin)
endif()

set(QUILLET_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/packaging/${QUILLET_APP_IDENTIFIER}.desktop)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quillet.desktop.in ${QUILLET_DESKTOP_ENTRY} @ONLY)
install(FILES ${QUILLET_DESKTOP_ENTRY} DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.orvelle.quillet.metainfo.xml DESTINATION share/metainfo)
# Debian's documentation: the copyright file and the compressed changelog.
set(QUILLET_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${QUILLET_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n < '${PROJECT_SOURCE_DIR}/packaging/changelog' > '${QUILLET_CHANGELOG_GZ}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(quillet_changelog ALL DEPENDS ${QUILLET_CHANGELOG_GZ})
# Manual pages, compressed as Debian wants them.
foreach(page quillet.1 quillet-server.1)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9n < '${PROJECT_SOURCE_DIR}/packaging/man/${page}' > '${CMAKE_BINARY_DIR}/packaging/${page}.gz'"
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page}
    VERBATIM)
  list(APPEND QUILLET_MAN_PAGES ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(quillet_man_pages ALL DEPENDS ${QUILLET_MAN_PAGES})
install(FILES ${QUILLET_MAN_PAGES} DESTINATION share/man/man1)
# What lintian reports and the package means (each override says why).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME quillet)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUILLET_CHANGELOG_GZ}
        DESTINATION share/doc/quillet)
install(FILES ${QUILLET_ICONS}/32x32.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME ${QUILLET_APP_IDENTIFIER}.png)
install(FILES ${QUILLET_ICONS}/128x128.png DESTINATION share/icons/hicolor/128x128/apps
        RENAME ${QUILLET_APP_IDENTIFIER}.png)
install(FILES ${QUILLET_ICONS}/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps
        RENAME ${QUILLET_APP_IDENTIFIER}.png)
install(FILES ${QUILLET_ICONS}/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${QUILLET_APP_IDENTIFIER}.svg)

include(${PROJECT_SOURCE_DIR}/packaging/deb.cmake)

if(QUILLET_BUILD_TESTS)
  add_test(NAME packaging.layouts
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/tests/layout_test.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE_DIR:quillet> ${PROJECT_SOURCE_DIR} ${QUILLET_APP_IDENTIFIER})
endif()
