# whisper-cli, built from the whisper.cpp source pinned in whisper/package-lock.json, once per
# pinned version into QUILLET_WHISPER_CACHE_DIR (shared by the build trees of one checkout).
# Gives QUILLET_WHISPER_CLI (the program in the build tree) and the target `whisper_cli`.

set(QUILLET_WHISPER_CACHE_DIR ${PROJECT_SOURCE_DIR}/.cache/whisper CACHE PATH
    "Where the built whisper-cli is kept between builds, keyed by the pinned version")
set(QUILLET_WHISPER_DIR ${CMAKE_BINARY_DIR}/whisper-cli)
set(QUILLET_WHISPER_CLI ${QUILLET_WHISPER_DIR}/whisper-cli)
set(QUILLET_WHISPER_MODELS_README ${QUILLET_WHISPER_DIR}/models-README.md)

add_custom_command(
  OUTPUT ${QUILLET_WHISPER_CLI} ${QUILLET_WHISPER_MODELS_README}
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-whisper-cli.sh ${QUILLET_WHISPER_CACHE_DIR}
          ${QUILLET_WHISPER_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/build-whisper-cli.sh ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
          ${PROJECT_SOURCE_DIR}/packaging/hardening-flags.sh
  COMMENT "whisper-cli from the pinned whisper.cpp source (built once, then cached)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(whisper_cli ALL DEPENDS ${QUILLET_WHISPER_CLI} ${QUILLET_WHISPER_MODELS_README})

if(QUILLET_BUILD_TESTS)
  add_test(NAME whisper.hardening
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check-hardening.sh ${QUILLET_WHISPER_CLI})
endif()
