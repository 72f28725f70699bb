#!/usr/bin/env python3
# The benchmarks behind scripts/bench. Runs inside the private network namespace
# scripts/bench makes, with DISPLAY on its Xvfb screen. Prints one table: figure,
# Nerlo's median, the baseline's median from the same run, ratio, spread, target.
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ap = argparse.ArgumentParser()
ap.add_argument("--build", required=True)
ap.add_argument("--quick", action="store_true")
ap.add_argument("--only", default="",
                help="comma list of: ttff,failover,fallback,cpu,fec,tsfec,handover,memory,"
                     "protection, protection-cut (its path-cut rows alone)")
ap.add_argument("--cut-cases", default="two,one,delayed",
                help="the path-cut cases the protection figures run: comma list of two, "
                     "one, delayed (the rows of the others show no data)")
opts = ap.parse_args()

# Every figure sends and joins multicast: only inside the private namespace that
# tests/support/netns-run makes, never in the machine's own.
def in_private_namespace():
    # The namespace this process is in must be the one netns-run named.
    name = os.environ.get("NERLO_NETNS", "")
    try:
        current = subprocess.run(["ip", "netns", "identify", str(os.getpid())],
                                 capture_output=True, text=True).stdout.split()
    except OSError:
        return False
    return bool(name) and name in current


if not in_private_namespace():
    sys.exit("bench.py: run it through scripts/bench (a private network namespace)")
NERLO = os.path.join(opts.build, "Nerlo")
TESTCAST = os.path.join(opts.build, "nerlo-testcast")
SCREENWATCH = os.path.join(opts.build, "nerlo-screenwatch")
RUNS = 2 if opts.quick else 5
CPU_RUNS = 1 if opts.quick else 3
FEC_RUNS = 1 if opts.quick else 2
MEM_MINUTES = (0.5, 1.5) if opts.quick else (1, 10)
TIMEOUT_S = 2

PASSTHROUGH_CAPS = ("application/x-rtp, media=(string)video, clock-rate=(int)90000, "
                    "encoding-name=(string)MP2T")


def passthrough_graph(group, port, sink):
    # The description src/pipeline/passthroughhelper.cpp builds, with a GL sink
    # gst-launch can show instead of qmlglsink.
    return ["udpsrc", "timeout=0", "name=udpvideo", f"address={group}", f"port={port}",
            "auto-multicast=true", f"caps={PASSTHROUGH_CAPS}", "!", "rtpjitterbuffer", "!",
            "rtpmp2tdepay", "!", "tsdemux", "name=demux", "demux.", "!", "video/x-h264", "!",
            "queue", "!", "h264parse", "!", "avdec_h264", "!", "videoconvert", "!", "glupload",
            "!"] + sink + ["demux.", "!", "audio/mpeg", "!", "queue", "!", "aacparse", "!",
                           "avdec_aac", "!", "audioconvert", "!", "volume", "name=volume", "!",
                           "autoaudiosink"]


children = []


def spawn(cmd, **kw):
    p = subprocess.Popen(cmd, start_new_session=True, **kw)
    children.append(p)
    return p


def stop(p, sig=signal.SIGTERM, wait=5):
    if p.poll() is None:
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass
        try:
            p.wait(wait)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    if p in children:
        children.remove(p)


def sender(kind, group, port, *extra):
    p = spawn([TESTCAST, "-s", kind, "-g", group, "-p", str(port)] + list(extra),
              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in p.stdout:
        if "nerlo-testcast: sending" in line:
            break
    else:
        raise RuntimeError(f"nerlo-testcast did not start: {kind} {group}:{port}")
    # Drain the rest quietly so the sender never blocks on a full pipe.
    subprocess.Popen(["cat"], stdin=p.stdout, stdout=subprocess.DEVNULL)
    return p


def launch_url(global_url, failover=(), extra=""):
    q = "appLog=1&multicastIface=lo&timeout=%d&globalUrl=%s" % (
        TIMEOUT_S, urllib.parse.quote(global_url, safe=""))
    for f in failover:
        q += "&failoverUrl=" + urllib.parse.quote(f, safe="")
    return "nerlo://join?" + q + extra


# Nerlo keeps its GStreamer registry under $HOME/.nerlo; every run gets a fresh
# HOME but shares this directory, so only the first start of a bench run pays for
# a cold registry (as gst-launch-1.0 uses the warm one in root's cache).
REGISTRY_DIR = tempfile.mkdtemp(prefix="nerlo-bench-registry-")
# The registry keeps, for a few plug-ins (LADSPA, LV2, frei0r, libvisual), the
# value of HOME they were scanned with: under a HOME of another name they are
# stale, and every start scans them again and writes the registry anew, some
# 200 ms that a user's home, whose name stays, never costs. So a fresh home takes
# a name an earlier run's home had, once that one is gone.
HOME_BASE = tempfile.mkdtemp(prefix="nerlo-bench-homes-")
# Qt keeps the GL programs it linked under $HOME/.cache (as Mesa does its
# shaders, where the driver caches them); a user's second start finds them
# there, as gst-launch-1.0 finds its own in root's. Every run's home shares this.
CACHE_DIR = tempfile.mkdtemp(prefix="nerlo-bench-cache-")


def fresh_home():
    for i in range(1000):
        path = os.path.join(HOME_BASE, f"home{i}")
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            continue
    return tempfile.mkdtemp(prefix="nerlo-bench-")


class Nerlo:
    """Nerlo with its own HOME; reads nerlo-app.log back as it grows."""

    def __init__(self, url, home=None, env_extra=None):
        self.home = home or fresh_home()
        if not os.path.exists(os.path.join(self.home, ".nerlo")):
            os.symlink(REGISTRY_DIR, os.path.join(self.home, ".nerlo"))
        if not os.path.exists(os.path.join(self.home, ".cache")):
            os.symlink(CACHE_DIR, os.path.join(self.home, ".cache"))
        self.log = os.path.join(self.home, "nerlo-app.log")
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.home)
        env.update(env_extra or {})
        self.err = open(os.path.join(self.home, "stderr.txt"), "w")
        self.t0 = time.time() * 1000
        self.proc = spawn([NERLO, url], env=env, stdout=subprocess.DEVNULL, stderr=self.err)
        self.pos = 0

    def text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for(self, pattern, after=0, timeout=30, poll=0.002):
        """Waits until the log holds pattern at or after offset `after`;
        returns (match, offset after the match, wall clock ms seen)."""
        rx = re.compile(pattern)
        end = time.time() + timeout
        while time.time() < end:
            t = self.text()
            m = rx.search(t, after)
            if m:
                return m, m.end(), time.time() * 1000
            time.sleep(poll)
        return None, after, None

    def close(self):
        stop(self.proc)
        self.err.close()

    def cleanup(self):
        shutil.rmtree(self.home, ignore_errors=True)


def gst_launch(graph, debug=None):
    env = dict(os.environ, GST_DEBUG_NO_COLOR="1")
    if debug:
        env["GST_DEBUG"] = debug
    return spawn(["gst-launch-1.0", "-q"] + graph, env=env, stdout=subprocess.DEVNULL,
                 stderr=subprocess.PIPE if debug else subprocess.DEVNULL, text=True)


class ScreenWatch:
    """nerlo-screenwatch on a window of the bench's X screen: the events it prints
    ("mapped", "drawn", "picture", "frozen", "moves"), each with its epoch ms."""

    def __init__(self, name, rect="0,0,100%,100%", frozen_ms=300, hz=None):
        self.events = []  # (kind, epoch ms, rest of the line)
        self.proc = spawn([SCREENWATCH, "--name", name, "--rect", rect,
                           "--frozen", str(frozen_ms)] + (["--hz", str(hz)] if hz else []),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) >= 2:
                self.events.append((parts[0], int(parts[1]), parts[2:]))

    def wait(self, kind, after=0, timeout=20, accept=None):
        """The epoch ms of the first `kind` event at or after `after` (and
        accepted by accept(ms, rest)), or None after timeout seconds."""
        end = time.time() + timeout
        while time.time() < end:
            for k, ms, rest in list(self.events):
                if k == kind and ms >= after and (accept is None or accept(ms, rest)):
                    return ms
            time.sleep(0.01)
        return None

    def close(self):
        stop(self.proc)


