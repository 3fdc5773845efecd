#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it as a user's machine would see it: what it
# installs and where, its desktop entry, metainfo and manual pages, lintian's verdict, and that kelvo-admin init
# from the unpacked package copies the packaged manual into a new data folder.
# Usage: check_package.sh SOURCE_DIR WORK_DIR VERSION APP_ID
set -euo pipefail
root=$1 work=$2 version=$3 id=$4
arch=$(dpkg --print-architecture)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
deb=$("$root/scripts/package.sh" "$work/build" | tail -n 1)
[[ "$deb" == */kelvo_${version}_${arch}.deb && -f "$deb" ]] || { echo "FAIL: package.sh printed '$deb'" >&2; exit 1; }

[[ $(dpkg-deb -f "$deb" Package) == kelvo ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# The plugins and fonts named by hand, and one library that only shlibdeps can have found.
for pkg in fonts-arphic-uming fonts-arphic-ukai libqt6sql6-sqlite libpq5 libqt6widgets6 libsodium23; do
    [[ ", $depends," == *", $pkg"[\ ,]* ]] || fail "Depends lacks $pkg: $depends"
done
# A server is reached by Kelvo's own driver, not Qt's.
[[ ", $depends," != *", libqt6sql6-psql"[\ ,]* ]] || fail "Depends names Qt's PostgreSQL driver: $depends"

# Installing writes only the package's own files, under /usr; no maintainer script runs.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm config; do
    [[ ! -e "$work/control/$script" ]] || fail "the package has a $script script"
done
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
while read -r path; do
    [[ "$path" == ./usr/* || "$path" == ./ ]] || fail "installs outside /usr: $path"
done <"$work/contents"
expected=(
    ./usr/bin/Kelvo
    ./usr/bin/kelvo-admin
    "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvo/kelvo-chart.so"
    "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvo/kelvo-pq.so"
    "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvo/kelvo-access-reader"
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    "./usr/share/icons/hicolor/scalable/apps/$id.svg"
    ./usr/share/doc/kelvo/Kelvo.html
    ./usr/share/doc/kelvo/copyright
    ./usr/share/doc/kelvo/changelog.gz
    ./usr/share/man/man1/Kelvo.1.gz
    ./usr/share/man/man1/kelvo-admin.1.gz
)
for size in 16 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "missing from the package: $path"
done

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr

for size in 16 24 32 48 64 128 256; do
    info=$(file -b "$usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
    [[ "$info" == "PNG image data, $size x $size,"* ]] || fail "${size}x${size} icon: $info"
done

desktop=$usr/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[[ -z "$out" ]] || fail "desktop-file-validate: $out"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
grep -qx "Exec=Kelvo" "$desktop" || fail "the desktop entry does not start Kelvo"

metainfo=$usr/share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
if grep -qE '^(E|W):' <<<"$out"; then fail "appstreamcli validate: $out"; fi
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo names another desktop entry"

# The top entries of the changelog and of the metainfo's releases are this version.
zcat "$usr/share/doc/kelvo/changelog.gz" | head -n 1 | grep -qF "kelvo ($version) " || fail "changelog's top entry is not $version"
grep -m1 '<release ' "$metainfo" | grep -qF "version=\"$version\"" || fail "metainfo's first release is not $version"

for page in Kelvo kelvo-admin; do
    file=$usr/share/man/man1/$page.1.gz
    err=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $page failed"
    [[ -z "$err" ]] || fail "man -l $page: $err"
done
# Every command of the packaged kelvo-admin has its section in the manual page.
admin_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/kelvo-admin.1.gz")
commands=$("$usr/bin/kelvo-admin" --help | sed -n '/^Commands:$/,/^$/{/^  /s/^  \([^ ]*\).*/\1/p}')
[[ -n "$commands" ]] || fail "no commands in kelvo-admin --help"
for command in $commands; do
    grep -qF "Usage: kelvo-admin $command" <<<"$admin_page" || fail "kelvo-admin(1) lacks the command $command"
done

# Overridden tags are explained in packaging/lintian-overrides; anything else shown is a fault.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
    grep -v '^running with root privileges' "$work/lintian" | grep -q .; then
    fail "lintian: $(cat "$work/lintian")"
fi

# The unpacked programs find their installed files as they would under /usr.
home=$work/home
mkdir -p "$home"
printf 'admin\nCorrect-horse-battery-9\n' |
    HOME=$home XDG_CONFIG_HOME=$home/.config "$usr/bin/kelvo-admin" init >/dev/null || fail "kelvo-admin init failed"
cmp -s "$home/Desktop/password/Kelvo.html" "$usr/share/doc/kelvo/Kelvo.html" ||
    fail "init did not copy the packaged manual into the data folder"
# migrate reads the Access files through the packaged helper beside it.
HOME=$home XDG_CONFIG_HOME=$home/.config "$usr/bin/kelvo-admin" migrate --dry-run \
    "$root/tests/operations/fixtures/access" | grep -q "Would migrate 24 records and 4 accounts" ||
    fail "migrate did not read the Access files through the packaged helper"

# libpq comes with the driver's module, loaded when a server is first used; the programs do not link it, and
# the packaged kelvo-admin finds the module beside it.
for program in Kelvo kelvo-admin; do
    ! readelf -d "$usr/bin/$program" | grep -q 'NEEDED.*libpq' || fail "$program is linked to libpq"
done
out=$(HOME=$home XDG_CONFIG_HOME=$home/.config "$usr/bin/kelvo-admin" server connect \
    "host=$work/nowhere dbname=kelvo" 2>&1) && fail "server connect to no server succeeded"
[[ "$out" == *"無法連上伺服器"* ]] || fail "server connect did not reach the driver: $out"

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $deb: all checks passed"
