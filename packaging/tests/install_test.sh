#!/bin/bash
# What `cmake --install` and `cpack -G DEB` give, checked as their users see it.
#
#   install_test.sh prefix BUILD_DIR TEST_DIR C_COMPILER
#     installs into a temporary prefix, then moves the prefix, so that every
#     path that still works was found relative to the files themselves; there
#     it builds host/host.c once through pkg-config and once through
#     find_package, runs both, runs the installed xolt, and checks the man
#     page and the bash completion against `xolt --help`.
#   install_test.sh deb BUILD_DIR TEST_DIR C_COMPILER
#     builds the Debian packages and checks what each holds and depends on.
#   install_test.sh win32 BUILD_DIR TEST_DIR C_COMPILER TOOLCHAIN RUNNER
#     the Win32 build's install: the hosts are cross-built with the toolchain
#     and run by RUNNER (Wine).
set -uo pipefail

mode=$1 build=$2 here=$3 cc=$4 toolchain=${5:-} runner=${6:-}
# The library folder under a prefix, as the build was configured (the
# multiarch folder on Debian hosts).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
libdir=${libdir:-lib}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a command, and fails the test with its output when it fails.
run() {
  local output
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" >&2
    fail "$*"
    return 1
  fi
}

expect_link() {  # expect_link LINK TARGET
  [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || fail "$1 is not a link to $2"
}

# The long and short options and the subcommands that `xolt --help` and each
# `xolt <command> --help` list, one a line: "command option" (the command is
# "-" for the global options) and "command" alone for each subcommand.
help_items() {
  local xolt=$1 command
  "$xolt" --help | help_options -
  for command in $("$xolt" --help | awk '/^Subcommands:/ { on = 1; next }
                                         on && /^  [a-z]/ { print $1 }
                                         on && /^$/ { on = 0 }'); do
    echo "$command"
    "$xolt" "$command" --help | help_options "$command"
  done
}

help_options() {
  awk -v command="$1" '
    /^Options:/ { on = 1; next }
    on && /^[^ ]/ { on = 0 }
    on && /^  -/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++)
        if (names[i] != "-h" && names[i] != "--help") print command, names[i]
    }'
}

# Installs the build into $work/first and moves it to $prefix.
install_moved() {
  first=$work/first prefix=$work/moved
  run cmake --install "$build" --prefix "$first" || return
  mv "$first" "$prefix"
  local file
  for file in "$@" include/xolt32g.h "$libdir/pkgconfig/xolt32g.pc" \
    "$libdir/cmake/xolt32g/xolt32g-config.cmake" \
    "$libdir/cmake/xolt32g/xolt32g-config-version.cmake" \
    "$libdir/cmake/xolt32g/xolt32g-targets.cmake"; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  if grep -rqF "$first" "$prefix/$libdir/pkgconfig" "$prefix/$libdir/cmake"; then
    fail "an installed file names the prefix it was installed to"
  fi
}

# Builds host/host.c against $prefix, once through pkg-config and once
# through find_package, and runs each with RUNNER... in an empty folder (the
# library writes its default configuration there).
build_and_run_hosts() {  # build_and_run_hosts LINK-FLAG... -- RUNNER...
  local extra=()
  while [ "$1" != -- ]; do
    extra+=("$1")
    shift
  done
  shift
  mkdir -p "$work/game"

  # pkg-config: the flags must point into the moved prefix.
  local flags pc=(env "PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig" pkg-config)
  flags=$("${pc[@]}" --cflags --libs xolt32g) || fail "pkg-config does not find xolt32g"
  [[ $flags == *"-I$prefix/"* && $flags == *"-L$prefix/"* ]] ||
    fail "pkg-config gives '$flags', not paths in $prefix"
  [ "$("${pc[@]}" --modversion xolt32g)" = 1.0.0 ] ||
    fail "pkg-config gives another version than 1.0.0"
  mkdir -p "$work/host-pc"
  # shellcheck disable=SC2086  # the flags are words
  if run "$cc" -std=c11 -Wall -Werror "$here/host/host.c" -o "$work/host-pc/host" $flags \
    "${extra[@]}"; then
    run_host "$work/host-pc" "$@" || fail "the pkg-config host failed"
  fi

  # find_package, with a version that must be accepted and one that must not.
  if run cmake -S "$here/host" -B "$work/host-cmake" -G Ninja "-DCMAKE_C_COMPILER=$cc" \
    ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} "-DCMAKE_PREFIX_PATH=$prefix" &&
    run cmake --build "$work/host-cmake"; then
    run_host "$work/host-cmake" "$@" || fail "the find_package host failed"
  fi
}