def rss_parts_kb(pid):
    """The resident size with its anonymous, file-backed and shared-memory parts."""
    parts = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            for key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                if line.startswith(key + ":"):
                    parts[key] = int(line.split()[1])
    return parts


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- figures

FIRST_BUFFER = r"First buffer at glsink (\d+)"


# The middle of Nerlo's video area: clear of the logo strip above, the toolbar
# below and the "Reconnecting…" hint at the area's foot, so only the picture
# changes there. gst-launch-1.0's glimagesink window is all picture.
NERLO_WINDOW = "Nerlo"
NERLO_VIDEO_RECT = "25%,25%,50%,35%"
GL_WINDOW = "OpenGL renderer"


def fec_graph(group, port, sink):
    """The receiving half of src/pipeline/rtpfecclient.cpp as gst-launch can say
    it: the video payload taken out by type instead of rtpbin's FEC decoder (which
    needs a storage object launch syntax cannot pass), the RTCP sockets left out
    (they have no rtpbin to go to), a GL sink. Everything else is Nerlo's chain,
    the packet-loss simulator and the scaling to 1920x1080 included: without the
    scaling the baseline drew a 1280x720 picture where Nerlo scales and uploads
    one of 1920x1080."""
    video = ("application/x-rtp, media=(string)video, clock-rate=(int)90000, "
             "encoding-name=(string)VP8, payload=(int)96")
    audio = ("application/x-rtp, media=(string)audio, clock-rate=(int)48000, "
             "encoding-name=(string)OPUS, payload=(int)97")
    return (["udpsrc", "name=udpvideo", f"address={group}", f"port={port}", "auto-multicast=true",
             f"caps={video}", "!", "netsim", "!", "rtpjitterbuffer", "!", "rtpptdemux", "name=pt",
             "pt.src_96", "!", f"{video}", "!", "rtpvp8depay", "!", "queue", "!", "vp8dec", "!",
             "queue", "!", "videoconvert", "!", "videoscale", "!",
             "video/x-raw,width=1920,height=1080", "!", "glupload", "!"] + sink +
            ["udpsrc", "name=udpaudio", f"address={group}", f"port={port + 2}",
             "auto-multicast=true", f"caps={audio}", "!", "netsim", "!", "rtpjitterbuffer", "!",
             "rtpopusdepay", "!", "queue", "!", "opusdec", "plc=true", "use-inband-fec=true", "!",
             "audioconvert", "!", "audioresample", "!", "volume", "name=volume", "!",
             "autoaudiosink"])


def ttff(kind, keyframes):
    """Process start -> the first picture on screen (read off the screen by
    nerlo-screenwatch), Nerlo and gst-launch-1.0 of the same graph with a GL sink
    in turn; also Nerlo's window drawn (toolbar on screen) and its own log's
    first buffer at the sink. Returns (nerlo, bare, drawn, first buffer) in ms."""
    group, port = "239.255.60.1", 6000 if kind == "passthrough" else 6040
    tc = sender(kind, group, port, "--width", "1280", "--height", "720", "--motion",
                "--keyframe-interval", str(keyframes))
    url = launch_url(f"{kind}://{group}:{port}")
    graph = (passthrough_graph if kind == "passthrough" else fec_graph)(
        group, port, ["glimagesink", "name=glsink"])
    nerlo_ms, base_ms, drawn_ms, buffer_ms = [], [], [], []
    # Each start lands at a random point of the group of pictures: runs of a
    # steady length would otherwise land at the same point every time, a
    # different one for each of the two, and the wait for the next keyframe
    # would differ between them by a constant.
    gop_s = keyframes / 30.0

    def random_phase():
        if keyframes > 1:
            time.sleep(random.uniform(0, gop_s))

    try:
        for i in range(RUNS + 1):  # the first of each is the warm-up
            random_phase()
            w = ScreenWatch(NERLO_WINDOW, NERLO_VIDEO_RECT)
            n = Nerlo(url)
            shown = w.wait("picture", after=n.t0, timeout=20)
            drawn = w.wait("drawn", after=n.t0, timeout=1)
            m, _, _ = n.wait_for(FIRST_BUFFER, timeout=1)
            n.close()
            w.close()
            n.cleanup()
            if i and shown:
                nerlo_ms.append(shown - n.t0)
                if drawn:
                    drawn_ms.append(drawn - n.t0)
                if m:
                    buffer_ms.append(int(m.group(1)) - n.t0)
            random_phase()
            w = ScreenWatch(GL_WINDOW)
            t0 = time.time() * 1000
            g = gst_launch(graph)
            shown = w.wait("picture", after=t0, timeout=20)
            stop(g)
            w.close()
            if i and shown:
                base_ms.append(shown - t0)
            log(f"first picture {kind} keyframes/{keyframes} run {i}: nerlo {nerlo_ms[-1:]} "
                f"drawn {drawn_ms[-1:]} baseline {base_ms[-1:]}")
    finally:
        stop(tc)
    return nerlo_ms, base_ms, drawn_ms, buffer_ms


def gst_ms(line):
    """Milliseconds since gst_init of a GStreamer debug line."""
    h, m, sec = line.split(None, 1)[0].split(":")
    return (int(h) * 3600 + int(m) * 60 + float(sec)) * 1000


def phases(err, first_buffer_epoch, marks):
    """Epoch milliseconds of the first debug line matching each (name, pattern),
    the clock of the debug log tied to the wall clock by the first buffer at
    "glsink", which the log also shows."""
    lines = err.splitlines()
    sink = next((l for l in lines if "chain_unlocked:<glsink>" in l), None)
    if sink is None:
        return {}
    offset = first_buffer_epoch - gst_ms(sink)
    out = {"gst_init": offset}
    for name, pattern in marks:
        rx = re.compile(pattern)
        hit = next((l for l in lines if rx.search(l)), None)
        if hit:
            out[name] = offset + gst_ms(hit)
    return out


STARTUP_MARKS = [
    ("pipeline made", r"gst_bin_get_state_func:<pipeline\d+>|<pipeline\d+> .*READY"),
    ("PLAYING", r"notifying about state-changed PAUSED to PLAYING"),
    ("first decoded frame", r"First buffer since flush"),
]


def ttff_breakdown(runs=3):
    """Where the time to the first frame goes, from extra runs with GStreamer's
    debug log on (kept out of the measured runs, which it would slow)."""
    group, port = "239.255.60.2", 6020
    tc = sender("passthrough", group, port, "--width", "1280", "--height", "720")
    url = launch_url(f"passthrough://{group}:{port}")
    debug = {"GST_DEBUG": "GST_STATES:4,basesink:5,videodecoder:4", "GST_DEBUG_NO_COLOR": "1"}
    found = {}
    try:
        for i in range(runs + 1):  # the first warms the registry
            n = Nerlo(url, env_extra=debug)
            m, _, _ = n.wait_for(FIRST_BUFFER, timeout=20)
            n.close()
            with open(os.path.join(n.home, "stderr.txt"), errors="replace") as f:
                err = f.read()
            n.cleanup()
            if not m or not i:
                continue
            marks = phases(err, int(m.group(1)), STARTUP_MARKS)
            marks["first buffer at glsink"] = int(m.group(1))
            for name, t in marks.items():
                found.setdefault(name, []).append(t - n.t0)
    finally:
        stop(tc)
    return found


# A still picture for this long, then a change, is "the picture moves again".
# Long enough that a stall of a loaded machine is not taken for the stop (the
# gap itself is about the time-out, 2 s), short enough to catch every switch.
FROZEN_MS = 600


