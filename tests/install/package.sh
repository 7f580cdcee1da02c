#!/usr/bin/env bash
# scripts/package once: the .deb's control data names the libraries the
# programs link, and it holds the programs and the desktop's files under /usr.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
deb=$("$VD_SOURCE_DIR/scripts/package" "$out" | tail -n1) || fail "scripts/package"
[ -f "$deb" ] || fail "no package at '$deb'"

info=$(dpkg-deb --info "$deb") || fail "dpkg-deb --info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vadovarede ] || fail "package name $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
for lib in libsdl2 libvulkan1 libjxl libzip libarchive libcairo2 libpango libsqlite3 libspng libwebp; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
echo "$depends" | grep -q "vulkan-icd" || fail "Depends lacks a Vulkan driver: $depends"

contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }') || fail "dpkg-deb --contents"
for f in ./usr/bin/vadovarede ./usr/bin/vmbpack ./usr/bin/vadovarede-thumbnailer \
         ./usr/share/applications/org.vadovarede.Vadovarede.desktop ./usr/share/mime/packages/vadovarede.xml \
         ./usr/share/thumbnailers/vadovarede.thumbnailer ./usr/share/metainfo/org.vadovarede.Vadovarede.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/vadovarede.svg ./usr/share/icons/hicolor/48x48/apps/vadovarede.png \
         ./usr/share/man/man1/vadovarede.1.gz ./usr/share/doc/vadovarede/copyright; do
  echo "$contents" | grep -qxF "$f" || fail "the package lacks $f"
done
if [ -x "$VD_BUILD_DIR/vadovarede-server" ]; then
  echo "$contents" | grep -qx './usr/bin/vadovarede-server' || fail "the package lacks the book service"
fi
echo "$contents" | grep -q '^\./usr/local' && fail "the package installs under /usr/local"
echo "package ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
