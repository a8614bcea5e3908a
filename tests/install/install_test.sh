# install_test.sh: installs the build into a fresh prefix and checks what a
# user of the package gets: the layout, the libraries' names and links, the
# pkg-config and CMake package files, and programs built against them with
# plain cc (pkg-config) and with CMake (find_package), run in the sandbox.
#
# Arguments are NAME=VALUE pairs, all required:
#   build source work tests cmake cc generator make_program libdir bindir
#   includedir mandir man rpath static pam sanitize_flags
set -euo pipefail
for arg; do declare "${arg%%=*}=${arg#*=}"; done
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$work/prefix
sandbox=$build/bin/wto-sandbox

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

# ---- Layout --------------------------------------------------------------
for f in "$includedir/wto.h" "$includedir/cfgtreec.h" \
         "$bindir/cfgtree" "$bindir/cfgtreectl" "$bindir/wtoctl" \
         "$libdir/pkgconfig/libwto.pc" "$libdir/pkgconfig/libcfgtreec.pc" \
         "$libdir/cmake/wto/wtoConfig.cmake" "$libdir/cmake/wto/wtoConfigVersion.cmake" \
         "$libdir/cmake/wto/wtoTargets.cmake"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for f in cfgtree cfgtreectl wtoctl; do
  [ -x "$prefix/$bindir/$f" ] || fail "$bindir/$f is not executable"
