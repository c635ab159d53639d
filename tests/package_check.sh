#!/bin/sh
# Checks the Debian package that `make package` builds.
#
#   package_check.sh build    BUILD_DIR OUT_DIR          builds it into OUT_DIR with CPack
#   package_check.sh contents BUILD_DIR OUT_DIR VERSION  its files and its control fields
#   package_check.sh lintian  BUILD_DIR OUT_DIR          no lintian errors
#   package_check.sh install  BUILD_DIR OUT_DIR E2E_DIR  installs, starts, purges it
#
# install changes the system, so it runs only on a disposable root made by
# fresh-machine and is skipped (status 77) everywhere else.
set -eu

step=$1 build=$2 out=$3

fail() {
  echo "package_check $step: $*" >&2
  exit 1
}

the_deb() {
  set -- "$out"/tovrel_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one tovrel_*.deb in $out, found: $*"
  echo "$1"
}

# The paths of the package's regular files, one a line, sorted.
package_files() {
  dpkg-deb --fsys-tarfile "$1" | tar -t --verbose | awk '$1 ~ /^-/ { print $NF }' |
    sed 's|^\./|/|' | sort
}

case $step in
build)
  rm -rf "$out"
  cpack --config "$build/CPackConfig.cmake" -B "$out" || fail "cpack failed"
  echo "built $(the_deb)"
  ;;

contents)
  version=$4
  deb=$(the_deb)
  [ "$(basename "$deb")" = "tovrel_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "$(basename "$deb") is not named after version $version"
  # Everything `make install` puts in place, under /usr, and the two files
  # Debian asks of every package: no more, no less.
  staged=$out/install-check
  rm -rf "$staged"
  # Staged as a packager stages it: the prefix is /usr itself, which decides
  # where zsh's completion goes.
  DESTDIR=$staged cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
  expected=$out/expected.txt actual=$out/actual.txt
  {
    # The package compresses manual pages, as Debian does.
    (cd "$staged" && find . -type f | sed 's|^\./|/|; /\.gz$/!s|^/usr/share/man/.*|&.gz|')
    echo /usr/share/doc/tovrel/copyright
    echo /usr/share/doc/tovrel/changelog.gz
  } | sort >"$expected"
  rm -rf "$staged"
  package_files "$deb" >"$actual"
  for must in /usr/bin/tovrel '/usr/lib/(.+/)?tovrel/tovrel-windows\.so' \
    '/usr/lib/(.+/)?tovrel/tovrel-unicode\.so' \
    /usr/share/applications/org.tovrel.Tovrel.desktop \
    /usr/share/icons/hicolor/scalable/apps/org.tovrel.Tovrel.svg \
    /usr/share/metainfo/org.tovrel.Tovrel.metainfo.xml /usr/share/man/man1/tovrel.1.gz \
    /usr/share/bash-completion/completions/tovrel /usr/share/zsh/vendor-completions/_tovrel \
    /usr/share/fish/vendor_completions.d/tovrel.fish; do
    grep -Eqx "$must" "$expected" || fail "make install no longer puts $must in place"
  done
  if ! diff -u "$expected" "$actual"; then
    fail "the package's files (+) differ from what make install puts in place (-)"
  fi

  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = tovrel ] || fail "Package is '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
  field Maintainer | grep -Eq '^[^<]+ <[^@ >]+@[^> ]+>$' ||
    fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
  [ -n "$(field Description | sed 1d)" ] || fail "the description has no long text"
  depends=$(field Depends)
  for need in fonts-noto-cjk qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    echo "$depends" | tr ',' '\n' | grep -Eq "^ *$need( |$)" ||
      fail "Depends lacks $need: $depends"
  done
  recommends=$(field Recommends)
  # Wayland's app id, and emoji in colour beside the CJK font.
  for want in qt6-wayland fonts-noto-color-emoji; do
    echo "$recommends" | tr ',' '\n' | grep -Eq "^ *$want( |$)" ||
      fail "Recommends lacks $want: $recommends"
  done
  echo "files and control fields as expected; Depends: $depends; Recommends: $recommends"
  ;;

lintian)
  deb=$(the_deb)
  # Errors fail; warnings are printed and kept (the README says which and why).
  status=0
  report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
  echo "$report" | grep -v 'running with root privileges is not recommended' || true
  [ "$status" -eq 0 ] || fail "lintian reports errors on $deb (status $status)"
  echo "lintian: no errors"
  ;;

install)
  e2e=$4
  if [ ! -e /etc/fresh-machine-root ]; then
    echo "skipped: installing the package changes the system, so it is tried only on a" \
      "disposable root made by fresh-machine (/etc/fresh-machine-root is missing here)"
    exit 77
  fi
  deb=$(the_deb)
  before=$out/packages-before.txt after=$out/packages-after.txt
  dpkg-query -W -f '${Package}\n' | sort >"$before"
  # Which of the package's paths are new, so that the purge must take them away.
  new_paths=$out/new-paths.txt
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep . |
    while read -r path; do [ -e "$path" ] || echo "$path"; done >"$new_paths"

  (cd "$out" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$(basename "$deb")") ||
    fail "apt-get install ./$(basename "$deb") failed"
  [ "$(command -v tovrel)" = /usr/bin/tovrel ] || fail "tovrel is not /usr/bin/tovrel on the PATH"
  shown=0
  python3 -B "$e2e/window_appears.py" --timeout 60 -- tovrel || shown=$?

  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove tovrel || fail "apt-get purge failed"
  [ "$shown" -eq 0 ] || fail "the installed tovrel did not show its main window"
  if dpkg-query -W tovrel >/dev/null 2>&1; then
    fail "dpkg still knows tovrel after the purge: $(dpkg-query -W -f '${Status}' tovrel)"
  fi
  left=$(while read -r path; do [ ! -e "$path" ] || echo "$path"; done <"$new_paths")
  [ -z "$left" ] || fail "the purge left behind: $left"
  dpkg-query -W -f '${Package}\n' | sort >"$after"
  diff -u "$before" "$after" ||
    fail "the installed packages differ from those before the install (-before, +after)"
  echo "installed, showed its main window, purged: no file and no package left behind"
  ;;

*)
  fail "unknown step (build, contents, lintian or install)"
  ;;
esac
