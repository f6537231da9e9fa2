#!/usr/bin/env bash
# Mutation round over the real-world media: deterministic damaged copies of the files in
# ../shared/media-wild go through tarvex-probe, tarvex-batch and tarvex-play built with
# AddressSanitizer + UBSan, and every result is sorted into a class:
#   ok        exit 0 (and, for batch and play, something real came out)
#   fail      exit 1 with a message: the damage was noticed and reported
#   CRASH     a signal, or a sanitizer report on standard error
#   HANG      still running at the time limit (all threads' stacks are taken with gdb first)
#   NOTHING   success for nothing: batch exit 0 but the ffmpeg tool decodes no picture or sound
#             from the output; play exit 0 with shown=0 although the file has a decodable picture
#   ODD       any other exit status
# A developer tool, not part of ctest.
#
#   tests/fuzz-wild.sh BUILD_DIR WORK_DIR COUNT SEED [JOBS]
#     BUILD_DIR  a build with -DTARVEX_SANITIZE=ON holding tools/tarvex-{probe,batch,play}
#     WORK_DIR   where the mutated files, logs and results go (bad cases are kept, good ones removed)
#     COUNT      number of mutated files
#     SEED       the same seed gives the same mutations
#     JOBS       cases run at the same time (default 2; each runs one tool process at a time)
#   Environment: FUZZ_WILD_DIR (default: ../shared/media-wild from the repository root),
#   FUZZ_ONLY=probe,batch,play to run some of the tools, FUZZ_FIRST=N to start at case N,
#   FUZZ_KEEP=1 to keep every case's folder (WORK_DIR/cases/NNNN), not only the bad ones:
#   FUZZ_FIRST=N FUZZ_KEEP=1 tests/fuzz-wild.sh BUILD_DIR WORK_DIR 1 SEED re-creates case N.
# Time limits: probe 20 s, batch 60 s (--trim 0,10, a fresh settings folder), play 30 s
# (--quit-at-end --stats --no-audio on one private Xvfb display). Sources longer than 20 s are
# probed and converted but not played: the player plays in real time and would reach the limit.
# Results: WORK_DIR/results.tsv (one line per case and tool), the summary table on standard output,
# and WORK_DIR/bad/NNNN-TOOL-CLASS/ with the mutated file, the tool's log and any stacks.
set -euo pipefail

if (($# < 4)); then
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "$1" && pwd)"
mkdir -p "$2"
WORK_DIR="$(cd "$2" && pwd)"
export FUZZ_WILD_DIR="${FUZZ_WILD_DIR:-$ROOT/../shared/media-wild}"
for tool in tarvex-probe tarvex-batch tarvex-play; do
  [[ -x "$BUILD_DIR/tools/$tool" ]] || { echo "missing $BUILD_DIR/tools/$tool" >&2; exit 2; }
done
for program in python3 ffmpeg ffprobe Xvfb xdpyinfo gdb; do
  command -v "$program" >/dev/null || { echo "$program is needed" >&2; exit 2; }
done

# The sanitizer settings scripts/test --sanitize uses.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

exec python3 - "$BUILD_DIR" "$WORK_DIR" "$3" "$4" "${5:-2}" <<'PYTHON'
import collections, concurrent.futures, os, random, re, shutil, signal, subprocess, sys, threading, time

build, work, count, seed, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
wild = os.path.realpath(os.environ["FUZZ_WILD_DIR"])
tools = [t for t in os.environ.get("FUZZ_ONLY", "probe,batch,play").split(",") if t]
first = int(os.environ.get("FUZZ_FIRST", "0"))
keep_all = os.environ.get("FUZZ_KEEP", "") not in ("", "0")
LIMITS = {"probe": 20, "batch": 60, "play": 30}
MAX_PLAY_SOURCE_S = 20.0

sources = sorted(os.path.join(d, f) for d, _, fs in os.walk(wild) for f in fs if f != "README.md")
if not sources:
    sys.exit("no media in " + wild)

def container_key(path):
    # Files that share a container: the same extension (files without one: the same folder).
    ext = os.path.splitext(path)[1].lower()
    return ext if ext else "dir:" + os.path.dirname(path)

def run_quiet(args, timeout):
    try:
        return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return None

def source_seconds(path):
    r = run_quiet(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path], 30)
    try:
        return float(r.stdout.strip().splitlines()[0])
    except (AttributeError, ValueError, IndexError):
        return 0.0

# ---- deterministic mutations ------------------------------------------------------------
INTERESTING = [b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x7f\xff\xff\xff", b"\x80\x00\x00\x00",
               b"\x00\x00\x00\x01", b"\x00\x00\xff\xff", b"\xff\xff\xff\xfe", b"\x00\x01\x00\x00"]

