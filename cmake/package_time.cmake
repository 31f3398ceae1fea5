# Run by CPack before it makes the package: the files' times in the package
# are the time of the sources' last change (SOURCE_DATE_EPOCH, unless the
# packager gives one), so that the same sources give the same package
# whenever it is built: the last commit's time, or, outside a git checkout,
# the date of the changelog's latest entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_KEYSHOW_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_KEYSHOW_SOURCE_DIR}/data/changelog" dates REGEX "^ -- ")
    list(GET dates 0 latest)
    string(REGEX REPLACE "^ -- .*>?  " "" latest "${latest}")
    execute_process(COMMAND date -d "${latest}" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
