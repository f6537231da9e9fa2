#!/usr/bin/env python3
"""Measures how far a file's sound lies from its picture, on the file's own timeline.

The clip (`clip`): 25 fps black pictures that turn white for 120 ms from every whole second and
a 1 kHz beep of 50 ms from every whole second, silence otherwise (H.264 and 16-bit PCM in
Matroska, so the source itself has no encoder delay and no edit list). A start point between
two pictures (2.5 s) moves the pictures by half a frame against the sound, one way in our
engine (which drops the picture the start point falls in) and the other in the ffmpeg tool; start points on a picture (2.4 s) leave them in place.

The measurement (`measure FILE`): the ffmpeg tool decodes the first video stream with its own
timestamps (-copyts, best-effort pts) and signalstats gives each picture's mean luma; a flash
starts at the first white picture after a dark one. The first audio stream's frames are listed
by ffprobe (best-effort time and sample count of every decoded frame) and its samples decoded
by the ffmpeg tool; a beep starts at the first sample above a quarter of the beep's level after
100 ms of quiet, its time being its frame's time plus its place in that frame. Each flash is
paired with the beep nearest to it (within 0.5 s); the offset is the mean of beep - flash.
Both sides read the timestamps as every player does, with the container's start shift included.

ffmpeg_like(SOURCE, OURS, OUT) (for `compare` and bench/avsync-vs-ffmpeg): the ffmpeg tool
doing the job OURS shows (its container,
codecs, picture size, frame rate, sample rate, channels, bit rates, B-frames or none), on the
same part of SOURCE (--trim START,LENGTH as -ss/-t on the input).

`compare SOURCE OURS`: makes ffmpeg's file next to OURS and prints both measurements as
key=value lines (ours_offset_ms, ffmpeg_offset_ms, pairs, frame_ms, start and duration).

  tests/avsync.py clip OUT.mkv [--seconds 8]
  tests/avsync.py measure FILE [--trim S,L]
  tests/avsync.py compare SOURCE OURS [--trim S,L] [--muxer NAME]
"""
import argparse
import array
import json
import os
import subprocess
import sys
import tempfile

FF = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
FLASH_LEVEL = 128        # mean luma of a white picture is above this, of a black one below
BEEP_AMPLITUDE = 0.5
QUIET_SECONDS = 0.1      # a beep starts after this much quiet
PAIR_WINDOW = 0.5        # a flash and a beep further apart than this are not a pair


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kw).stdout


