# Run by CPack on the files staged for a Windows package: the program
# stripped, and every file's time the sources' last change
# (SOURCE_DATE_EPOCH, set by cmake/package_time.cmake), so that the zip is
# the same file whenever the same sources are packed.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(programs ${staged})
list(FILTER programs INCLUDE REGEX "/keyshow\\.exe$")
if(NOT programs)
  message(FATAL_ERROR "no program to strip under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
execute_process(COMMAND "${CPACK_KEYSHOW_STRIP}" --strip-unneeded ${programs}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} COMMAND_ERROR_IS_FATAL ANY)
