#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop
# reads there: the menu entry, the file type, the icon, the thumbnailer, the
# software centre's metadata and the manual pages; then runs the installed
# reader and thumbnailer as the desktop would.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
build=$VD_BUILD_DIR
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
id=org.vadovarede.Vadovarede

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
share=$prefix/share

# 1. Every file in its place.
programs="vadovarede vmbpack vadovarede-thumbnailer"
[ -x "$build/vadovarede-server" ] && programs="$programs vadovarede-server"
for p in $programs; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p"
  [ -s "$share/man/man1/$p.1.gz" ] || fail "man page of $p"
  warnings=$(MANWIDTH=80 man --warnings -l "$share/man/man1/$p.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page of $p: $warnings"
done
for f in applications/$id.desktop mime/packages/vadovarede.xml thumbnailers/vadovarede.thumbnailer \
         metainfo/$id.metainfo.xml icons/hicolor/scalable/apps/vadovarede.svg doc/vadovarede/copyright; do
  [ -s "$share/$f" ] || fail "share/$f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x$size/apps/vadovarede.png
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x$size" ] || fail "icon $png is not ${size}x$size"
done

# 2. The desktop's validators.
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" >/dev/null || {
  appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
  fail "appstreamcli validate"
}
xmllint --noout "$share/icons/hicolor/scalable/apps/vadovarede.svg" 2>/dev/null || fail "the SVG icon is not well-formed XML"

# 3. Nothing points back into the build: no run path, no build folder in
# the programs' data (debugging information may name it; it is not read).
# The sanitizers keep source paths for their reports, so a sanitizer build
# is checked for run paths only.
for p in $programs; do
  readelf -d "$prefix/bin/$p" | grep -qE 'R(UN)?PATH' && fail "$p has a run path"
  [ "${VD_SANITIZED:-OFF}" = ON ] && continue
  objcopy -O binary --only-section=.rodata "$prefix/bin/$p" "$prefix/rodata" || fail "objcopy $p"
  grep -qaF "$build" "$prefix/rodata" && fail "$p holds the build folder's path"
  grep -qaF "$VD_SOURCE_DIR" "$prefix/rodata" && fail "$p holds the source folder's path"
done
rm -f "$prefix/rodata"

# 4. The file type: a book by its extension, and by its first bytes under
# another name; as GNOME asks (gio) and as any other desktop does
# (shared-mime-info's database read by xdg-utils' own helper).
update-mime-database "$share/mime" || fail "update-mime-database"
export XDG_DATA_DIRS=$share:/usr/share XDG_DATA_HOME=$prefix/home
cp "$build/sample.vmb" "$prefix/Book.vmb"
cp "$build/sample.vmb" "$prefix/book-without-extension"
for desktop in GNOME ""; do
  for f in Book.vmb book-without-extension; do
    type=$(XDG_CURRENT_DESKTOP=$desktop xdg-mime query filetype "$prefix/$f")
    [ "$type" = application/x-vadovarede-book ] || fail "xdg-mime (desktop '$desktop') names $f as '$type'"
  done
done

# 5. The thumbnailer through its own .thumbnailer command line.
exec_line=$(sed -n 's/^Exec=//p' "$share/thumbnailers/vadovarede.thumbnailer")
set -- $exec_line
args=()
for a in "$@"; do
  case $a in
    %s) args+=(256) ;;
    %i) args+=("$prefix/Book.vmb") ;;
    %u) args+=("file://$prefix/Book.vmb") ;;
    %o) args+=("$prefix/thumbnail.png") ;;
    *) args+=("$a") ;;
  esac
done
[ "${args[0]}" = vadovarede-thumbnailer ] || fail "the thumbnailer's command is ${args[0]}"
PATH=$prefix/bin:$PATH "${args[@]}" || fail "the thumbnailer's command line failed"
size=$(identify -format '%w %h' "$prefix/thumbnail.png") || fail "no PNG thumbnail"
set -- $size
[ $(( $1 > $2 ? $1 : $2 )) = 256 ] || fail "a thumbnail of $size for size 256"

# 6. The menu entry's command, from the prefix, on a book given as a URI
# with an escaped space; the window is captioned with the book's title.
if [ -n "${DISPLAY:-}" ]; then
  mkdir -p "$prefix/My Books"
  cp "$build/sample.vmb" "$prefix/My Books/Sample.vmb"
  command=$(sed -n 's/^Exec=//p' "$share/applications/$id.desktop")
  [ "${command%% *}" = vadovarede ] || fail "the menu entry runs $command"
  uri="file://${prefix// /%20}/My%20Books/Sample.vmb"
  PATH=$prefix/bin:$PATH vadovarede "$uri" & pid=$!
  win=""
  for _ in $(seq 1 600); do
    win=$(xdotool search --all --pid $pid --name '^The Sample Book$' 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$win" ] || { kill $pid 2>/dev/null; fail "the installed reader showed no window for $uri"; }
  kill -TERM $pid
  wait $pid; code=$?
  [ $code = 0 ] || fail "the installed reader exited with $code"
fi
echo "install ok"
