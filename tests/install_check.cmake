# Installs the build into an empty prefix and checks that every file lands
# where a desktop looks for it, that bash, zsh and fish find the completions
# there, and that the installed program starts.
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
    ${LIBDIR}/tovrel/tovrel-unicode.so
    share/man/man1/tovrel.1
    share/applications/org.tovrel.Tovrel.desktop
    share/icons/hicolor/scalable/apps/org.tovrel.Tovrel.svg
    share/metainfo/org.tovrel.Tovrel.metainfo.xml
    share/bash-completion/completions/tovrel
    share/zsh/site-functions/_tovrel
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

# Each shell, as Debian sets it up, finds the completion under the prefix as
# it would under /usr/local: the folders it searches by default, with
# /usr/local in them standing for the prefix. bash-completion searches
# XDG_DATA_DIRS, by default /usr/local/share:/usr/share, and zsh its compiled
# fpath, which holds /usr/local/share/zsh/site-functions. Debian's fish takes
# its vendor folders from XDG_DATA_DIRS alone, when it is set, as desktop
# sessions set it (with /usr/local/share); unset, fish reads only /usr/share.
set(shell_home "${PREFIX}-home")
file(REMOVE_RECURSE "${shell_home}")
file(MAKE_DIRECTORY "${shell_home}")
set(shell_env "${CMAKE_COMMAND}" -E env "HOME=${shell_home}" --unset=XDG_CONFIG_HOME
    --unset=XDG_DATA_HOME --unset=BASH_COMPLETION_USER_DIR)
execute_process(
    COMMAND ${shell_env} --unset=XDG_DATA_DIRS bash --norc --noprofile -c [=[
        source /usr/share/bash-completion/bash_completion || exit 1
        eval "$(declare -f __load_completion | sed "s|/usr/local/share|$1/share|g")"
        __load_completion tovrel && complete -p tovrel]=] bash "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE found TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT found MATCHES "complete -F _tovrel tovrel")
    message(FATAL_ERROR "bash-completion does not find the installed completion (${status}): "
                        "${found} (scripts/install-deps install installs bash-completion)")
endif()
execute_process(
    COMMAND ${shell_env} zsh -f -c [=[
        fpath=(${fpath/#\/usr\/local/$1})
        autoload -Uz compinit && compinit -u -D && print -r -- $_comps[tovrel]]=] zsh "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE found TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT found STREQUAL "_tovrel\n")
    message(FATAL_ERROR "zsh does not find the installed completion (${status}): ${found}")
endif()
execute_process(
    # fish completes only commands it finds on the PATH, as /usr/local/bin is.
    COMMAND ${shell_env} "XDG_DATA_DIRS=${PREFIX}/share:/usr/share" "PATH=${PREFIX}/bin:$ENV{PATH}"
            fish -c "complete --do-complete 'tovrel add-sp'"
    RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE found TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT found MATCHES "^add-space\t")
    message(FATAL_ERROR "fish does not find the installed completion (${status}): ${found}")
endif()
file(REMOVE_RECURSE "${shell_home}")
