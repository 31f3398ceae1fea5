# The files that name where the program is installed: the desktop entry, the
# session entry and the manual page, made from their templates in data/ for
# one install prefix. Included at configure time for the build tree's copies
# (the tests read them) and at install time with the prefix the install is
# given then (`cmake --install --prefix`), so that an entry always starts
# the program where it was put.
#
# In: KEYSHOW_SOURCE_DIR; KEYSHOW_FILES_DIR, where the files go;
# KEYSHOW_FILES_PREFIX; KEYSHOW_INSTALL_GAMESDIR, KEYSHOW_DATADIR,
# KEYSHOW_MANDIR and KEYSHOW_DOCDIR, each relative to the prefix or
# absolute; PROJECT_VERSION.
# Out: the full folders KEYSHOW_GAMES_DIR, KEYSHOW_DATA_DIR, KEYSHOW_MAN_DIR.

# A folder relative to the prefix, or absolute, as a full path.
function(keyshow_full_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${KEYSHOW_FILES_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
keyshow_full_dir(KEYSHOW_GAMES_DIR "${KEYSHOW_INSTALL_GAMESDIR}")
keyshow_full_dir(KEYSHOW_DATA_DIR "${KEYSHOW_DATADIR}")
keyshow_full_dir(KEYSHOW_MAN_DIR "${KEYSHOW_MANDIR}")
keyshow_full_dir(KEYSHOW_DOC_DIR "${KEYSHOW_DOCDIR}")
set(KEYSHOW_PROGRAM ${KEYSHOW_GAMES_DIR}/keyshow)
set(KEYSHOW_SESSION_ENTRY ${KEYSHOW_DATA_DIR}/xsessions/keyshow.desktop)
set(KEYSHOW_DOC_README ${KEYSHOW_DOC_DIR}/README.md)

configure_file(${KEYSHOW_SOURCE_DIR}/data/keyshow.desktop
               ${KEYSHOW_FILES_DIR}/applications/keyshow.desktop @ONLY)
configure_file(${KEYSHOW_SOURCE_DIR}/data/keyshow-session.desktop
               ${KEYSHOW_FILES_DIR}/xsessions/keyshow.desktop @ONLY)
configure_file(${KEYSHOW_SOURCE_DIR}/data/keyshow.6 ${KEYSHOW_FILES_DIR}/keyshow.6 @ONLY)
# Manual pages are installed compressed, without a time stamp in the file,
# so that the same sources give the same package.
execute_process(COMMAND gzip -9n -c keyshow.6 OUTPUT_FILE keyshow.6.gz
                WORKING_DIRECTORY ${KEYSHOW_FILES_DIR} COMMAND_ERROR_IS_FATAL ANY)