done
if find "$prefix" -name 'wto-sandbox*' | grep -q .; then fail "the test sandbox is installed"; fi
cmp "$prefix/$includedir/wto.h" "$source/include/wto.h" || fail "installed wto.h differs"
cmp "$prefix/$includedir/cfgtreec.h" "$source/platform/cfgtreec/include/cfgtreec.h" || fail "installed cfgtreec.h differs"
if [ "$man" = ON ]; then
  for page in man3/libwto.3 man8/wtoctl.8 man8/cfgtree.8 man8/cfgtreectl.8; do
    [ -f "$prefix/$mandir/$page" ] || fail "$mandir/$page is not installed"
    name=${page#*/}
    grep -q "^\.TH \"${name%.*}\" \"${name##*.}\"" "$prefix/$mandir/$page" ||
      fail "$page does not describe ${name%.*}(${name##*.})"
  done
  # Every name the installed libraries export has a page in section 3: its
  # own, or a ".so" link to one that names it.
  man3=$prefix/$mandir/man3
  [ -f "$man3/cfgtreec.3" ] || fail "$mandir/man3/cfgtreec.3 is not installed"
  for so in "$prefix/$libdir"/libwto.so.1 "$prefix/$libdir"/libcfgtreec.so.1; do
    names=$(nm -D --defined-only "$so" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')
    [ -n "$names" ] || fail "no exported names read from $so"
    for name in $names; do
      page=$man3/$name.3
      [ -f "$page" ] || fail "$name has no manual page ($mandir/man3/$name.3)"
      if target=$(sed -n 's/^\.so //p' "$page") && [ -n "$target" ]; then
        page=$prefix/$mandir/$target
        [ -f "$page" ] || fail "$name.3 links to $target, which is not installed"
      fi
      grep -qw -- "$name" "$page" || fail "the page of $name (${page#"$prefix"/}) does not mention it"
      if command -v man >/dev/null; then
        man -M "$prefix/$mandir" -w 3 "$name" >/dev/null 2>&1 || fail "man -M ... 3 $name finds nothing"
      fi
    done
  done
fi

# ---- Libraries: real file, SONAME link, development link ------------------
lib=$prefix/$libdir
check_links() { # check_links NAME SONAME
  [ -L "$lib/$1.so" ] || fail "$1.so is not a symbolic link"
  [ "$(readlink "$lib/$1.so")" = "$2" ] || fail "$1.so points to $(readlink "$lib/$1.so"), not $2"
  [ -L "$lib/$2" ] || fail "$2 is not a symbolic link"
  local real
  real=$(readlink "$lib/$2")
  case $real in */*) fail "$2 points outside its directory: $real" ;; esac
  [ -f "$lib/$real" ] && [ ! -L "$lib/$real" ] || fail "$2 points to $real, which is not a regular file"
  readelf -d "$lib/$real" | grep -q "(SONAME) *Library soname: \[$2\]" || fail "$real has no SONAME $2"
}
check_links libwto libwto.so.1
[ "$(readlink "$lib/libwto.so.1")" = libwto.so.1.3.0 ] || fail "libwto.so.1 does not point to libwto.so.1.3.0"
check_links libcfgtreec libcfgtreec.so.1
readelf -d "$lib/libwto.so.1" | grep -q '(NEEDED) *Shared library: \[libcfgtreec.so.1\]' ||
  fail "libwto does not depend on libcfgtreec.so.1"

# Nothing installed may lead back to the build or source tree.
source_root=$source
for f in "$lib/libwto.so.1" "$lib/libcfgtreec.so.1" "$prefix/$bindir/cfgtree" "$prefix/$bindir/cfgtreectl" \
         "$prefix/$bindir/wtoctl"; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF -e "$build" -e "$source_root"; then
    fail "$f has a run path into the build: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
done
# (The prefix itself lies in the build tree here, so its own name is left out.)
for f in "$lib"/pkgconfig/*.pc "$lib"/cmake/wto/*.cmake; do
  if sed "s|$prefix||g" "$f" | grep -qF -e "$build" -e "$source_root"; then
    fail "$f names the build or source tree"
  fi
done
if [ "$rpath" = ON ]; then
  readelf -d "$lib/libwto.so.1" | grep -q 'R\(UN\)\{0,1\}PATH.*\[\$ORIGIN\]' || fail "libwto has no \$ORIGIN run path"
else
  export LD_LIBRARY_PATH=$lib
fi

# ---- pkg-config ----------------------------------------------------------
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --variable=prefix libwto)" = "$prefix" ] || fail "libwto.pc has prefix $(pkg-config --variable=prefix libwto)"
[ "$(pkg-config --modversion libwto)" = 1.3.0 ] || fail "libwto.pc version $(pkg-config --modversion libwto)"
[ "$(pkg-config --modversion libcfgtreec)" = 1.3.0 ] || fail "libcfgtreec.pc version"
static_libs=" $(pkg-config --static --libs libwto) "
for word in -lwto -lcfgtreec -lcrypt -lresolv; do
  case $static_libs in *" $word "*) ;; *) fail "pkg-config --static --libs libwto lacks $word: $static_libs" ;; esac
done
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $sanitize_flags "$tests/consumer.c" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs libwto) -Wl,-rpath,"$lib" || fail "cc with pkg-config"
readelf -d "$work/consumer-pc" | grep -q '(NEEDED) *Shared library: \[libwto.so.1\]' ||
  fail "the pkg-config consumer does not depend on libwto.so.1"
"$sandbox" sh "$tests/run_consumer.sh" "$prefix/$bindir" "$work/consumer-pc" || fail "the pkg-config consumer"
# wto.h alone needs libwto only (above); a program that also calls the tree
# client of cfgtreec.h (xml_get_int for the idle setting, say) names both.
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $sanitize_flags -DWTO_CONSUMER_CFGTREEC "$tests/consumer.c" \
  -o "$work/consumer-pc-cfgtreec" $(pkg-config --cflags --libs libwto libcfgtreec) -Wl,-rpath,"$lib" ||
  fail "cc with pkg-config libwto libcfgtreec"
"$sandbox" sh "$tests/run_consumer.sh" "$prefix/$bindir" "$work/consumer-pc-cfgtreec" cfgtreec ||
  fail "the pkg-config consumer of both headers"

# ---- Static libraries, linked through pkg-config --static ------------------
if [ "$static" = ON ]; then
  for a in libwto.a libcfgtreec.a; do [ -f "$lib/$a" ] || fail "$a is not installed"; done
  # -l:NAME.a keeps the shared libraries beside the archives out of the link;
  # everything else the archives need must come from the .pc files.
  static_flags=$(pkg-config --static --libs libwto | sed 's/-lwto\b/-l:libwto.a/; s/-lcfgtreec\b/-l:libcfgtreec.a/')
  # shellcheck disable=SC2086  # the flags are words
  "$cc" -std=c11 -Wall -Wextra -Werror -pedantic $sanitize_flags "$tests/consumer.c" -o "$work/consumer-static" \
    $(pkg-config --cflags libwto) $static_flags || fail "cc with pkg-config --static: $static_flags"
  if readelf -d "$work/consumer-static" | grep -E 'NEEDED.*lib(wto|cfgtreec)\.so'; then
    fail "the static consumer still needs a shared libwto or libcfgtreec"
  fi
  "$sandbox" sh "$tests/run_consumer.sh" "$prefix/$bindir" "$work/consumer-static" || fail "the static consumer"
fi

# ---- The PAM module and the profile script -------------------------------
if [ "$pam" = ON ]; then
  module=$prefix/$libdir/security/pam_wto.so
  [ -f "$module" ] || fail "$libdir/security/pam_wto.so is not installed"
  cmp "$prefix/share/libwto/profile.d/wto.sh" "$source/pam/wto.sh" ||
    fail "share/libwto/profile.d/wto.sh is not installed"
  if [ "$rpath" = ON ]; then
    # PAM loads the module by its path: it must find the installed libwto itself.
    found=$(ldd "$module" | awk '$1 == "libwto.so.1" { print $3 }')
    [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$prefix/$libdir/libwto.so.1")" ] ||
      fail "pam_wto.so finds libwto.so.1 at '$found', not in $libdir"
  fi
  if [ "$man" = ON ]; then
    grep -q '^\.TH "pam_wto" "8"' "$prefix/$mandir/man8/pam_wto.8" || fail "$mandir/man8/pam_wto.8 is not installed"
  fi
fi

# ---- Licence and documentation -------------------------------------------
for f in LICENSE README.md; do
  cmp "$prefix/share/doc/libwto/$f" "$source/$f" || fail "share/doc/libwto/$f is not installed"
done
grep -q '^MIT License' "$prefix/share/doc/libwto/LICENSE" || fail "LICENSE is not the MIT licence"

# ---- find_package(wto) ---------------------------------------------------
"$cmake" -S "$tests/consumer" -B "$work/consumer-cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$sanitize_flags" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DEXPECTED_WTO_DIR="$lib/cmake/wto" \
  >"$work/consumer-cmake.log" 2>&1 || { cat "$work/consumer-cmake.log"; fail "configuring the CMake consumer"; }
"$cmake" --build "$work/consumer-cmake" >>"$work/consumer-cmake.log" 2>&1 ||
  { cat "$work/consumer-cmake.log"; fail "building the CMake consumer"; }
"$sandbox" sh "$tests/run_consumer.sh" "$prefix/$bindir" "$work/consumer-cmake/consumer" cfgtreec ||
  fail "the CMake consumer"
if [ "$static" = ON ]; then
  [ -x "$work/consumer-cmake/consumer_static" ] || fail "find_package(wto) did not build the static consumer"
  if readelf -d "$work/consumer-cmake/consumer_static" | grep -E 'NEEDED.*lib(wto|cfgtreec)\.so'; then
    fail "the CMake static consumer needs a shared libwto or libcfgtreec"
  fi
  "$sandbox" sh "$tests/run_consumer.sh" "$prefix/$bindir" "$work/consumer-cmake/consumer_static" cfgtreec ||
    fail "the CMake static consumer"
fi
echo "install test passed"
