# The development layout: beside the built shell executable, what the installed resource directory
# holds, so the shell run from the build tree is a working application:
#   quillet-server        -> the story server the build produced (QUILLET_BINARIES_DIR)
#   public                -> resources/public (edits show at the next page load)
#   node_modules/         empty; the server needs no modules
#   ffmpeg/ffmpeg         -> the machine's ffmpeg
#   whisper/whisper-cli   -> the speech-to-text program built from the pinned source (whisper/)
#   whisper/ggml-base.bin -> the machine's speech model, when there is one
# Also includes the installed layout (packaging/install.cmake). Included by src/CMakeLists.txt.

find_program(QUILLET_FFMPEG ffmpeg DOC "Audio converter linked into the development layout")
find_file(QUILLET_WHISPER_MODEL ggml-base.bin
          PATHS $ENV{HOME}/.cache/whisper /usr/share/whisper.cpp/models /usr/share/whisper/models
                /usr/local/share/whisper.cpp/models
          DOC "Speech model for whisper-cli (optional)")

# The shell's output directory, read from the property (a generator expression on `quillet` would make
# the layout depend on the shell that depends on it).
get_target_property(QUILLET_LAYOUT_DIR quillet RUNTIME_OUTPUT_DIRECTORY)
if(NOT QUILLET_LAYOUT_DIR)
  set(QUILLET_LAYOUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
endif()
set(QUILLET_LAYOUT_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLET_LAYOUT_DIR}/node_modules
          ${QUILLET_LAYOUT_DIR}/ffmpeg ${QUILLET_LAYOUT_DIR}/whisper
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:quillet-server>
          ${QUILLET_LAYOUT_DIR}/quillet-server
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${PROJECT_SOURCE_DIR}/resources/public
          ${QUILLET_LAYOUT_DIR}/public)
if(QUILLET_FFMPEG)
  list(APPEND QUILLET_LAYOUT_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLET_FFMPEG} ${QUILLET_LAYOUT_DIR}/ffmpeg/ffmpeg)
else()
  message(STATUS "ffmpeg not found: the development layout has no ffmpeg/ffmpeg")
endif()
list(APPEND QUILLET_LAYOUT_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLET_WHISPER_CLI}
          ${QUILLET_LAYOUT_DIR}/whisper/whisper-cli)
if(QUILLET_WHISPER_MODEL)
  list(APPEND QUILLET_LAYOUT_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLET_WHISPER_MODEL}
            ${QUILLET_LAYOUT_DIR}/whisper/ggml-base.bin)
else()
  message(STATUS "ggml-base.bin not found: the development layout has no speech model; the "
                 "settings page installs one into the user's data folder")
endif()

add_custom_target(quillet_layout ${QUILLET_LAYOUT_COMMANDS}
  COMMENT "Laying out quillet-server, public, node_modules, ffmpeg and whisper beside the shell"
  VERBATIM)
add_dependencies(quillet_layout quillet-server whisper_cli)
add_dependencies(quillet quillet_layout)

include(${PROJECT_SOURCE_DIR}/packaging/install.cmake)
