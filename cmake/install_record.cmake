# The uninstall target's record, kept by `cmake --install` itself: run first
# (QUIRE_STEP begin), it notes which of the install's folders do not exist
# yet; run last (end), it notes the files installed. CPack's own install into
# its staging folder is not recorded: cpack also rewrites install_manifest.txt
# with the package's /usr paths, which an uninstall must never read. Records
# accumulate over installs from this build until the uninstall.
# Bad input: none; the folders come from CMakeLists.txt.
#   QUIRE_RECORD_DIRS, QUIRE_RECORD_FILES: the records; QUIRE_INSTALL_DIRS:
#   the destinations
if("$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
  return()
endif()

function(merge record)
  if(EXISTS "${record}")
    file(STRINGS "${record}" earlier)
  endif()
  set(all ${earlier} ${ARGN})
  list(REMOVE_DUPLICATES all)
  list(JOIN all "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()

if(QUIRE_STEP STREQUAL "begin")
  foreach(dest IN LISTS QUIRE_INSTALL_DIRS)
    if(IS_ABSOLUTE "${dest}")
      set(dir "$ENV{DESTDIR}${dest}")
    else()
      set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dest}")
    endif()
    file(TO_CMAKE_PATH "${dir}" dir)
    # The folder and each missing folder above it.
    while(NOT EXISTS "${dir}" AND NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
      list(APPEND created "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  merge("${QUIRE_RECORD_DIRS}" ${created})
else()
  set(files)
  foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    list(APPEND files "$ENV{DESTDIR}${f}")
  endforeach()
  merge("${QUIRE_RECORD_FILES}" ${files})
endif()