run_host() {  # run_host FOLDER RUNNER...
  local folder=$1 program
  shift
  program=$(ls "$folder"/host "$folder"/host.exe 2>/dev/null | head -n 1)
  (cd "$work/game" && run "$@" "$program")
}

check_prefix() {
  install_moved bin/xolt share/man/man1/xolt.1.gz share/bash-completion/completions/xolt
  # The library under its real name, the soname link a host loads and the
  # plain link a linker finds.
  local lib=$prefix/$libdir
  [ -f "$lib/libxolt32g.so.1.0.0" ] && [ ! -L "$lib/libxolt32g.so.1.0.0" ] ||
    fail "no libxolt32g.so.1.0.0"
  expect_link "$lib/libxolt32g.so.1" libxolt32g.so.1.0.0
  expect_link "$lib/libxolt32g.so" libxolt32g.so.1
  readelf -d "$lib/libxolt32g.so.1.0.0" | grep -q 'SONAME.*\[libxolt32g\.so\.1\]' ||
    fail "the library's soname is not libxolt32g.so.1"

  build_and_run_hosts "-Wl,-rpath,$lib" -- env

  # The installed command carries the library's code: it loads no
  # libxolt32g.so and runs from any prefix.
  local version
  version=$(env -u LD_LIBRARY_PATH "$prefix/bin/xolt" --version) || fail "installed xolt fails"
  [ "$version" = "xolt 1.0.0" ] || fail "xolt --version says '$version'"
  if env -u LD_LIBRARY_PATH ldd "$prefix/bin/xolt" | grep -q "libxolt32g"; then
    fail "installed xolt loads libxolt32g.so"
  fi

  check_man_page "$prefix"
  check_completion "$prefix"
}

# The DLL, its import library and the header; a host finds the DLL beside
# itself, as Windows looks for it.
check_win32() {
  install_moved bin/Xolt32g.dll lib/Xolt32g.dll.a
  local folder
  for folder in "$work/host-pc" "$work/host-cmake"; do
    mkdir -p "$folder" && cp "$prefix/bin/Xolt32g.dll" "$folder/"
  done
  build_and_run_hosts -- "$runner"
}

