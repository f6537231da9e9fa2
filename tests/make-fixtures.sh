#!/usr/bin/env bash
# Makes the small media files the tests read, into OUTDIR (default: ./fixtures).
# Each file is made only when missing, through a temporary name, so an interrupted run never
# leaves half a file behind. The stamp file holds a checksum of this script: when a recipe
# changes, the next run starts from an empty folder.
set -euo pipefail

FIXTURE_VERSION=$(cksum < "${BASH_SOURCE[0]}" | cut -d' ' -f1)
OUTDIR=${1:-fixtures}
mkdir -p "$OUTDIR"
cd "$OUTDIR"

STAMP=.fixtures-version
if [[ ! -f $STAMP || $(cat "$STAMP") != "$FIXTURE_VERSION" ]]; then
  # The folder belongs to this script: every media file in it is made again.
  rm -rf -- *.mp4 *.avi *.mkv *.mp3 *.wav *.ts *.nut dir.mp4 .tmp-* "$STAMP"
fi

FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
MADE=0

# fixture NAME COMMAND... : runs COMMAND with the output path in $OUT when NAME is missing.
fixture() {
  local name=$1
  shift
  [[ -e $name ]] && return 0
  local ext=${name##*.}
  OUT=".tmp-$$-${name%.*}.$ext"
  rm -f -- "$OUT"
  if ! "$@"; then
    rm -f -- "$OUT"
    echo "make-fixtures: could not make $name" >&2
    exit 1
  fi
  mv -f -- "$OUT" "$name"
  MADE=$((MADE + 1))
}

VIDEO=(-f lavfi -i "testsrc2=size=160x120:rate=25")
TONE=(-f lavfi -i "sine=frequency=440:sample_rate=44100")

h264_aac() {
  "${FF[@]}" "${VIDEO[@]}" "${TONE[@]}" -t 2 -map 0:v -map 1:a \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 \
    -metadata title="Tarvex Test" -metadata creation_time=2020-01-02T03:04:05Z \
    -f mp4 "$OUT"
}
fixture h264_aac.mp4 h264_aac

mpeg4_mp3() {
  "${FF[@]}" "${VIDEO[@]}" "${TONE[@]}" -t 2 -map 0:v -map 1:a \
    -c:v mpeg4 -q:v 5 -c:a libmp3lame -b:a 64k -f avi "$OUT"
}
fixture mpeg4_mp3.avi mpeg4_mp3

# Video 2 s, an English audio stream of 2 s and a French one of 1 s, full container tags.
two_audio() {
  "${FF[@]}" "${VIDEO[@]}" "${TONE[@]}" -f lavfi -t 1 -i "sine=frequency=880:sample_rate=48000" \
    -t 2 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -q:v 5 -c:a libvorbis -b:a 64k \
    -metadata title="Two Voices" -metadata artist="Tarvex Band" -metadata comment="made for tests" \
    -metadata genre=Test -metadata album="Fixture Album" -metadata copyright="(c) Tarvex" \
    -metadata date=2019 \
    -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -f matroska "$OUT"
}
fixture two_audio.mkv two_audio

# The container says 16:9 while the MPEG-4 bitstream keeps square pixels.
aspect() {
  "${FF[@]}" -i two_audio.mkv -map 0:v -c copy -aspect 16:9 -f matroska "$OUT"
}
fixture aspect.mkv aspect

audio_mp3() {
  "${FF[@]}" "${TONE[@]}" -t 2 -c:a libmp3lame -b:a 64k -id3v2_version 3 \
    -metadata title="Song Title" -metadata artist="Song Artist" -metadata album="Song Album" \
    -metadata track=7/12 -metadata date=2018 -f mp3 "$OUT"
}
fixture audio.mp3 audio_mp3

audio_wav() {
  "${FF[@]}" "${TONE[@]}" -t 1 -c:a pcm_s16le -f wav "$OUT"
}
fixture audio.wav audio_wav

# Two programs of one video and one audio stream each, with provider and service names.
two_programs() {
  "${FF[@]}" "${VIDEO[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -f lavfi -i "testsrc=size=160x120:rate=25" -f lavfi -i "sine=frequency=880:sample_rate=48000" \
    -t 2 -map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -c:a mp2 -b:a 64k \
    -program title=One:program_num=1:st=0:st=1 -program title=Two:program_num=2:st=2:st=3 \
    -metadata:p:0 service_provider=ProviderOne -metadata:p:1 service_provider=ProviderTwo \
    -f mpegts "$OUT"
}
fixture two_programs.ts two_programs

# No container tags at all and streams tagged with a language only. Stream copy keeps the
# command-line tool from adding its "encoder" tag; NUT adds no tags of its own (Matroska always
# writes an "encoder" tag and per-stream "DURATION" tags, MP4 writes handler names and brands).
language_only() {
  "${FF[@]}" -i h264_aac.mp4 -map 0 -c copy -map_metadata -1 -fflags +bitexact \
    -metadata:s:v:0 language=eng -metadata:s:a:0 language=ger -f nut "$OUT"
}
fixture language_only.nut language_only

ntsc() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=30000/1001" -t 1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4 "$OUT"
}
fixture ntsc.mp4 ntsc

