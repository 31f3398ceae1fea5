# Run by CPack on the files staged for the package: strips the program as
# Debian's own packaging tools do, debugging symbols and the compiler's
# comment section included.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/keyshow")
list(FILTER programs INCLUDE REGEX "/${CPACK_KEYSHOW_GAMESDIR}/keyshow$")
if(NOT programs)
  message(FATAL_ERROR "no program to strip under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_KEYSHOW_STRIP}" --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