def failover(kind):
    """Sender of endpoint 1 stops -> the picture on screen moves again, read off
    the screen by nerlo-screenwatch; beside it the next pipeline's first buffer at
    its sink from Nerlo's log (with the standby that is the hidden standby sink,
    before the switch). Runs with and without the standby (NERLO_NO_STANDBY=1)
    alternate. Returns {standby: (screen gaps, first-buffer gaps)} in ms and
    {standby: runs in which the video area went dark before the new picture}."""
    g1, g2, p1, p2 = "239.255.61.1", "239.255.61.2", 6100, 6110
    out = {True: ([], []), False: ([], [])}
    flashes = {True: 0, False: 0}
    for i in range(RUNS):
        for standby in (True, False):
            env = {"NERLO_PASSTHROUGH_TIMEOUT_MS": str(TIMEOUT_S * 1000)}
            if not standby:
                env["NERLO_NO_STANDBY"] = "1"
            screen, buffer = out[standby]
            tc1 = sender(kind, g1, p1, "--motion")
            tc2 = sender(kind, g2, p2, "--motion")
            w = ScreenWatch(NERLO_WINDOW, NERLO_VIDEO_RECT, FROZEN_MS)
            n = Nerlo(launch_url(f"{kind}://{g1}:{p1}", [f"{kind}://{g2}:{p2}"]), env_extra=env)
            try:
                if not w.wait("picture", after=n.t0, timeout=20):
                    log("failover: no picture from endpoint 1")
                    continue
                time.sleep(2)
                pos = len(n.text())
                t_stop = time.time() * 1000
                stop(tc1, signal.SIGKILL)
                # The first change after a stillness that began after the stop.
                moved = w.wait("moves", after=t_stop + FROZEN_MS, timeout=TIMEOUT_S + 15,
                               accept=lambda ms, rest: ms - int(rest[0]) >= t_stop - 300)
                m, _, _ = n.wait_for(FIRST_BUFFER, after=pos, timeout=5)
                if moved:
                    screen.append(moved - t_stop)
                if m:
                    buffer.append(int(m.group(1)) - t_stop)
                # The video area gone dark between the stop and the new picture.
                dark = w.wait("dark", after=t_stop, timeout=0.1,
                              accept=lambda ms, rest: moved is None or ms <= moved)
                if dark:
                    flashes[standby] += 1
                log(f"failover {kind} standby={standby} run {i}: on screen "
                    f"{screen[-1:] if moved else 'none'} first buffer "
                    f"{buffer[-1:] if m else 'none'} ms"
                    f"{f', dark at {dark - t_stop:.0f} ms' if dark else ''}")
            finally:
                n.close()
                w.close()
                n.cleanup()
                stop(tc1)
                stop(tc2)
    return out, flashes


