# Installs the build into an empty prefix and checks that every file lands
# where a desktop looks for it and that the installed program starts.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(expected
    bin/tovrel
    ${LIBDIR}/tovrel/tovrel-windows.so
    share/man/man1/tovrel.1
    share/applications/org.tovrel.Tovrel.desktop
    share/icons/hicolor/scalable/apps/org.tovrel.Tovrel.svg
    share/metainfo/org.tovrel.Tovrel.metainfo.xml
    share/bash-completion/completions/tovrel
    share/zsh/vendor-completions/_tovrel
    share/fish/vendor_completions.d/tovrel.fish)
foreach(file IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "the install left out ${file}")
    endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "the install holds ${installed}, expected only ${expected}")
endif()

# Without a desktop session the windows say so and stop, which shows that the
# installed program runs and finds the windows' module where it was put.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            "${PREFIX}/bin/tovrel"
    RESULT_VARIABLE status ERROR_VARIABLE message TIMEOUT 30)
if(NOT status EQUAL 1 OR NOT message MATCHES "needs a desktop session")
    message(FATAL_ERROR "the installed tovrel did not start as expected (${status}): ${message}")
endif()

# The command line needs neither a display nor the module.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            "${PREFIX}/bin/tovrel" --version
    RESULT_VARIABLE status OUTPUT_VARIABLE version TIMEOUT 30)
if(NOT status EQUAL 0 OR NOT version MATCHES "^tovrel [0-9]")
    message(FATAL_ERROR "the installed tovrel --version failed (${status}): ${version}")
endif()
