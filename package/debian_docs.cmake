# Runs in CPack after the staging install: adds the files Debian requires in
# every package, which a plain `make install` has no use for. (file(INSTALL)
# would add CPack's DESTDIR to the path a second time.)
set(doc "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TOVREL_DOCS_DEST}")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_TOVREL_DOCS_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# gzip -n leaves out the time stamp, so that the same sources give the same package.
execute_process(COMMAND gzip -9nc "${CPACK_TOVREL_DOCS_DIR}/changelog"
                OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian keeps manual pages compressed, as man reads them either way.
file(GLOB_RECURSE manual_pages "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
foreach(page IN LISTS manual_pages)
    if(NOT page MATCHES "\\.gz$")
        execute_process(COMMAND gzip -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