def fallback():
    """The HTTP (HLS) fallback: a launch URL whose multicast endpoint never sends,
    then a live playlist of one-second segments served from this namespace. Returns
    the ms from start to the first picture on screen, and from the multicast
    sender's start (while the playlist plays) to the switch back to it and to its
    pipeline's first frame at its sink."""
    group, port, web = "239.255.67.1", 6700, 8790
    segments = tempfile.mkdtemp(prefix="nerlo-bench-hls-")
    # Its own multicast goes to a group nobody joins; only its playlist is used.
    hls = sender("passthrough", "239.255.67.9", 6790, "--width", "1280", "--height", "720",
                 "--motion", "--hls", segments)
    server = spawn(["python3", "-m", "http.server", str(web), "--bind", "127.0.0.1",
                    "--directory", segments], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    first, back, back_buffer = [], [], []
    try:
        end = time.time() + 15
        while not os.path.exists(os.path.join(segments, "index.m3u8")) and time.time() < end:
            time.sleep(0.1)
        url = launch_url(f"passthrough://{group}:{port}",
                         [f"http://127.0.0.1:{web}/index.m3u8"])
        env = {"NERLO_PASSTHROUGH_TIMEOUT_MS": str(TIMEOUT_S * 1000)}
        for i in range(RUNS):
            w = ScreenWatch(NERLO_WINDOW, NERLO_VIDEO_RECT)
            n = Nerlo(url, env_extra=env)
            tc = None
            try:
                shown = w.wait("picture", after=n.t0, timeout=30)
                if shown:
                    first.append(shown - n.t0)
                # The playlist plays a while, then the multicast sender starts, at
                # any moment of the watch's cycle of pauses and listens.
                n.wait_for(r"Listening for the multicast stream of", timeout=20)
                time.sleep(random.uniform(1.0, 8.0))
                pos = len(n.text())
                tc = sender("passthrough", group, port, "--width", "1280", "--height", "720",
                            "--motion")
                t_start = time.time() * 1000
                m, _, seen = n.wait_for(r"Switching to the standby pipeline of endpoint 0",
                                        after=pos, timeout=60)
                if m:
                    back.append(seen - t_start)
                b, _, _ = n.wait_for(FIRST_BUFFER, after=pos, timeout=1)
                if b:
                    back_buffer.append(int(b.group(1)) - t_start)
                log(f"fallback run {i}: first picture {first[-1:] if shown else 'none'} ms, "
                    f"back to multicast {back[-1:] if m else 'none'} ms")
            finally:
                n.close()
                w.close()
                n.cleanup()
                if tc:
                    stop(tc)
    finally:
        stop(server)
        stop(hls)
        shutil.rmtree(segments, ignore_errors=True)
    return first, back, back_buffer


# Where a failover's time goes, each phase the first debug line matching it after
# the stop (and after the phase named third, when there is one). Searched each on
# its own, not in a fixed order: with the standby endpoint 2 is joined and playing
# before endpoint 1 is left at the time-out.
FAILOVER_MARKS = [
    ("endpoint 2 joined", r"joining multicast group 239\.255\.61\.2", None),
    ("first keyframe of endpoint 2", r"Processed keyframe", "endpoint 2 joined"),
    ("first decoded frame of endpoint 2", r"First buffer since flush", "endpoint 2 joined"),
    ("first buffer at glsink of endpoint 2", r"chain_unlocked:<glsink>", "endpoint 2 joined"),
    ("endpoint 1 left (its pipeline gone)", r"leaving multicast group 239\.255\.61\.1", None),
]


def failover_breakdown(standby, runs=3):
    """{phase: [ms after the sender stopped]} from runs with GStreamer's debug log
    on (kept out of the measured runs, which it would slow), the picture moving
    again on screen among them."""
    g1, g2, p1, p2 = "239.255.61.1", "239.255.61.2", 6100, 6110
    found = {}
    env = {"GST_DEBUG": "udpsrc:5,rtpvp8depay:5,videodecoder:4,basesink:5",
           "GST_DEBUG_NO_COLOR": "1", "NERLO_PASSTHROUGH_TIMEOUT_MS": str(TIMEOUT_S * 1000)}
    if not standby:
        env["NERLO_NO_STANDBY"] = "1"
    for i in range(runs):
        tc1 = sender("fec", g1, p1, "--motion")
        tc2 = sender("fec", g2, p2, "--motion")
        w = ScreenWatch(NERLO_WINDOW, NERLO_VIDEO_RECT, FROZEN_MS)
        n = Nerlo(launch_url(f"fec://{g1}:{p1}", [f"fec://{g2}:{p2}"]), env_extra=env)
        try:
            first, _, _ = n.wait_for(FIRST_BUFFER, timeout=20)
            if not first:
                continue
            time.sleep(2)
            t_stop = time.time() * 1000
            stop(tc1, signal.SIGKILL)
            moved = w.wait("moves", after=t_stop + FROZEN_MS, timeout=TIMEOUT_S + 15,
                           accept=lambda ms, rest: ms - int(rest[0]) >= t_stop - 300)
            time.sleep(0.5)
            n.close()
            with open(os.path.join(n.home, "stderr.txt"), errors="replace") as f:
                lines = f.read().splitlines()
            # The debug clock tied to the wall clock by endpoint 1's first buffer,
            # which both the debug log and Nerlo's own log show.
            sink = next((l for l in lines if "chain_unlocked:<glsink>" in l), None)
            if sink is None:
                continue
            offset = int(first.group(1)) - gst_ms(sink)
            timed = []
            for line in lines:
                try:
                    timed.append((offset + gst_ms(line), line))
                except ValueError:
                    pass
            hits = {}
            for name, pattern, base in FAILOVER_MARKS:
                after = hits.get(base, t_stop) if base else t_stop
                rx = re.compile(pattern)
                hit = next((t for t, line in timed if t >= after and rx.search(line)), None)
                if hit is not None:
                    hits[name] = hit
            if moved:
                hits["picture moves again on screen"] = moved
            for name, t in hits.items():
                found.setdefault(name, []).append(t - t_stop)
            log(f"failover breakdown standby={standby} run {i}: "
                + ", ".join(f"{k} {v - t_stop:.0f}" for k, v in hits.items()))
        finally:
            n.close()
            w.close()
            n.cleanup()
            stop(tc1)
            stop(tc2)
    return found


def session_usage(pid):
    """CPU seconds and minor page faults of every process in pid's session."""
    cpu, faults = 0, 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == pid:  # session id
            faults += int(fields[7])  # minflt
            cpu += int(fields[11]) + int(fields[12])  # utime, stime
    return cpu / os.sysconf("SC_CLK_TCK"), faults


PLAYBACK_CASES = (("passthrough", 1280, 720), ("fec", 1280, 720), ("passthrough", 1920, 1080),
                  ("fec", 1920, 1080))


def playback_cpu(kind, width, height):
    """CPU seconds and page faults per second over 20 s of playback, Nerlo and the
    bare graph with a GL sink alternating. At 720p30 no player saturates this
    machine; at 1080p30 software GL takes what it can get."""
    group, port = "239.255.62.1", 6200
    tc = sender(kind, group, port, "--width", str(width), "--height", str(height))
    # Past the start, the web panels' engine made after the first picture included:
    # playback, not starting, is measured. About 15 s in, GLib's slice allocator
    # gives back the magazines its threads have not touched since the start, and
    # Nerlo's GL thread then faults some 500 fresh heap pages once (none with
    # G_SLICE=always-malloc); the window opens after that.
    warm, span = 25, 20
    graph = passthrough_graph if kind == "passthrough" else fec_graph
    result = {"nerlo": [], "base": [], "nerlo_pf": [], "base_pf": []}
    try:
        for i in range(CPU_RUNS):
            n = Nerlo(launch_url(f"{kind}://{group}:{port}"))
            time.sleep(warm)
            c0, f0 = session_usage(n.proc.pid)
            time.sleep(span)
            c1, f1 = session_usage(n.proc.pid)
            result["nerlo"].append(c1 - c0)
            result["nerlo_pf"].append((f1 - f0) / span)
            shown = bool(n.wait_for(FIRST_BUFFER, timeout=0.1)[0])
            n.close()
            n.cleanup()
            g = gst_launch(graph(group, port, ["glimagesink", "name=glsink"]))
            time.sleep(warm)
            c0, f0 = session_usage(g.pid)
            time.sleep(span)
            c1, f1 = session_usage(g.pid)
            result["base"].append(c1 - c0)
            result["base_pf"].append((f1 - f0) / span)
            stop(g)
            log(f"playback {kind} {height}p run {i}: nerlo {result['nerlo'][-1]:.2f} s "
                f"{result['nerlo_pf'][-1]:.0f} faults/s (frames shown: {shown}) baseline "
                f"{result['base'][-1]:.2f} s {result['base_pf'][-1]:.0f} faults/s")
    finally:
        stop(tc)
    return result


def fec_repair():
    """Nerlo's own FEC decoder: GStreamer's debug log (on Nerlo's stderr) gives the
    rtpulpfecdec counts when it is disposed, one line per media and per FEC packet
    it receives, and one line per buffer reaching "glsink". The sender shows
    moving bars: rtpulpfecenc protects the packets of one frame at a time, and a
    bouncing ball's delta frames are one packet each, which leaves four frames in
    five without protection whatever the receiver does.
    Returns {loss: {"fec": [...], "nofec": [...]}} of
    (recovered, unrecovered, frames at glsink, frames sent, FEC share of packets)."""
    group, port = "239.255.63.1", 6300
    span = 10
    out = {}
    debug = {"GST_DEBUG": "rtpulpfecdec:6,basesink:5", "GST_DEBUG_NO_COLOR": "1"}
    for loss in (1, 2, 5, 10):
        out[loss] = {"fec": [], "nofec": []}
        for fec in (True, False):
            for i in range(FEC_RUNS):
                # A long time-out: the stream starts only once the pipeline plays.
                n = Nerlo(launch_url(f"fec://{group}:{port}").replace(
                    f"timeout={TIMEOUT_S}", "timeout=60"), env_extra=debug)
                n.wait_for(r"PAUSED - PLAYING|GST_STATE_PLAYING, finished", timeout=30)
                time.sleep(0.5)
                tc = sender("fec", group, port, "--width", "1280", "--height", "720", "--motion",
                            "--loss", str(loss), "--fec-percentage", "20" if fec else "0",
                            "--duration", str(span))
                tc.wait()
                children.remove(tc)
                time.sleep(1.5)  # let the jitter buffer drain
                n.close()
                with open(os.path.join(n.home, "stderr.txt"), errors="replace") as f:
                    err = f.read()
                n.cleanup()
                rec = unrec = None
                m = re.findall(r"packets_recovered=(\d+) packets_unrecovered=(\d+)", err)
                if m:
                    rec, unrec = (sum(int(a) for a, _ in m), sum(int(b) for _, b in m))
                # One "got times" line per buffer reaching the sink, rendered or late.
                frames = len(re.findall(r"chain_unlocked:<glsink> got times", err))
                media = len(re.findall(r"rtp header \(incoming\)", err))
                fecs = len(re.findall(r"rtp header \(fec\)", err))
                share = fecs / (media + fecs) if media + fecs else 0.0
                out[loss]["fec" if fec else "nofec"].append((rec, unrec, frames, span * 30, share))
                log(f"fec repair {loss}% fec={fec}: recovered {rec} unrecovered {unrec} "
                    f"frames {frames}/{span * 30}")
    return out


def tsfec_repair():
    """SMPTE 2022-1 repair of the transport stream: a 720p30 broadcast with 10 x 10
    parity played through "tsfec", beside the same broadcast without parity played
    through "passthrough", at the same random loss (applied after the parity, to
    media and parity alike). Nerlo's log gives the decoder's recovered and
    unrecovered media packets once their counts rest; GStreamer's debug log (on
    Nerlo's stderr) gives one line per buffer reaching "glsink" and a libav error
    line per damaged slice ("error while decoding MB"), which counts each damaged
    picture at least once. Damage that later pictures inherit through prediction
    raises no error and is not counted.
    Returns {loss: {"fec": [...], "nofec": [...]}} of
    (recovered, unrecovered, frames at glsink, frames with errors, frames sent)."""
    group, port = "239.255.66.1", 6600
    span = 10 if opts.quick else 20
    out = {}
    debug = {"GST_DEBUG": "libav:1,basesink:5", "GST_DEBUG_NO_COLOR": "1"}
    for loss in (1, 2, 5):
        out[loss] = {"fec": [], "nofec": []}
        for fec in (True, False):
            for i in range(FEC_RUNS):
                scheme = "tsfec" if fec else "passthrough"
                n = Nerlo(launch_url(f"{scheme}://{group}:{port}"), env_extra=debug)
                n.wait_for(r"PAUSED - PLAYING|GST_STATE_PLAYING, finished", timeout=30)
                time.sleep(0.5)
                tc = sender("passthrough", group, port, "--width", "1280", "--height", "720",
                            "--motion", "--loss", str(loss), "--duration", str(span),
                            *(["--fec2022", "10,10"] if fec else []))
                tc.wait()
                children.remove(tc)
                # The jitter buffer drains, and the counts rest for a tick.
                time.sleep(3)
                text = n.text()
                n.close()
                with open(os.path.join(n.home, "stderr.txt"), errors="replace") as f:
                    err = f.read()
                n.cleanup()
                rec = unrec = None
                m = re.findall(r"packets recovered (\d+) unrecovered (\d+)", text)
                if m:
                    rec, unrec = int(m[-1][0]), int(m[-1][1])
                frames = len(re.findall(r"chain_unlocked:<glsink> got times", err))
                damaged = len(re.findall(r"error while decoding MB", err))
                out[loss]["fec" if fec else "nofec"].append(
                    (rec, unrec, frames, damaged, span * 30))
                log(f"tsfec repair {loss}% fec={fec}: recovered {rec} unrecovered {unrec} "
                    f"frames {frames}/{span * 30}, {damaged} with errors")
    return out


# ---------------------------------------------------------------- protection

# The stream on two paths (two groups, the same RTP packets), merged by the viewer
# packet by packet; path 1 is cut by the namespace's own packet filter, so the
# sender never notices, as when a link on the way dies.
PROTECTION_RUNS = 2 if opts.quick else 5
PROTECTION_LOSS_RUNS = 1 if opts.quick else 3
# Grabbed as a 25 fps camera would film the screen; the sender sends 30 fps, so in
# playback every grab sees a new picture.
GRAB_HZ = 25
GRAB_MS = 1000 // GRAB_HZ
PATH1, PATH2, STANDBY = ("239.255.68.1", 6800), ("239.255.68.2", 6810), ("239.255.68.3", 6820)
CUT_TABLE = "nerlobench"


def path_text(path):
    return f"{path[0]}:{path[1]}"


def two_path_url(scheme, first=PATH1, second=PATH2):
    """The endpoint with its second path in its own query; launch_url()
    percent-encodes the whole value."""
    return f"{scheme}://{path_text(first)}?redundant={path_text(second)}"


class PathCut:
    """Drops, as they arrive in this namespace, the datagrams to one group and
    port (and its parity ports): nft prerouting, in a table of the bench's own."""

    def __init__(self):
        self.active = False

    def cut(self, path, ports=(0, 2, 4)):
        dports = ", ".join(str(path[1] + offset) for offset in ports)
        script = (f"table ip {CUT_TABLE} {{\n"
                  "  chain prerouting {\n"
                  "    type filter hook prerouting priority -300; policy accept;\n"
                  f"    ip daddr {path[0]} udp dport {{ {dports} }} drop\n"
                  "  }\n}\n")
        subprocess.run(["nft", "-f", "-"], input=script, text=True, check=True)
        self.active = True

    def restore(self):
        if self.active:
            subprocess.run(["nft", "delete", "table", "ip", CUT_TABLE], check=False,
                           stderr=subprocess.DEVNULL)
            self.active = False


def longest_still_ms(w, t_from, t_to):
    """The longest stillness of the picture that overlaps [t_from, t_to] (epoch
    ms), from the watch's "moves" events and a stillness still going on at t_to."""
    longest_ms = 0
    events = list(w.events)
    for i, (kind, ms, rest) in enumerate(events):
        if kind == "moves":
            still = int(rest[0])
            if ms >= t_from and ms - still <= t_to:
                longest_ms = max(longest_ms, still)
        elif kind == "frozen" and ms <= t_to:
            # ms: the last change; no "moves" after it means it still stands.
            moved = any(k == "moves" and m > ms for k, m, _ in events[i + 1:])
            if not moved:
                longest_ms = max(longest_ms, t_to - ms)
    return longest_ms


def unchanged_frames(still_ms):
    """Grabs that showed the same picture as the grab before, in a stillness of
    still_ms between two changes."""
    return max(0, round(still_ms / GRAB_MS) - 1)


JITTER_PUSHED = re.compile(r"<(rtpjitterbuffer\d+)> Pushed packet #(\d+)")
JITTER_TOO_LATE = re.compile(r"<(rtpjitterbuffer\d+)> Packet #\d+ too late")


def merged_media_loss(err):
    """(lost, expected) media packets after the merge: the sequence numbers the
    first pipeline's jitter buffer passed on, against the span from the first to
    the last (16-bit numbers unwrapped). GStreamer's debug log, rtpjitterbuffer:5,
    on Nerlo's stderr; the jitter buffer sits after the merge, so this is what
    the depayloader got, whatever the viewer counts itself."""
    name, seen, last, ext = None, set(), None, 0
    for m in JITTER_PUSHED.finditer(err):
        if name is None:
            name = m.group(1)
        if m.group(1) != name:
            continue
        seq = int(m.group(2))
        if last is not None:
            step = (seq - last) & 0xFFFF
            ext += step if step < 0x8000 else step - 0x10000
        else:
            ext = seq
        last = seq
        seen.add(ext)
    if not seen:
        return None, None
    expected = max(seen) - min(seen) + 1
    return expected - len(seen), expected


def records_size(home):
    try:
        return os.path.getsize(os.path.join(home, "nerlo-app.json"))
    except OSError:
        return 0


def path_record(home, after, timeout):
    """The viewer's own figures of a two-path endpoint from its performance record
    in nerlo-app.json (with perfLog=1; one about every minute): the first record
    written past byte offset `after`, or when none comes within timeout seconds
    the last one before it. (path 1 lost, path 2 lost, merged lost, seconds into
    the session), or None."""
    end = time.time() + timeout
    path = os.path.join(home, "nerlo-app.json")
    fields = ("path1_packets_lost", "path2_packets_lost", "merged_packets_lost",
              "time_elapsed_since_session_start")
    while True:
        found, last = None, None
        try:
            with open(path, "rb") as f:
                for line in f:
                    values = [re.search(rf'"{k}":(\d+(?:\.\d+)?)', line.decode(errors="replace"))
                              for k in fields]
                    if all(values):
                        last = tuple(int(float(v.group(1))) for v in values)
                        if f.tell() > after and found is None:
                            found = last
        except FileNotFoundError:
            pass
        if found or time.time() >= end:
            return found or last
        time.sleep(0.5)


PROTECTION_DEBUG = {"GST_DEBUG": "rtpjitterbuffer:5,basesink:5", "GST_DEBUG_NO_COLOR": "1"}
FAILED_OVER = r"nextPipeline\(\) :: Max failures"


def protection_cut(delay_ms, two_paths):
    """Path 1 cut after a few seconds of playback, the sender going on. With
    two_paths the endpoint names path 2 (delayed by delay_ms at the sender);
    without, it is the same stream's one-path endpoint, which can only fail over
    to the standby endpoint after its time-out. Returns (longest still run after
    the cut in grabs, the same before it, merged (lost, expected) media packets,
    failed over, path 1 silence logged, the longest still run after the cut in
    ms, copies the jitter buffer dropped as too late)."""
    extra = ["--width", "1280", "--height", "720", "--motion", "--redundant",
             path_text(PATH2)]
    if delay_ms:
        extra += ["--redundant-delay", str(delay_ms)]
    tc = sender("passthrough", PATH1[0], PATH1[1], *extra)
    standby = sender("passthrough", STANDBY[0], STANDBY[1], "--width", "1280", "--height",
                     "720", "--motion")
    cut = PathCut()
    global_url = two_path_url("passthrough") if two_paths else f"passthrough://{path_text(PATH1)}"
    env = dict(PROTECTION_DEBUG, NERLO_PASSTHROUGH_TIMEOUT_MS=str(TIMEOUT_S * 1000))
    w = ScreenWatch(NERLO_WINDOW, NERLO_VIDEO_RECT, 2 * GRAB_MS, GRAB_HZ)
    n = Nerlo(launch_url(global_url, [f"passthrough://{path_text(STANDBY)}"]), env_extra=env)
    try:
        if not w.wait("picture", after=n.t0, timeout=30):
            raise RuntimeError("no picture before the cut")
        # Past the stall that often follows the first picture, so that the three
        # seconds before the cut show the playback as it runs.
        time.sleep(6)
        pos = len(n.text())
        t_cut = time.time() * 1000
        cut.cut(PATH1)
        # Past the time-out and the failover it would bring.
        time.sleep(TIMEOUT_S + 4)
        t_end = time.time() * 1000
        after_ms = longest_still_ms(w, t_cut, t_end)
        after = unchanged_frames(after_ms)
        before = unchanged_frames(longest_still_ms(w, t_cut - 3000, t_cut))
        text = n.text()
        failed_over = re.search(FAILED_OVER, text[pos:]) is not None
        silent = f"Path 1 of {path_text(PATH1)} silent" in text[pos:]
        n.close()
        with open(os.path.join(n.home, "stderr.txt"), errors="replace") as f:
            err = f.read()
        lost = merged_media_loss(err) if two_paths else (None, None)
        # Copies the jitter buffer itself dropped as too late: a path delay past
        # what it waits for shows here.
        first = JITTER_PUSHED.search(err)
        late = sum(1 for m in JITTER_TOO_LATE.finditer(err)
                   if first and m.group(1) == first.group(1))
        return after, before, lost, failed_over, silent, after_ms, late
    finally:
        cut.restore()
        n.close()
        w.close()
        n.cleanup()
        stop(tc)
        stop(standby)


def protection_cuts():
    """Runs alternating: two paths, one path (the failover), two paths with path 2
    100 ms behind. {case: [results of protection_cut]}."""
    if not shutil.which("nft"):
        raise RuntimeError("nft is missing (Debian package nftables)")
    out = {"two": [], "one": [], "delayed": []}
    chosen = opts.cut_cases.split(",")
    for i in range(PROTECTION_RUNS):
        for case, delay, two in (("two", 0, True), ("one", 0, False), ("delayed", 100, True)):
            if case not in chosen:
                continue
            try:
                r = protection_cut(delay, two)
            except RuntimeError as e:
                log(f"protection cut {case} run {i}: {e}")
                continue
            out[case].append(r)
            log(f"protection cut {case} run {i}: longest still run {r[0]} grabs ({r[5]} ms) after the cut "
                f"({r[1]} before), merged media lost {r[2][0]} of {r[2][1]}, failed over "
                f"{r[3]}, path 1 silence logged {r[4]}, too late at the jitter buffer {r[6]}")
    return out


def protection_loss():
    """Both paths with 5 % loss each, drawn independently, played for a while from
    the viewer's start; beside it the same stream on one path with 5 % loss. With
    and without 2022-1 parity (10 x 10, on both paths); and one path without loss,
    which shows how many of the frames sent this count finds when nothing is lost.
    The first run of each two-path case also waits for the viewer's own record
    of the paths written after the stream ended (within a minute or so of the
    start).
    Returns {(parity, two paths, loss): [(merged lost, expected, unrecovered after
    parity, frames at glsink, frames sent, the viewer's record or None)]}."""
    span = 10 if opts.quick else 20
    out = {}
    cases = [(False, True, 5), (False, False, 5), (True, True, 5), (True, False, 5),
             (False, False, 0)]
    for i in range(PROTECTION_LOSS_RUNS):
        for parity, two, loss in cases:
            scheme = "tsfec" if parity else "passthrough"
            url = two_path_url(scheme) if two else f"{scheme}://{path_text(PATH1)}"
            record = two and i == 0
            # A long time-out: the stream starts only once the pipeline plays, and
            # after its end no failover may rebuild the pipeline, whose figures the
            # viewer's record would then show anew from nothing.
            n = Nerlo(launch_url(url, extra="&perfLog=1" if record else "").replace(
                f"timeout={TIMEOUT_S}", "timeout=120"), env_extra=PROTECTION_DEBUG)
            n.wait_for(r"PAUSED - PLAYING|GST_STATE_PLAYING, finished", timeout=30)
            time.sleep(0.5)
            extra = ["--width", "1280", "--height", "720", "--motion", "--loss", str(loss),
                     "--duration", str(span)]
            if two:
                extra += ["--redundant", path_text(PATH2), "--redundant-loss", str(loss)]
            if parity:
                extra += ["--fec2022", "10,10"]
            tc = sender("passthrough", PATH1[0], PATH1[1], *extra)
            tc.wait()
            children.remove(tc)
            time.sleep(3)  # the jitter buffer drains, the counts rest
            # A record written after the stream ended covers all of it.
            written = records_size(n.home)
            text = n.text()
            figures = (path_record(n.home, written, n.t0 / 1000 + 75 - time.time())
                       if record else None)
            n.close()
            with open(os.path.join(n.home, "stderr.txt"), errors="replace") as f:
                err = f.read()
            n.cleanup()
            lost, expected = merged_media_loss(err)
            unrec = None
            m = re.findall(r"packets recovered (\d+) unrecovered (\d+)", text)
            if m:
                unrec = int(m[-1][1])
            frames = len(re.findall(r"chain_unlocked:<glsink> got times", err))
            out.setdefault((parity, two, loss), []).append((lost, expected, unrec, frames,
                                                            span * 30, figures))
            log(f"protection loss {loss}% parity={parity} two paths={two} run {i}: lost "
                f"{lost} of {expected}, unrecovered {unrec}, frames {frames}/{span * 30}"
                + (f", the viewer's record (path 1, path 2, merged lost, its second) {figures}"
                   if record else ""))
    return out


def memory():
    group, port = "239.255.64.1", 6400
    tc = sender("fec", group, port)
    n = Nerlo(launch_url(f"fec://{group}:{port}"))
    try:
        m, _, _ = n.wait_for(FIRST_BUFFER, timeout=20)
        start = time.time()
        marks, parts = [], []
        for minutes in MEM_MINUTES:
            time.sleep(max(0, start + minutes * 60 - time.time()))
            parts.append(rss_parts_kb(n.proc.pid))
            marks.append(parts[-1].get("VmRSS", 0))
            log(f"memory after {minutes} min: {marks[-1]} kB {parts[-1]}")
    finally:
        n.close()
        n.cleanup()
        stop(tc)
    return marks, parts


HANDOVER_RUNS = 6 if opts.quick else 30


def percentile(values, q):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def exit_time(p):
    """A thread that waits for p, and a dict that gets the wall clock ms at which
    p ended. The wait blocks: Popen.wait with a time-out polls with a doubling
    pause (0.5, 1, 2 ... 32 ms), which rounded every exit up to the next step of
    that ladder (a start that ended at 40 ms counted as 64)."""
    ended = {}

    def waiter():
        p.wait()
        ended["ms"] = time.time() * 1000

    t = threading.Thread(target=waiter, daemon=True)
    t.start()
    return t, ended


def handover():
    """Second start -> "Message received: " in the primary, and second start -> the
    secondary's exit, alternating with the floor: a process that starts and exits
    doing nothing, started the same way."""
    group, port = "239.255.65.1", 6500
    tc = sender("passthrough", group, port)
    url = launch_url(f"passthrough://{group}:{port}")
    primary = Nerlo(url)
    received, exited, floor = [], [], []
    try:
        primary.wait_for(FIRST_BUFFER, timeout=20)
        pos = len(primary.text())
        env = dict(os.environ, HOME=primary.home, XDG_RUNTIME_DIR=primary.home)
        for i in range(HANDOVER_RUNS):
            t0 = time.time() * 1000
            nothing = spawn(["/bin/true"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
            waiter, ended = exit_time(nothing)
            waiter.join(15)
            stop(nothing)
            if "ms" in ended:
                floor.append(ended["ms"] - t0)

            t0 = time.time() * 1000
            second = spawn([NERLO, url + f"&webinar_id=bench{i}"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            waiter, ended = exit_time(second)
            m, pos, seen = primary.wait_for(r"Message received: ", after=pos, timeout=15,
                                            poll=0.0005)
            if m:
                received.append(seen - t0)
            waiter.join(15)
            stop(second)
            if "ms" in ended:
                exited.append(ended["ms"] - t0)
            log(f"hand-over run {i}: message {received[-1:] if m else 'none'} ms, "
                f"exit {exited[-1:]} ms, floor {floor[-1:]} ms")
            time.sleep(0.3)
    finally:
        primary.close()
        primary.cleanup()
        stop(tc)
    return received, exited, floor


# ---------------------------------------------------------------- table

WHOLE_UNITS = ("ms", "/s", "frames", "packets")


def med(xs):
    return statistics.median(xs) if xs else None


def spread(xs, unit):
    if not xs:
        return "no data"
    places = 0 if unit in WHOLE_UNITS else 2
    return f"{min(xs):.{places}f}-{max(xs):.{places}f} {unit} (n={len(xs)})"


def fmt(v, unit):
    if v is None:
        return "-"
    if unit in WHOLE_UNITS:
        # The median of an even count can fall between two.
        return f"{v:.0f} {unit}" if v == int(v) or unit in ("ms", "/s") else f"{v:.1f} {unit}"
    return f"{v:.2f} {unit}"


def want(figure):
    return not opts.only or figure in opts.only.split(",")


def guarded(fn, empty):
    """One failing figure must not cost the others: its row shows no data."""
    try:
        return fn()
    except Exception as e:  # noqa: BLE001 - reported, and the run goes on
        log(f"{fn.__name__} failed: {e!r}")
        return empty


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_gb = int(f.readline().split()[1]) / 1024 / 1024
    return (f"{os.cpu_count()} CPUs ({model}), {mem_gb:.0f} GB, kernel {os.uname().release}, "
            "Mesa software OpenGL on Xvfb")


def main():
    global load_at_start
    load_at_start = f"{os.getloadavg()[0]:.2f}"
    started = time.time()
    rows = []

    def row(figure, nerlo, base, unit, target, ok, sp):
        ratio = f"{nerlo / base:.2f}" if nerlo is not None and base else "-"
        rows.append((figure, fmt(nerlo, unit), fmt(base, unit), ratio, sp, target,
                     "-" if ok is None else ("met" if ok else "MISSED")))

    if want("ttff"):
        for kind in ("passthrough", "fec"):
            for keyframes, label in ((1, "all keyframes"), (30, "1 s keyframes")):
                log(f"time to first picture {kind} {label}")
                n, b, d, fb = guarded(lambda: ttff(kind, keyframes), ([], [], [], []))
                mn, mb = med(n), med(b)
                row(f"First picture on screen ({kind} 720p, {label}), start ->", mn, mb, "ms",
                    "<= 1.10x", mn is not None and mb is not None and mn <= 1.10 * mb,
                    f"N {spread(n, 'ms')}; B (gst-launch, glimagesink) {spread(b, 'ms')}; "
                    f"N first buffer at sink (log) {fmt(med(fb), 'ms')}")
                row(f"  window with its toolbar on screen ({kind}, {label}), start ->", med(d),
                    None, "ms", "<= 1000 ms", med(d) is not None and med(d) <= 1000,
                    spread(d, "ms"))
        for name, ts in guarded(ttff_breakdown, {}).items():
            row(f"  first frame: {name} (after start)", med(ts), None, "ms", "-", None,
                spread(ts, "ms"))

    if want("failover"):
        for kind in ("fec", "passthrough"):
            log(f"failover {kind}")
            res, flashes = guarded(lambda: failover(kind),
                                   ({True: ([], []), False: ([], [])}, {True: 0, False: 0}))
            (screen, buffer), (cold_screen, cold_buffer) = res[True], res[False]
            ms, mc = med(screen), med(cold_screen)
            # B is the same program with NERLO_NO_STANDBY=1, runs alternating.
            row(f"Failover ({kind}, timeout={TIMEOUT_S}s): stop -> picture moves on screen", ms,
                mc, "ms", "<= timeout + 150 ms", ms is not None and ms <= TIMEOUT_S * 1000 + 150,
                f"N {spread(screen, 'ms')}; B (no standby) {spread(cold_screen, 'ms')}; "
                f"video area dark before the new picture: N {flashes[True]}/{len(screen)} runs, "
                f"B {flashes[False]}/{len(cold_screen)}")
            mb, mcb = med(buffer), med(cold_buffer)
            row(f"  failover ({kind}): stop -> next pipeline's first buffer at its sink", mb, mcb,
                "ms", "-", None, f"N {spread(buffer, 'ms')}; B (no standby) "
                f"{spread(cold_buffer, 'ms')}")
        for standby in (True, False):
            found = guarded(lambda: failover_breakdown(standby), {})
            for name, ts in sorted(found.items(), key=lambda kv: med(kv[1])):
                row(f"  failover fec {'with' if standby else 'without'} standby: {name} "
                    "(after the stop)", med(ts), None, "ms", "-", None, spread(ts, "ms"))

    if want("fallback"):
        log("http fallback")
        first, back, back_buffer = guarded(fallback, ([], [], []))
        mf, mb = med(first), med(back)
        limit = TIMEOUT_S * 1000 + 3000
        row(f"HTTP fallback: multicast silent (timeout={TIMEOUT_S}s), start -> HLS picture on "
            "screen", mf, None, "ms", "<= timeout + 3 s", mf is not None and mf <= limit,
            spread(first, "ms"))
        row("  multicast sender starts while HLS plays -> switched back to multicast", mb, None,
            "ms", "<= 10 s", mb is not None and mb <= 10000,
            f"{spread(back, 'ms')}; log's next \"First buffer at glsink\" after the sender's "
            f"start {fmt(med(back_buffer), 'ms')}")

    if want("cpu"):
        for kind, width, height in PLAYBACK_CASES:
            log(f"playback cpu {kind} {height}p")
            r = guarded(lambda: playback_cpu(kind, width, height),
                        {"nerlo": [], "base": [], "nerlo_pf": [], "base_pf": []})
            mn, mb = med(r["nerlo"]), med(r["base"])
            row(f"Playback CPU, {height}p30 {kind}, 20 s", mn, mb, "s", "<= 1.10x",
                mn is not None and mb and mn <= 1.10 * mb,
                f"N {spread(r['nerlo'], 's')}; B {spread(r['base'], 's')}")
            fn, fb = med(r["nerlo_pf"]), med(r["base_pf"])
            # A bare graph that faults hardly at all still allows a few per second.
            row(f"  page faults per second ({height}p30 {kind})", fn, fb, "/s", "<= 2x",
                fn is not None and fb is not None and fn <= 2 * max(fb, 5.0),
                f"N {spread(r['nerlo_pf'], '/s')}; B {spread(r['base_pf'], '/s')}")

    if want("fec"):
        log("fec repair")
        fr = guarded(fec_repair, {})
        for loss, d in fr.items():
            recs = [r for r, u, f, s, q in d["fec"] if r is not None]
            unrecs = [u for r, u, f, s, q in d["fec"] if u is not None]
            frames_f = [100.0 * f / s for r, u, f, s, q in d["fec"]]
            frames_n = [100.0 * f / s for r, u, f, s, q in d["nofec"]]
            pct = [100.0 * r / (r + u) for r, u, f, s, q in d["fec"]
                   if r is not None and (r + u)]
            # The sender's loss hits FEC packets as often as media packets; a lost
            # FEC packet reaches the decoder as a loss it cannot (and need not)
            # repair. Media losses = all losses x the media share of the packets.
            # An estimate: on a handful of losses it can pass 100 %.
            media_pct = [min(100.0, 100.0 * r / ((r + u) * (1.0 - q)))
                         for r, u, f, s, q in d["fec"] if r is not None and (r + u) and q < 1.0]
            mp, mm = med(pct), med(media_pct)
            target, ok = "-", None
            if loss == 5:
                target, ok = "recovered >= 70 %", mm is not None and mm >= 70
            row(f"FEC {loss}% loss: recovered share of lost media packets", mm, None, "%", target,
                ok, f"of all losses incl. FEC packets {spread(pct, '%')}; "
                f"recovered {recs} unrecovered {unrecs}")
            mf = med(frames_f)
            target, ok = "-", None
            if loss == 2:
                target, ok = ">= 95 % frames shown", mf is not None and mf >= 95
            row(f"FEC {loss}% loss: frames shown (FEC vs none)", mf, med(frames_n), "%", target, ok,
                f"F {spread(frames_f, '%')}; none {spread(frames_n, '%')}")

    if want("tsfec"):
        log("tsfec repair")
        tr = guarded(tsfec_repair, {})
        for loss, d in tr.items():
            recs = [r for r, u, f, e, s in d["fec"] if r is not None]
            unrecs = [u for r, u, f, e, s in d["fec"] if u is not None]
            pct = [100.0 * r / (r + u) for r, u, f, e, s in d["fec"] if r is not None and (r + u)]
            mp = med(pct)
            target, ok = "-", None
            if loss in (2, 5):
                target, ok = "recovered >= 95 %", mp is not None and mp >= 95
            row(f"TS FEC 10x10 {loss}% loss: recovered share of lost media packets", mp, None,
                "%", target, ok, f"{spread(pct, '%')}; recovered {recs} unrecovered {unrecs}")
            # Of the pictures sent; how many of them a loaded machine shows is the
            # playback figure's business.
            clean_f = [100.0 * max(0, s - e) / s for r, u, f, e, s in d["fec"]]
            clean_n = [100.0 * max(0, s - e) / s for r, u, f, e, s in d["nofec"]]
            shown_f = [f for r, u, f, e, s in d["fec"]]
            shown_n = [f for r, u, f, e, s in d["nofec"]]
            mf = med(clean_f)
            target, ok = "-", None
            if loss == 2:
                target, ok = ">= 99 % frames clean", mf is not None and mf >= 99
            row(f"TS FEC {loss}% loss: frames decoded without error (tsfec vs passthrough)", mf,
                med(clean_n), "%", target, ok,
                f"F {spread(clean_f, '%')}; none {spread(clean_n, '%')}; pictures at glsink "
                f"F {shown_f} none {shown_n} of {d['fec'][0][4] if d['fec'] else '-'}")

    if want("handover"):
        log("hand-over")
        received, exited, floor = guarded(handover, ([], [], []))
        fm, f95 = med(floor), percentile(floor, 0.95)
        row("Hand-over floor: a process that does nothing, start -> exit", fm, None, "ms",
            "-", None, f"p95 {fmt(f95, 'ms')}; {spread(floor, 'ms')}")
        for name, values in (("second start -> \"Message received: \"", received),
                             ("second start -> secondary exit", exited)):
            m, p95 = med(values), percentile(values, 0.95)
            ok = (m is not None and fm is not None and m <= fm + 50 and p95 <= f95 + 100)
            row(f"Hand-over: {name}", m, fm, "ms",
                "median <= floor + 50 ms, p95 <= floor p95 + 100 ms", ok,
                f"p95 {fmt(p95, 'ms')}; {spread(values, 'ms')}")

    if want("protection") or want("protection-cut"):
        log("protection: path 1 cut")
        cuts = guarded(protection_cuts, {"two": [], "one": [], "delayed": []})
        one_still = [r[0] for r in cuts["one"]]
        for case, label in (("two", "Two paths, path 1 cut"),
                            ("delayed", "Two paths, path 2 100 ms behind, path 1 cut")):
            still = [r[0] for r in cuts[case]]
            before = [r[1] for r in cuts[case]]
            lost = [r[2][0] for r in cuts[case] if r[2][0] is not None]
            failovers = sum(1 for r in cuts[case] if r[3])
            silences = sum(1 for r in cuts[case] if r[4])
            ms, mo = med(still), med(one_still)
            row(f"{label}: longest run of unchanged frames (grabbed at {GRAB_HZ} fps)", ms, mo,
                "frames", "<= 3, no failover",
                ms is not None and ms <= 3 and failovers == 0,
                f"N {spread(still, 'frames')}; B (one path, fails over after {TIMEOUT_S} s) "
                f"{spread(one_still, 'frames')}; N before the cut {spread(before, 'frames')}; "
                f"failovers N {failovers}/{len(still)}, B "
                f"{sum(1 for r in cuts['one'] if r[3])}/{len(one_still)}; "
                f"path 1 silence logged {silences}/{len(still)}")
            ml = med(lost)
            row(f"  {label}: media packets lost after the merge", ml, None, "packets", "0",
                ml is not None and ml == 0,
                f"{spread(lost, 'packets')} of {[r[2][1] for r in cuts[case]]}; dropped by "
                f"the jitter buffer as too late {[r[6] for r in cuts[case]]}")
    if want("protection"):
        log("protection: both paths lossy")
        losses = guarded(protection_loss, {})
        clean = [100.0 * f / s for l, e, u, f, s, r in losses.get((False, False, 0), [])]
        for parity in (False, True):
            two = losses.get((parity, True, 5), [])
            one = losses.get((parity, False, 5), [])
            # Counted at the jitter buffer, which sits after the merge and, with
            # parity, after the 2022-1 repair; the decoder's own count beside it.
            pct = [100.0 * l / e for l, e, u, f, s, r in two if e and l is not None]
            pct_one = [100.0 * l / e for l, e, u, f, s, r in one if e and l is not None]
            limit = 0.05 if parity else 0.5
            mp = med(pct)
            what = "after the merge and the 2022-1 repair" if parity else "after the merge"
            row(f"Both paths 5 % loss{', 10x10 parity on both' if parity else ''}: media "
                f"packets lost {what}", mp, med(pct_one), "%", f"<= {limit} %",
                mp is not None and mp <= limit,
                f"N {spread(pct, '%')}; B (one path, 5 % loss) {spread(pct_one, '%')}; "
                f"N lost {[l for l, e, u, f, s, r in two]} of {[e for l, e, u, f, s, r in two]}"
                + (f"; the 2022-1 decoder's unrecovered N {[u for l, e, u, f, s, r in two]} "
                   f"B {[u for l, e, u, f, s, r in one]}" if parity else "")
                + "; the viewer's own record, path 1, path 2, merged lost, its second"
                + (" (the merge comes before the repair)" if parity else "")
                + f": {[r for l, e, u, f, s, r in two if r]}")
            shown = [100.0 * f / s for l, e, u, f, s, r in two]
            shown_one = [100.0 * f / s for l, e, u, f, s, r in one]
            msh = med(shown)
            row(f"  both paths 5 % loss{', parity' if parity else ''}: frames shown of those "
                "sent", msh, med(shown_one), "%", ">= 99 %", msh is not None and msh >= 99,
                f"N {spread(shown, '%')}; B (one path) {spread(shown_one, '%')}; one path "
                f"without loss {spread(clean, '%')}")

    if want("memory"):
        log("memory")
        marks, parts = guarded(memory, ([], []))
        if len(marks) == 2:
            growth = (marks[1] - marks[0]) / 1024.0
            split = ", ".join(f"{k[3:]} {(parts[1].get(k, 0) - parts[0].get(k, 0)) / 1024:+.2f}"
                              for k in ("RssAnon", "RssFile", "RssShmem"))
            row(f"Memory: RSS {MEM_MINUTES[0]} -> {MEM_MINUTES[1]} min (fec 640x360)",
                growth, None, "MB", "growth <= 2 MB", growth <= 2.0,
                f"{marks[0] / 1024:.1f} -> {marks[1] / 1024:.1f} MB ({split} MB)")

    heads = ("Figure", "Nerlo (median)", "Baseline", "Ratio", "Spread", "Target", "")
    widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(len(heads))]
    print()
    for r in [heads] + rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    print(f"\nWhole run: {(time.time() - started) / 60:.1f} min"
          f"{' (--quick)' if opts.quick else ''}")
    print(f"Machine: {machine()}")
    print(f"Load average at start {load_at_start}, at end {os.getloadavg()[0]:.2f}")


try:
    main()
finally:
    for p in list(children):
        stop(p, signal.SIGKILL)
    shutil.rmtree(REGISTRY_DIR, ignore_errors=True)
    shutil.rmtree(HOME_BASE, ignore_errors=True)
    shutil.rmtree(CACHE_DIR, ignore_errors=True)
