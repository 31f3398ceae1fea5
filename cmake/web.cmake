# The web build (emscripten): the show in a page, and `keyshow simulate` for
# Node, both on the same core.
# Every byte of the page's wasm is on the wire before the first picture:
# built for size, and linked as one unit (link-time optimisation, with the
# C library's own such build from Debian's emscripten).
set(KEYSHOW_WEB_FLAGS -fexceptions -Oz -flto)
target_compile_options(keyshow_core PUBLIC ${KEYSHOW_WEB_FLAGS})
target_link_options(keyshow_core PUBLIC ${KEYSHOW_WEB_FLAGS})

# `keyshow simulate` for Node: the program's own command line and simulate,
# with the file outputs left out. CLI11 is header-only; its headers come
# from Debian's package without the rest of /usr/include.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK /usr/include/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_executable(keyshow_node src/app/main.cpp src/app/command_line.cpp src/app/simulate.cpp
                            src/app/time_limit.cpp src/app/no_desktop_show.cpp
                            ${KEYSHOW_APP_SYSTEM_SOURCES} ${KEYSHOW_OUTPUTS_SYSTEM_SOURCES}
                            src/outputs/no_file_outputs.cpp)
target_include_directories(keyshow_node SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/cli11)
# The build that no_file_outputs.cpp names.
target_compile_definitions(keyshow_node PRIVATE KEYSHOW_BUILD_NAME="the Node build")
target_link_libraries(keyshow_node PRIVATE keyshow_output_formats keyshow_core)
set_target_properties(keyshow_node PROPERTIES OUTPUT_NAME keyshow RUNTIME_OUTPUT_DIRECTORY
                                              ${CMAKE_BINARY_DIR}/node)
target_link_options(keyshow_node PRIVATE -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
                    -sALLOW_MEMORY_GROWTH=1
                    --pre-js=${CMAKE_SOURCE_DIR}/src/app/node_pre.js)
set_property(TARGET keyshow_node APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_SOURCE_DIR}/src/app/node_pre.js)

# The page: the show on the web machine, and the synthesizer for its audio
# worklet, both into a folder of their own, from which make_site.mjs puts
# the site together (scripts/web).
set(KEYSHOW_SITE ${CMAKE_BINARY_DIR}/page)
add_executable(keyshow_page src/machines/web/web_machine.cpp src/machines/web/web_main.cpp
                            src/machines/web/input_record.cpp)
target_link_libraries(keyshow_page PRIVATE keyshow_core)
set_target_properties(keyshow_page PROPERTIES OUTPUT_NAME keyshow RUNTIME_OUTPUT_DIRECTORY
                                              ${KEYSHOW_SITE})
# Asyncify lets the show sleep in the page's waits; it instruments every
# function that might be on the stack when the page's wait is called, which
# through indirect calls and exceptions is nearly all. The functions named
# in web_never_wait.txt (drawing, sound, the trace's text, the C and C++
# libraries' strings, numbers and exceptions) never are, and are left as
# they are: about 8 KB less wasm, gzipped.
target_link_options(keyshow_page PRIVATE -sENVIRONMENT=web -sASYNCIFY
                    "-sASYNCIFY_IMPORTS=['keyshow_page_wait']" -sASYNCIFY_STACK_SIZE=65536
                    -sASYNCIFY_REMOVE=@${CMAKE_SOURCE_DIR}/cmake/web_never_wait.txt
                    "-sEXPORTED_FUNCTIONS=['_keyshow_run','_keyshow_warm_up']" "-sEXPORTED_RUNTIME_METHODS=['ccall']"
                    -sFILESYSTEM=0 -sDYNAMIC_EXECUTION=0
                    # wasmBinary: the page that plays from its own file hands the wasm over
                    -sINCOMING_MODULE_JS_API=['page','onAbort','onRuntimeInitialized','print','printErr','wasmBinary']
                    # the first picture waits for these bytes: the smaller allocator
                    -sMALLOC=emmalloc)
set_property(TARGET keyshow_page APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/web_never_wait.txt)

add_executable(keyshow_synth src/machines/web/synth_exports.cpp)
target_link_libraries(keyshow_synth PRIVATE keyshow_core)
set_target_properties(keyshow_synth PROPERTIES OUTPUT_NAME synth SUFFIX .wasm
                                               RUNTIME_OUTPUT_DIRECTORY ${KEYSHOW_SITE})
target_link_options(keyshow_synth PRIVATE --no-entry -sSTANDALONE_WASM -sFILESYSTEM=0
                    # its bytes load before the first picture, beside the show's
                    -sMALLOC=emmalloc)

# The page's input records read into the input rules, for the tests under
# Node (tests/web/input_cases.test.mjs); not part of the site.
add_executable(keyshow_input_rules src/machines/web/input_exports.cpp src/machines/web/input_record.cpp)
target_link_libraries(keyshow_input_rules PRIVATE keyshow_core)
set_target_properties(keyshow_input_rules PROPERTIES OUTPUT_NAME input_rules SUFFIX .wasm
                                                     RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/node)
target_link_options(keyshow_input_rules PRIVATE --no-entry -sSTANDALONE_WASM -sFILESYSTEM=0)
