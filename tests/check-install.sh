#!/usr/bin/env bash
# Checks what the program installs, in a scratch root:
#   check-install.sh install BUILD_DIR   `cmake --install BUILD_DIR --prefix /usr` into a DESTDIR;
#                                        the installed files are where the desktop looks for them
#                                        and the desktop entry and metainfo pass their validators
#   check-install.sh package             scripts/package, the .deb unpacked with dpkg-deb: the
#                                        same checks, the package's fields, and the installed
#                                        programs run from the scratch root (the batch tool
#                                        converts a clip, the window starts and keeps running)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=${1:?install BUILD_DIR or package}
scratch="$(mktemp -d)"
window_pid=""
cleanup() {
  if [[ -n $window_pid ]]; then kill "$window_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The installed tree under $1/usr: files in the desktop's folders, validators content.
check_tree() {
  local usr=$1/usr
  local expected=(
    bin/tarvex-converter bin/tarvex-batch bin/tarvex-probe bin/tarvex-play
    share/tarvex-converter/tarvexformat.ini share/tarvex-converter/tarvexconverter-defaults.ini
    share/tarvex-converter/skin/lvBack.png
    share/tarvex-converter/help/index.html share/tarvex-converter/help/style.css
    share/applications/tarvex-converter.desktop
    share/metainfo/io.github.tarvex.Converter.metainfo.xml
    share/icons/hicolor/scalable/apps/tarvex-converter.svg
  )
  for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/tarvex-converter.png")
  done
  for file in "${expected[@]}"; do
    [[ -s $usr/$file ]] || fail "missing $file"
  done
  for size in 16 22 24 32 48 64 128 256; do
    # The PNG header's width and height (big-endian at bytes 16-23) match the folder's size.
    local dims
    dims=$(od -An -tu1 -j16 -N8 "$usr/share/icons/hicolor/${size}x${size}/apps/tarvex-converter.png" | tr -s ' ')
    [[ $dims == " 0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))" ]] ||
      fail "icon ${size}x${size} has the header size $dims"
  done
  # Only the program's own data goes to its data folder.
  local stray
  stray=$(cd "$usr/share/tarvex-converter" && find . \( -name '*.desktop' -o -name '*.metainfo.xml' -o -name icons -o -name README.md \))
  [[ -z $stray ]] || fail "desktop files in the data folder: $stray"
  desktop-file-validate "$usr/share/applications/tarvex-converter.desktop" || fail "desktop-file-validate"
  grep -qx 'Exec=tarvex-converter %F' "$usr/share/applications/tarvex-converter.desktop" || fail "Exec line"
  appstreamcli validate --no-net "$usr/share/metainfo/io.github.tarvex.Converter.metainfo.xml" ||
    fail "appstreamcli validate"
  echo "installed tree: ${#expected[@]} files in place, validators pass"
}

case "$mode" in
  install)
    build=${2:?build folder}
    DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
    check_tree "$scratch/root"
    ;;

  package)
    deb=$("$ROOT/scripts/package" | tail -n 1)
    [[ -f $deb ]] || fail "scripts/package made no package"
    info=$(dpkg-deb --field "$deb" Package Section Depends Maintainer)
    echo "$info"
    grep -qx 'Package: tarvex-converter' <<<"$info" || fail "package name"
    grep -qx 'Section: video' <<<"$info" || fail "section"
    for dep in libavcodec59 libavformat59 libavutil57 libavfilter8 libswscale6 libswresample4 libsdl2-2.0-0 \
               libqt6widgets6 libqt6dbus6 fonts-dejavu-core; do
      grep -q "[ ,]$dep\b" <<<"$(grep '^Depends:' <<<"$info")" || fail "Depends lacks $dep"
    done
    dpkg-deb -x "$deb" "$scratch/root"
    check_tree "$scratch/root"
    bin="$scratch/root/usr/bin"
    # A package build knows nothing of the folders it was built in.
    if grep -q "$ROOT/data" "$bin/tarvex-converter" "$bin/tarvex-batch"; then fail "a program names the source folder"; fi

    export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" QT_QPA_PLATFORM=offscreen
    export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
    mkdir -p "$HOME"
    # The catalogue comes from the installed data folder: no warning about a missing one.
    "$bin/tarvex-batch" --list-formats >"$scratch/formats.txt" 2>"$scratch/formats.err" || fail "tarvex-batch --list-formats"
    [[ ! -s $scratch/formats.err ]] || fail "tarvex-batch warned: $(cat "$scratch/formats.err")"
    [[ $(wc -l <"$scratch/formats.txt") -gt 10 ]] || fail "tarvex-batch listed no formats"

    ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440 \
      -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "$scratch/clip.mp4"
    "$bin/tarvex-batch" --output "$scratch/out" "$scratch/clip.mp4" >"$scratch/batch.txt" || fail "tarvex-batch conversion"
    output=$(sed -n 's/^output: //p' "$scratch/batch.txt" | tail -n 1)
    [[ -s $output ]] || fail "tarvex-batch made no output"
    echo "installed tarvex-batch converted the clip: $(ffprobe -v error -show_entries format=format_name,duration -of csv=p=0 "$output")"

    "$bin/tarvex-converter" >"$scratch/window.log" 2>&1 &
    window_pid=$!
    sleep 4
    kill -0 "$window_pid" 2>/dev/null || fail "tarvex-converter ended early: $(cat "$scratch/window.log")"
    echo "installed tarvex-converter is running after 4 s"
    ;;

  *) fail "unknown mode $mode" ;;
esac