def position(rng, size):
    # Headers hold most of the structure: half of the positions fall into the first 4 KiB.
    if size <= 1:
        return 0
    return rng.randrange(min(size, 4096)) if rng.random() < 0.5 else rng.randrange(size)

def mutate(rng, data, path, by_container):
    size = len(data)
    kind = rng.choice(["flip", "flip", "run", "int", "truncate", "duplicate", "drop", "splice"])
    if size < 16 and kind in ("truncate", "duplicate", "drop"):
        kind = "flip"
    out = bytearray(data)
    if kind == "flip":
        n = rng.randint(1, 16)
        spots = []
        for _ in range(n):
            p = position(rng, size)
            out[p] ^= 1 << rng.randrange(8) if rng.random() < 0.5 else rng.randrange(1, 256)
            spots.append(p)
        return kind, "%d bytes at %s" % (n, ",".join(map(str, sorted(spots)))), bytes(out)
    if kind == "run":
        value = rng.choice([0x00, 0xFF])
        length = rng.choice([1, 2, 4, 8, 16, 64, 256, 1024])
        p = position(rng, size)
        out[p:p + length] = bytes([value]) * len(out[p:p + length])
        return kind, "0x%02X x%d at %d" % (value, length, p), bytes(out)
    if kind == "int":
        pattern = rng.choice(INTERESTING)
        p = position(rng, max(size - 4, 1))
        out[p:p + 4] = pattern[:len(out[p:p + 4])]
        return kind, "%s at %d" % (pattern.hex(), p), bytes(out)
    if kind == "truncate":
        p = rng.randrange(1, size)
        return kind, "keep %d of %d" % (p, size), bytes(out[:p])
    if kind == "duplicate":
        length = rng.randint(1, max(1, min(size // 4, 65536)))
        p = rng.randrange(0, size - length + 1)
        q = position(rng, size)
        block = data[p:p + length]
        return kind, "%d bytes from %d inserted at %d" % (length, p, q), data[:q] + block + data[q:]
    if kind == "drop":
        length = rng.randint(1, max(1, min(size // 4, 65536)))
        p = position(rng, size - length)
        return kind, "%d bytes at %d" % (length, p), data[:p] + data[p + length:]
    # splice: the head of this file onto the tail of another file of the same container
    others = [o for o in by_container[container_key(path)] if o != path] or [path]
    other = rng.choice(others)
    tail = open(other, "rb").read()
    a = rng.randrange(1, size) if size > 1 else size
    b = rng.randrange(0, len(tail)) if tail else 0
    return kind, "head %d + %s from %d" % (a, os.path.relpath(other, wild), b), data[:a] + tail[b:]

# ---- running one tool -------------------------------------------------------------------
SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer|"
                       r"AddressSanitizer:DEADLYSIGNAL")

def run_tool(args, env, limit, log_path, cwd):
    """Runs one tool process; returns (status, seconds, stdout, stderr, stacks). status None = time limit."""
    started = time.monotonic()
    # Damaged tags reach the output as they are: read back what is not UTF-8 as replacement marks.
    with open(log_path + ".out", "w+", errors="replace") as out, open(log_path + ".err", "w+", errors="replace") as err:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env, cwd=cwd,
                                start_new_session=True)
        stacks = ""
        try:
            status = proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            status = None
            g = run_quiet(["gdb", "-batch", "-p", str(proc.pid), "-ex", "thread apply all bt"], 120)
            stacks = g.stdout if g else "gdb did not answer"
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        seconds = time.monotonic() - started
        out.seek(0); err.seek(0)
        return status, seconds, out.read(), err.read(), stacks

def meaningful_stderr(text):
    lines = [l for l in text.splitlines() if l.strip() and not l.startswith("QStandardPaths:")]
    return "\n".join(lines)

def classify(status, err):
    if SANITIZER.search(err):
        return "CRASH"
    if status is None:
        return "HANG"
    if status < 0 or status >= 128:
        return "CRASH"
    if status == 0:
        return "ok"
    if status == 1 and meaningful_stderr(err):
        return "fail"
    return "ODD"

def frames_decoded(path, selection=None, limit_frames=None):
    """Frames the ffmpeg tool decodes from path (default streams or the selection); -1 when it hangs."""
    args = ["ffmpeg", "-nostdin", "-v", "error", "-i", path]
    if selection:
        # Only the selection: without -an etc. an empty optional map falls back to other streams.
        args += ["-map", selection, "-an", "-sn", "-dn"]
    if limit_frames:
        args += ["-frames:v", str(limit_frames)]
    r = run_quiet(args + ["-f", "framecrc", "-"], 120)
    if r is None:
        return -1
    return sum(1 for l in r.stdout.splitlines() if l and not l.startswith("#"))

def picture_stream(path):
    """Index of the first video stream that is not a cover picture, or None."""
    r = run_quiet(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                   "stream=index:stream_disposition=attached_pic", "-of", "csv=p=0", path], 60)
    for line in (r.stdout.splitlines() if r else []):
        fields = line.split(",")
        if len(fields) >= 2 and fields[1] == "0":
            return int(fields[0])
    return None

def top_frames(text, n=4):
    frames = re.findall(r"^\s+#\d+ 0x[0-9a-f]+ in (\S+)[^\n]*?(\S+:\d+)?(?:\n|$)", text, re.M)
    out = []
    for fn, where in frames:
        if fn.startswith(("__", "abort", "raise", "gsignal", "std::", "operator()", "_M_")) or "sanitizer" in fn:
            continue
        out.append(fn + (" " + os.path.basename(where) if where else ""))
        if len(out) == n:
            break
    m = re.search(r"(runtime error: [^\n]+|ERROR: \w+Sanitizer: [^\n]+)", text)
    return ((m.group(1)[:140] + " | ") if m else "") + " <- ".join(out)

def hang_summary(stacks):
    # The threads' innermost frames that are ours (tarvex sources), which tell where it waits.
    ours = re.findall(r"in (\S+) \([^)]*\) at (\S+/(?:engine|player|probe|media|jobs|tools|app|ui)/\S+:\d+)", stacks)
    seen = []
    for fn, where in ours:
        item = fn + " " + "/".join(where.split("/")[-2:])
        if item not in seen:
            seen.append(item)
    return "; ".join(seen[:6])

# ---- the round --------------------------------------------------------------------------
os.makedirs(os.path.join(work, "cases"), exist_ok=True)
os.makedirs(os.path.join(work, "bad"), exist_ok=True)
by_container = collections.defaultdict(list)
for s in sources:
    by_container[container_key(s)].append(s)
seconds_of = {}
if "play" in tools:
    for s in sources:
        seconds_of[s] = source_seconds(s)

class Display:
    """One private Xvfb for the round's players, started again if it goes away."""
    def __init__(self):
        self.proc, self.name, self.lock = None, None, threading.Lock()

    def ensure(self):
        with self.lock:
            if self.proc and self.proc.poll() is None and self._answers():
                return self.name
            self.stop()
            for number in range(200 + os.getpid() % 300, 1000):
                if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                    continue
                self.proc = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, start_new_session=True)
                self.name = ":%d" % number
                for _ in range(50):
                    if self._answers():
                        return self.name
                    if self.proc.poll() is not None:
                        break
                    time.sleep(0.1)
                self.stop()
            sys.exit("cannot start Xvfb")

    def _answers(self):
        r = run_quiet(["xdpyinfo", "-display", self.name], 10)
        return r is not None and r.returncode == 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait()
        self.proc = None

display = Display() if "play" in tools else None
if display:
    display.ensure()

base_env = dict(os.environ)
base_env.pop("QT_QPA_PLATFORM", None)
base_env.pop("TARVEX_PLAYER_QT_DRAWING", None)
base_env["SDL_AUDIODRIVER"] = "dummy"

lock = threading.Lock()
results_path = os.path.join(work, "results.tsv")
results = open(results_path, "a")

def run_case(index):
    rng = random.Random("%d:%d" % (seed, index))
    src = rng.choice(sources)
    data = open(src, "rb").read()
    kind, detail, mutated = mutate(rng, data, src, by_container)
    base = os.path.basename(src)
    stem, ext = os.path.splitext(base)
    case_dir = os.path.join(work, "cases", "%04d" % index)
    shutil.rmtree(case_dir, ignore_errors=True)
    os.makedirs(case_dir)
    media = os.path.join(case_dir, "m%04d_%s%s" % (index, stem, ext))
    with open(media, "wb") as f:
        f.write(mutated)
    description = "%s %s: %s" % (os.path.relpath(src, wild), kind, detail)
    rows = []
    for tool in tools:
        log = os.path.join(case_dir, tool)
        env = dict(base_env)
        note = ""
        if tool == "probe":
            args = [os.path.join(build, "tools", "tarvex-probe"), media]
        elif tool == "batch":
            data_dir = os.path.join(case_dir, "data"); out_dir = os.path.join(case_dir, "out")
            os.makedirs(data_dir); os.makedirs(out_dir)
            env["TARVEX_DATA_DIR"] = data_dir
            args = [os.path.join(build, "tools", "tarvex-batch"), "--trim", "0,10", "--output", out_dir, media]
        else:
            if seconds_of.get(src, 0.0) > MAX_PLAY_SOURCE_S:
                rows.append((tool, "skip", "", 0.0, "source longer than %g s" % MAX_PLAY_SOURCE_S))
                continue
            args = [os.path.join(build, "tools", "tarvex-play"), "--quit-at-end", "--stats", "--no-audio", media]
        for attempt in range(2):
            if tool == "play":
                env["DISPLAY"] = display.ensure()
            status, seconds, out, err, stacks = run_tool(args, env, LIMITS[tool], log, case_dir)
            # A display that went away is the round's fault, not the file's: once more on a new one.
            if tool != "play" or "could not connect to display" not in err:
                break
        cls = classify(status, err)
        if stacks:
            with open(log + ".stacks", "w") as f:
                f.write(stacks)
            note = hang_summary(stacks)
        if cls == "CRASH":
            note = top_frames(err)
        elif cls == "fail":
            note = meaningful_stderr(err).splitlines()[-1][:160]
        elif cls == "ok" and tool == "batch":
            outputs = [l[len("output: "):] for l in out.splitlines() if l.startswith("output: ")]
            frames = [frames_decoded(o) if os.path.exists(o) else 0 for o in outputs]
            if not outputs or max(frames) <= 0:
                cls = "NOTHING"
                note = "outputs %s, frames decoded %s" % (outputs, frames)
            else:
                note = "frames %s" % frames
        elif cls == "ok" and tool == "play":
            m = re.search(r"shown=(\d+) dropped=(\d+) duration=([0-9.]+)", out)
            if not m:
                cls, note = "ODD", "no statistics line"
            else:
                note = m.group(0)
                picture = picture_stream(media) if int(m.group(1)) == 0 else None
                if picture is not None and frames_decoded(media, "0:%d" % picture, 1) > 0:
                    cls = "NOTHING"
                    note += " although ffmpeg decodes a picture"
        rows.append((tool, cls, "" if status is None else str(status), seconds, note))
    bad = [r for r in rows if r[1] not in ("ok", "fail", "skip")]
    for tool, cls, status, seconds, note in bad:
        keep = os.path.join(work, "bad", "%04d-%s-%s" % (index, tool, cls))
        shutil.rmtree(keep, ignore_errors=True)
        os.makedirs(keep)
        shutil.copy2(media, keep)
        for suffix in (".out", ".err", ".stacks"):
            if os.path.exists(os.path.join(case_dir, tool + suffix)):
                shutil.copy2(os.path.join(case_dir, tool + suffix), keep)
        with open(os.path.join(keep, "case.txt"), "w") as f:
            f.write("case %d seed %d\nsource %s\nmutation %s\ntool %s class %s status %s seconds %.1f\n%s\n"
                    % (index, seed, src, description, tool, cls, status, seconds, note))
    if not keep_all:
        shutil.rmtree(case_dir, ignore_errors=True)
    with lock:
        for tool, cls, status, seconds, note in rows:
            results.write("\t".join([str(index), tool, cls, status, "%.1f" % seconds, description,
                                     note.replace("\t", " ").replace("\n", " ")]) + "\n")
        results.flush()
        flags = " ".join("%s=%s" % (r[0], r[1]) for r in rows)
        print("[%04d] %-60s %s" % (index, description[:60], flags), flush=True)

try:
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for index, f in [(i, pool.submit(run_case, i)) for i in range(first, first + count)]:
            try:
                f.result()
            except Exception as error:  # one case's trouble must not end the round
                print("[%04d] the round itself failed on this case: %r" % (index, error), flush=True)
finally:
    results.close()
    if display:
        display.stop()

# The summary comes from results.tsv, so a round resumed with FUZZ_FIRST counts every case once.
tally = collections.Counter()
latest = {}
for line in open(results_path):
    fields = line.rstrip("\n").split("\t")
    if len(fields) >= 3 and first <= int(fields[0]) < first + count:
        latest[(int(fields[0]), fields[1])] = fields[2]
cases = sorted({k[0] for k in latest})
for (index, tool), cls in latest.items():
    tally[(tool, cls)] += 1
classes = ["ok", "fail", "CRASH", "HANG", "NOTHING", "ODD", "skip"]
print("\n%d mutations run (cases %d..%d, seed %d) of %d sources; bad cases in %s/bad"
      % (len(cases), first, first + count - 1, seed, len(sources), work))
print("%-6s" % "tool" + "".join("%9s" % c for c in classes))
for tool in tools:
    print("%-6s" % tool + "".join("%9d" % tally[(tool, c)] for c in classes))
sys.exit(1 if any(tally[(t, c)] for t in tools for c in ("CRASH", "HANG", "NOTHING", "ODD")) else 0)
PYTHON
