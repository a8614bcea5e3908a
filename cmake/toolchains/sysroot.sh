#!/usr/bin/env bash
# sysroot.sh ARCH DIR: the target's libraries for a cross build, from
# Debian's archive for the Debian architecture ARCH (arm64, armhf, s390x),
# unpacked into DIR/root. apt resolves them with a state of its own under
# DIR (the machine's package sources, the target architecture, an empty
# list of installed packages), so the machine's dpkg, its architectures and
# its installed packages are left as they are, and the target's versions
# need not match the machine's: multiarch would need them equal, and the
# archive's builds for one architecture often lag or lead the machine's
# (libc6, libpam0g, libssl3). Does nothing when DIR/root already holds the
# same list.
set -euo pipefail
arch=$1
dir=$(realpath -m "$2")

# What the builds link and the programs load; apt adds what these need.
packages=(libc6 libstdc++6 libgcc-s1 libpugixml-dev libcrypt-dev libpam0g-dev libgtest-dev libgmock-dev libssl-dev)
# The C library's development files: the cross compiler brings its own of
# the same release (libc6-dev-ARCH-cross), and two sets would mix.
leave_out=(libc6-dev linux-libc-dev libc-dev-bin libnsl-dev libtirpc-dev rpcsvc-proto)

want="$arch ${packages[*]} / ${leave_out[*]}"
[ -f "$dir/root/.packages" ] && [ "$(cat "$dir/root/.packages")" = "$want" ] && exit 0

mkdir -p "$dir/apt/lists/partial" "$dir/apt/archives/partial"
: >"$dir/apt/status"
apt=(apt-get -q -o "Dir::State=$dir/apt" -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::State::status=$dir/apt/status"
     -o "Dir::Cache=$dir/apt" -o "Dir::Cache::Archives=$dir/apt/archives"
     -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" -o "APT::Sandbox::User=root"
     -o "APT::Install-Recommends=false")
log="$dir/apt.log"
if ! { "${apt[@]}" update && "${apt[@]}" install --download-only -y "${packages[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "sysroot.sh: fetching the $arch packages failed (log: $log)" >&2
  exit 1
fi

rm -rf "$dir/root.new"
mkdir -p "$dir/root.new"
for deb in "$dir"/apt/archives/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  case " ${leave_out[*]} " in *" $name "*) continue ;; esac
  dpkg-deb -x "$deb" "$dir/root.new"
done
# Links to absolute paths (libcrypt.so -> /lib/...) point into the sysroot,
# not to the machine's files.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir/root.new$target")" "$link"
done < <(find "$dir/root.new" -type l -lname '/*' -print0)
# Only the libraries and headers: the target's configuration files and
# programs (debconf's, for one) serve no build or test here.
find "$dir/root.new" -mindepth 1 -maxdepth 1 ! -name lib ! -name usr -exec rm -rf {} +
find "$dir/root.new/usr" -mindepth 1 -maxdepth 1 ! -name lib ! -name include -exec rm -rf {} +
echo "$want" >"$dir/root.new/.packages"
rm -rf "$dir/root"
mv "$dir/root.new" "$dir/root"
