# The embedded asset store: every file of resources/public, brotli-compressed into the shell at build
# time (target `quillet_assets`), and its tests (`assets_tests`). Included by src/CMakeLists.txt.

pkg_check_modules(QUILLET_ASSETS_DEPS REQUIRED IMPORTED_TARGET
                  libbrotlienc libbrotlidec glib-2.0 gio-2.0 webkit2gtk-4.1)

set(QUILLET_PUBLIC_DIR ${PROJECT_SOURCE_DIR}/resources/public)
set(QUILLET_ASSETS_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_data.cpp)
set(QUILLET_ASSETS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/lib/assets.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/lib/asset_scheme.cpp)

# Re-globbed at every build: adding or removing a file re-runs the generator, never breaks the build.
file(GLOB_RECURSE QUILLET_PUBLIC_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${QUILLET_PUBLIC_DIR}/*)
# The listing as a file that changes only when the set of files does, so a removal re-embeds too.
set(QUILLET_PUBLIC_LISTING_FILE ${CMAKE_CURRENT_BINARY_DIR}/generated/public_files.txt)
list(JOIN QUILLET_PUBLIC_FILES "\n" QUILLET_PUBLIC_LISTING)
set(QUILLET_PUBLIC_LISTING_BEFORE "")
if(EXISTS ${QUILLET_PUBLIC_LISTING_FILE})
  file(READ ${QUILLET_PUBLIC_LISTING_FILE} QUILLET_PUBLIC_LISTING_BEFORE)
endif()
if(NOT QUILLET_PUBLIC_LISTING STREQUAL QUILLET_PUBLIC_LISTING_BEFORE)
  file(WRITE ${QUILLET_PUBLIC_LISTING_FILE} "${QUILLET_PUBLIC_LISTING}")
endif()

add_executable(quillet_embed_assets ${CMAKE_CURRENT_LIST_DIR}/tools/embed_assets.cpp)
target_link_libraries(quillet_embed_assets PRIVATE PkgConfig::QUILLET_ASSETS_DEPS)

add_custom_command(
  OUTPUT ${QUILLET_ASSETS_GENERATED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND quillet_embed_assets ${QUILLET_PUBLIC_DIR} ${QUILLET_ASSETS_GENERATED}
  DEPENDS quillet_embed_assets ${QUILLET_PUBLIC_FILES}
          ${QUILLET_PUBLIC_LISTING_FILE}
  COMMENT "Embedding resources/public"
  VERBATIM)

add_library(quillet_assets STATIC ${QUILLET_ASSETS_GENERATED} ${QUILLET_ASSETS_SOURCES})
target_include_directories(quillet_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/lib)
target_link_libraries(quillet_assets PUBLIC PkgConfig::QUILLET_ASSETS_DEPS)
target_compile_options(quillet_assets PRIVATE -Wall -Wextra)

# The asset sources belong to quillet_assets alone, even where a wider glob of lib/ picked them up.
# The scheme logs its misses through the shell's log facility (a cycle CMake allows static libraries).
if(TARGET quillet_shell_lib)
  target_link_libraries(quillet_assets PUBLIC quillet_shell_lib)
  get_target_property(_quillet_shell_sources quillet_shell_lib SOURCES)
  list(REMOVE_ITEM _quillet_shell_sources ${QUILLET_ASSETS_SOURCES})
  set_property(TARGET quillet_shell_lib PROPERTY SOURCES ${_quillet_shell_sources})
endif()

if(QUILLET_BUILD_TESTS)
  add_executable(assets_tests ${CMAKE_CURRENT_LIST_DIR}/tests/assets/store_test.cpp)
  target_link_libraries(assets_tests PRIVATE quillet_assets GTest::gtest_main)
  target_compile_definitions(assets_tests PRIVATE QUILLET_PUBLIC_DIR="${QUILLET_PUBLIC_DIR}")
  gtest_discover_tests(assets_tests TEST_PREFIX "assets.")

  # The scheme in a real web view needs a display: run under Xvfb.
  pkg_check_modules(QUILLET_ASSETS_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  find_program(QUILLET_XVFB_RUN xvfb-run REQUIRED)
  add_executable(asset_scheme_tests ${CMAKE_CURRENT_LIST_DIR}/tests/assets/scheme_test.cpp)
  target_link_libraries(asset_scheme_tests PRIVATE quillet_assets PkgConfig::QUILLET_ASSETS_GTK
                                                   GTest::gtest_main)
  add_test(NAME assets.scheme_in_web_view
           COMMAND ${QUILLET_XVFB_RUN} -a $<TARGET_FILE:asset_scheme_tests>)
  set_tests_properties(assets.scheme_in_web_view PROPERTIES TIMEOUT 120)
endif()