def make_clip(path, seconds=8, rate=48000):
    beep = f"{BEEP_AMPLITUDE}*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.05)"
    run(FF + ["-f", "lavfi", "-i", f"color=black:s=320x240:r=25:d={seconds}",
              "-f", "lavfi", "-i", f"aevalsrc='{beep}':s={rate}:d={seconds}",
              "-filter_complex", "[0:v]drawbox=c=white:t=fill:enable='lt(mod(t,1),0.12)'[v]",
              "-map", "[v]", "-map", "1:a", "-c:v", "libx264", "-bf", "0", "-g", "25", "-crf", "10",
              "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "2", path])
    return path


def probe(path):
    text = run(["ffprobe", "-v", "error", "-show_entries",
                "format=format_name,start_time,duration:stream=index,codec_type,codec_name,start_time,duration,"
                "width,height,r_frame_rate,avg_frame_rate,sample_rate,channels,bit_rate,has_b_frames",
                "-of", "json", path])
    return json.loads(text)


def first_stream(info, kind):
    return next((s for s in info.get("streams", []) if s.get("codec_type") == kind), None)


def number(value, default=None):
    try:
        return float(value)
    except (TypeError, ValueError):
        return default


def rate_of(text):
    num, _, den = (text or "0/0").partition("/")
    num, den = number(num, 0), number(den or 1, 0)
    return num / den if num and den else 0.0


def flashes(path):
    """Times of the pictures that start a flash, and the first picture's time."""
    text = run(FF + ["-copyts", "-i", path, "-map", "0:v:0", "-vf", "signalstats,metadata=print:file=-",
                     "-f", "null", "-"]).decode()
    times, first, time, white = [], None, None, None
    for line in text.splitlines():
        if line.startswith("frame:") and "pts_time:" in line:
            time = float(line.split("pts_time:")[1].split()[0])
            if first is None:
                first = time
        elif "lavfi.signalstats.YAVG=" in line:
            now = float(line.split("=")[1]) > FLASH_LEVEL
            if now and white is False:
                times.append(time)
            white = now
    return times, first


def beeps(path, rate):
    """Times at which the beeps start, the first sample's time and the time after the last
    sample; rate: the stream's sample rate."""
    text = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "frame=best_effort_timestamp_time,pts_time,nb_samples",
                "-of", "json", path])
    frames = json.loads(text).get("frames", [])
    raw = run(FF + ["-i", path, "-map", "0:a:0", "-ac", "1", "-f", "f32le", "-"])
    samples = array.array("f")
    samples.frombytes(raw[: len(raw) // 4 * 4])
    total = sum(int(f.get("nb_samples", 0)) for f in frames)
    if not frames or total != len(samples):
        raise RuntimeError(f"{path}: ffprobe lists {total} samples in {len(frames)} frames, "
                           f"the ffmpeg tool decodes {len(samples)}")
    # The time of every sample: its frame's best-effort time plus its place in the frame.
    # A frame without a time (one the decoder hands out at the end) follows the previous one.
    starts, index = [], 0
    for f in frames:
        t = number(f.get("best_effort_timestamp_time"), number(f.get("pts_time")))
        if t is None and starts:
            t = starts[-1][1] + (index - starts[-1][0]) / rate
        starts.append((index, t))
        index += int(f["nb_samples"])
    if starts[0][1] is None:
        raise RuntimeError(f"{path}: the first sound frame has no time")
    onsets, quiet, frame = [], None, 0
    threshold = BEEP_AMPLITUDE / 4
    for i, s in enumerate(samples):
        while frame + 1 < len(starts) and starts[frame + 1][0] <= i:
            frame += 1
        if abs(s) > threshold:
            if quiet is not None and quiet >= QUIET_SECONDS * rate:
                begin, t = starts[frame]
                onsets.append(t + (i - begin) / rate)
            quiet = 0
        elif quiet is not None:
            quiet += 1
        else:
            quiet = 0
    last_index, last_time = starts[-1]
    end = last_time + (len(samples) - last_index) / rate
    return onsets, starts[0][1], end


def grid_offset(times, phase):
    """Mean distance (ms) of event times from the nearest point of the grid phase + whole seconds."""
    if not times:
        return None
    return 1000 * sum((t - phase + 0.5) % 1.0 - 0.5 for t in times) / len(times)


def measure(path, phase=0.0):
    """phase: where the source's whole seconds fall on the output's timeline (0.5 after a
    start point of 2.5 s), for the events' distances from where they belong."""
    info = probe(path)
    video, audio = first_stream(info, "video"), first_stream(info, "audio")
    result = {"file": path, "format": info["format"].get("format_name"),
              "start": number(info["format"].get("start_time")),
              "duration": number(info["format"].get("duration")),
              "vcodec": video and video.get("codec_name"), "acodec": audio and audio.get("codec_name")}
    f, first_picture = flashes(path) if video else ([], None)
    b, first_sample, sound_end = beeps(path, int(audio["sample_rate"])) if audio else ([], None, None)
    fps = rate_of(video.get("avg_frame_rate")) or rate_of(video.get("r_frame_rate")) if video else 0
    pairs = []
    for flash in f:
        near = min(b, key=lambda x: abs(x - flash), default=None)
        if near is not None and abs(near - flash) <= PAIR_WINDOW:
            pairs.append((flash, near))
    result.update({
        "flashes": f, "beeps": b, "pairs": len(pairs),
        "offset_ms": 1000 * sum(n - fl for fl, n in pairs) / len(pairs) if pairs else None,
        "spread_ms": 1000 * (max(n - fl for fl, n in pairs) - min(n - fl for fl, n in pairs)) if pairs else None,
        "frame_ms": 1000 / fps if fps else None,
        # Audio-only files have no flashes: their beeps are measured against the grid alone.
        "picture_ms": grid_offset(f, phase), "sound_ms": grid_offset(b, phase),
        "video_start": first_picture, "audio_start": first_sample, "audio_end": sound_end,
    })
    return result


ENCODERS = {"h264": "libx264", "hevc": "libx265", "mp3": "libmp3lame", "vorbis": "libvorbis", "opus": "libopus",
            "vp9": "libvpx-vp9", "av1": "libaom-av1", "msmpeg4v3": "msmpeg4", "theora": "libtheora"}


def ffmpeg_like(source, ours, out, trim=None, muxer=None):
    """The ffmpeg tool's file for the job `ours` was made by."""
    info = probe(ours)
    video, audio = first_stream(info, "video"), first_stream(info, "audio")
    args = list(FF)
    if trim:
        start, length = trim.split(",")
        args += ["-ss", start] + (["-t", length] if float(length) > 0 else [])
    args += ["-i", source]
    if video:
        codec = video["codec_name"]
        args += ["-map", "0:v:0", "-c:v", ENCODERS.get(codec, codec), "-s", f"{video['width']}x{video['height']}",
                 "-r", video.get("r_frame_rate") or video.get("avg_frame_rate")]
        if codec == "dvvideo":
            args += ["-pix_fmt", "yuv411p" if int(video["height"]) == 480 else "yuv420p"]
        else:
            args += ["-pix_fmt", "yuv420p"]
            if video.get("bit_rate"):
                args += ["-b:v", video["bit_rate"]]
            args += ["-bf", (("3" if codec == "h264" else "2") if int(video.get("has_b_frames") or 0) else "0")]
    else:
        args += ["-vn"]
    if audio:
        codec = audio["codec_name"]
        args += ["-map", "0:a:0", "-c:a", ENCODERS.get(codec, codec), "-ar", audio["sample_rate"],
                 "-ac", str(audio["channels"])]
        if audio.get("bit_rate") and not codec.startswith("pcm_") and codec != "flac":
            args += ["-b:a", audio["bit_rate"]]
    if muxer:
        args += ["-f", muxer]
    run(args + [out])
    return out


def trim_phase(trim):
    return (-float(trim.split(",")[0])) % 1.0 if trim else 0.0


def compare(source, ours, trim=None, muxer=None):
    ext = os.path.splitext(ours)[1]
    with tempfile.TemporaryDirectory() as work:
        theirs = ffmpeg_like(source, ours, os.path.join(work, "ffmpeg" + ext), trim, muxer)
        return measure(ours, trim_phase(trim)), measure(theirs, trim_phase(trim))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("clip")
    p.add_argument("out")
    p.add_argument("--seconds", type=int, default=8)
    p.add_argument("--rate", type=int, default=48000)
    p = sub.add_parser("measure")
    p.add_argument("file")
    p.add_argument("--trim", help="START,LENGTH the file was cut with (places the grid of whole seconds)")
    p = sub.add_parser("compare")
    p.add_argument("source")
    p.add_argument("ours")
    p.add_argument("--trim")
    p.add_argument("--muxer")
    a = parser.parse_args()
    if a.command == "clip":
        make_clip(a.out, a.seconds, a.rate)
    elif a.command == "measure":
        print(json.dumps(measure(a.file, trim_phase(a.trim)), indent=1))
    else:
        ours, theirs = compare(a.source, a.ours, a.trim, a.muxer)
        for prefix, m in (("ours", ours), ("ffmpeg", theirs)):
            for key in ("offset_ms", "spread_ms", "pairs", "frame_ms", "picture_ms", "sound_ms", "start", "duration", "video_start",
                        "audio_start", "audio_end"):
                value = m[key]
                print(f"{prefix}_{key}={'' if value is None else value}")
            print(f"{prefix}_codecs={m['vcodec']}/{m['acodec']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
