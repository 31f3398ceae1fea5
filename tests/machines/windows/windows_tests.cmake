# The Windows build's own tests, run under wine (tests/machines/windows/
# wine_run.sh, CTest's CMAKE_CROSSCOMPILING_EMULATOR).

# The Windows machine's parts.
keyshow_add_tests(windows machines/windows keyshow_windows)

if(NOT TARGET keyshow)
  return()
endif()

# The program under wine on Xvfb with no window manager (a window
# manager's bindings would take keys first): the window, its first
# picture against `keyshow simulate`'s frame (the build machine's own
# keyshow, given as KEYSHOW_NATIVE), keys, Ctrl+Break, the holds, a second
# copy, the hook, the sound into a PulseAudio null sink. Skipped (status
# 77) where wine, Xvfb, xdotool, ImageMagick or the native keyshow are
# missing.
add_executable(keyshow_key_watch ${CMAKE_CURRENT_SOURCE_DIR}/machines/windows/tools/key_watch.cpp)
target_compile_definitions(keyshow_key_watch PRIVATE ${KEYSHOW_WINDOWS_DEFINITIONS})
target_link_options(keyshow_key_watch PRIVATE -municode)
add_executable(keyshow_message_box_text
               ${CMAKE_CURRENT_SOURCE_DIR}/machines/windows/tools/message_box_text.cpp)
target_compile_definitions(keyshow_message_box_text PRIVATE ${KEYSHOW_WINDOWS_DEFINITIONS})
target_link_options(keyshow_message_box_text PRIVATE -municode)
set(KEYSHOW_NATIVE "" CACHE FILEPATH "The build machine's own keyshow, for the Windows tests' frames")
add_test(NAME windows_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows_e2e.sh $<TARGET_FILE:keyshow>
                 $<TARGET_FILE:keyshow_key_watch> $<TARGET_FILE:keyshow_message_box_text>
                 ${CMAKE_BINARY_DIR}/wine-e2e "${KEYSHOW_NATIVE}")
set_tests_properties(windows_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)

# The installer and the zip: installed, run and uninstalled under wine for
# one user, and the same files from a second build from clean.
add_test(NAME windows_package_e2e
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows_package_e2e.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/wine-package)
# Alone: its second build takes every core.
set_tests_properties(windows_package_e2e PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS e2e
                                                    RUN_SERIAL TRUE)