# The man page reads without a warning and names every subcommand and option
# that the command's help lists.
check_man_page() {
  local prefix=$1 page warnings item
  page=$(gzip -dc "$prefix/share/man/man1/xolt.1.gz")
  warnings=$(printf '%s\n' "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
  while read -r command option; do
    if [ -z "$option" ]; then
      grep -qE "^\.SS $command( |$)" <<<"$page" || fail "the man page has no section for $command"
    else
      grep -qF -- "\\fB${option//-/\\-}\\fR" <<<"$page" ||
        fail "the man page does not describe $option (${command/#-/global})"
    fi
  done < <(help_items "$prefix/bin/xolt")
}

# Completion as bash runs it, without the bash-completion package's helpers.
complete_words() {  # complete_words PREFIX WORD... -> the candidates, one a line
  local prefix=$1
  shift
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _xolt xolt "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/share/bash-completion/completions/xolt" "$@"
}

check_completion() {
  local prefix=$1 got command option
  bash -n "$prefix/share/bash-completion/completions/xolt" || fail "the completion is not bash"
  local cases=(
    # words typed (the last is being completed) | candidates that must be offered
    "xolt |ls tree cat stat find volumes extract verify pack mount"
    "xolt -C /tmp v|verify volumes"
    "xolt pack --c|--changed-only --compress"
    "xolt pack --compress |auto none all"
    "xolt ls --d|--directory --discs --disk --disk-wins"
    "xolt --|--directory --discs --help --label --version"
    "xolt mount -o |allow_other cache_size="
    "xolt --discs 2 pack --f|--force"
  )
  local entry words want word
  for entry in "${cases[@]}"; do
    words=${entry%%|*} want=${entry#*|}
    read -ra argv <<<"$words"
    [[ $words == *" " ]] && argv+=("")
    got=$(complete_words "$prefix" "${argv[@]}" | sort | tr '\n' ' ')
    for word in $want; do
      [[ " $got" == *" $word "* ]] || fail "completing '$words' lacks $word (got: $got)"
    done
  done
  # Every subcommand and option of the help is offered where it belongs.
  while read -r command option; do
    if [ -z "$option" ]; then
      got=$(complete_words "$prefix" xolt "${command:0:1}")
    elif [ "$command" = - ]; then
      got=$(complete_words "$prefix" xolt "${option:0:2}")
    else
      got=$(complete_words "$prefix" xolt "$command" "${option:0:2}")
    fi
    grep -qxF -- "${option:-$command}" <<<"$got" ||
      fail "completion does not offer ${option:-$command}${option:+ for $command}"
  done < <(help_items "$prefix/bin/xolt")
}

check_deb() {
  run cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" || return
  local runtime dev tool
  runtime=$(ls "$work"/deb/libxolt32g1_1.0.0_*.deb 2>/dev/null)
  dev=$(ls "$work"/deb/libxolt32g-dev_1.0.0_*.deb 2>/dev/null)
  tool=$(ls "$work"/deb/xolt_1.0.0_*.deb 2>/dev/null)
  [ -n "$runtime" ] && [ -n "$dev" ] && [ -n "$tool" ] ||
    { fail "cpack made $(ls "$work/deb")"; return; }

  # Each package holds exactly its own files (directories aside).
  local package want got doc
  for package in runtime dev tool; do
    case $package in
      runtime) want="./usr/$libdir/libxolt32g.so.1 ./usr/$libdir/libxolt32g.so.1.0.0" ;;
      dev) want="./usr/include/xolt32g.h ./usr/$libdir/cmake/xolt32g/xolt32g-config-version.cmake
                 ./usr/$libdir/cmake/xolt32g/xolt32g-config.cmake
                 ./usr/$libdir/cmake/xolt32g/xolt32g-targets-CONFIG.cmake
                 ./usr/$libdir/cmake/xolt32g/xolt32g-targets.cmake ./usr/$libdir/libxolt32g.so
                 ./usr/$libdir/pkgconfig/xolt32g.pc" ;;
      tool) want="./usr/bin/xolt ./usr/share/bash-completion/completions/xolt
                  ./usr/share/man/man1/xolt.1.gz" ;;
    esac
    # Debian looks for each package's licence and changelog in its own doc folder.
    doc=./usr/share/doc/$(dpkg-deb -f "${!package}" Package)
    want+=" $doc/copyright $doc/changelog.gz"
    # The exported targets' per-configuration file is named after the build type.
    got=$(dpkg-deb -c "${!package}" | awk '$1 !~ /^d/ { print $6 }' |
            sed 's/xolt32g-targets-[a-z]*\.cmake$/xolt32g-targets-CONFIG.cmake/' | sort | tr '\n' ' ')
    want=$(printf '%s\n' $want | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "$package package holds: $got; expected: $want"
  done

  # The runtime tells dpkg-shlibdeps which package supplies its soname; the
  # dev package depends on exactly this runtime.
  dpkg-deb --info "$runtime" shlibs | grep -q '^libxolt32g 1 libxolt32g1 (= 1.0.0)' ||
    fail "the runtime package has no shlibs entry for libxolt32g.so.1"
  local depends
  depends=$(dpkg-deb -f "$dev" Depends)
  [[ $depends == *"libxolt32g1 (= 1.0.0)"* ]] ||
    fail "dev package depends on '$depends', not on libxolt32g1 (= 1.0.0)"
  # The command carries the library's code and needs no runtime package.
  depends=$(dpkg-deb -f "$tool" Depends)
  [[ $depends != *libxolt32g1* ]] || fail "tool package depends on '$depends'"
  depends=$(dpkg-deb -f "$runtime" Depends)
  [[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
    fail "the runtime package depends on '$depends', without libc6 and libstdc++6"

  # The packaged command carries the library's code and has no RUNPATH
  # that could lead to another library.
  mkdir -p "$work/tool" && dpkg-deb -x "$tool" "$work/tool"
  if readelf -d "$work/tool/usr/bin/xolt" | grep -qE 'RUNPATH|RPATH'; then
    fail "the packaged xolt keeps a RUNPATH"
  fi
  grep -qx 'License: Zlib' <(dpkg-deb --fsys-tarfile "$runtime" | tar -xO \
    "./usr/share/doc/libxolt32g1/copyright") || fail "the runtime's copyright names no Zlib licence"

  # lintian, where it is installed, finds no error in any of the three.
  if command -v lintian >/dev/null 2>&1; then
    local report
    report=$(lintian --no-tag-display-limit "$runtime" "$dev" "$tool" 2>&1)
    if grep -q '^E:' <<<"$report"; then
      fail "lintian finds errors: $(grep '^E:' <<<"$report")"
    fi
  fi
}

case $mode in
  prefix) check_prefix ;;
  deb) check_deb ;;
  win32) check_win32 ;;
  *) echo "usage: $0 prefix|deb|win32 BUILD_DIR TEST_DIR C_COMPILER [TOOLCHAIN RUNNER]" >&2; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install_$mode: all checks passed"