# A phone-style clip: landscape pictures stored with a display rotation. The white box marks
# the stored top-left corner; ffprobe reports rotation=90, which players turn counter-clockwise.
rotated() {
  local plain=".tmp-$$-plain.mp4"
  "${FF[@]}" -f lavfi -i "color=black:size=160x120:rate=25,drawbox=x=0:y=0:w=40:h=30:color=white:t=fill" \
    -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4 "$plain" &&
    "${FF[@]}" -i "$plain" -c copy -metadata:s:v:0 rotate=90 -f mp4 "$OUT"
  local status=$?
  rm -f -- "$plain"
  return $status
}
fixture rotated.mp4 rotated

# 2 s of 15 pictures per second, no sound.
fps15() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=15" -t 2 -c:v mpeg4 -q:v 5 -f mp4 "$OUT"
}
fixture fps15.mp4 fps15

# 3 s of video; a 44100 Hz stereo tone that starts at 2 s and lasts 1 s.
late_audio() {
  "${FF[@]}" "${VIDEO[@]}" -itsoffset 2 "${TONE[@]}" -t 3 -map 0:v -map 1:a \
    -c:v mpeg4 -q:v 5 -c:a pcm_s16le -ac 2 -f matroska "$OUT"
}
fixture late_audio.mkv late_audio

# 1 s of a 48000 Hz stereo tone.
tone48k() {
  "${FF[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t 1 -ac 2 -c:a pcm_s16le -f wav "$OUT"
}
fixture tone48k.wav tone48k

# 1 s at 160x120 followed by 1 s at 320x240 in one MPEG-TS (two parts, continuous timestamps).
size_change() {
  local a=".tmp-$$-a.ts" b=".tmp-$$-b.ts"
  "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" -t 1 -c:v mpeg2video -q:v 4 -f mpegts "$a" &&
    "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -t 1 -c:v mpeg2video -q:v 4 \
      -output_ts_offset 1 -f mpegts "$b" &&
    cat "$a" "$b" > "$OUT"
  local status=$?
  rm -f -- "$a" "$b"
  return $status
}
fixture size_change.ts size_change

# Two audio streams whose header frame counts differ: a 0.5 s one first, a 2 s one second.
uneven_audio() {
  "${FF[@]}" "${VIDEO[@]}" -f lavfi -t 0.5 -i "sine=frequency=300:sample_rate=44100" "${TONE[@]}" \
    -t 2 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -q:v 5 -c:a aac -b:a 64k -f mp4 "$OUT"
}
fixture uneven_audio.mp4 uneven_audio

# Inputs that must be refused.
empty() { : > "$OUT"; }
fixture empty.mp4 empty

# Pseudo-random bytes from a fixed key, the same on every machine.
random_bytes() {
  head -c 20000 /dev/zero | openssl enc -aes-128-ctr -nosalt \
    -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 > "$OUT"
}
fixture random.mp4 random_bytes

# h264_aac.mp4 keeps its index at the end, so its first bytes hold no index.
truncated() { head -c 3000 h264_aac.mp4 > "$OUT"; }
fixture truncated.mp4 truncated

[[ -d dir.mp4 ]] || { mkdir dir.mp4; MADE=$((MADE + 1)); }

cyrillic_copy() { cp h264_aac.mp4 "$OUT"; }
fixture видео.mp4 cyrillic_copy

echo "$FIXTURE_VERSION" > "$STAMP"
echo "make-fixtures: $MADE made, fixtures in $(pwd)"
