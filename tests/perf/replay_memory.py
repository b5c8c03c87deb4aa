#!/usr/bin/env python3
"""The resident memory of the commands that replay a long trace: diff of a module against itself,
drive --golden, shrink of a fault at the end of a long drive, and the drive and shrink of a
recording longer than any limit on a scenario's size. Each runs once, as a table of cases; a case
fails on its exit status, on its words, or on the largest peak resident set of simhost's
processes (the parent and the children it runs modules in) going over --limit-mb. Memory, not
time: the figures stay flat however long the trace.

  replay_memory.py SIMHOST MODULE FRAGILE [--frames N] [--recording-frames N] [--limit-mb MB]

The suite runs it at 10^6 frames. At 10^7 (--frames 10000000 --recording-frames 0) it needs
about 2 GB of disk for the traces and the golden file, and holds under 100 MB.

MODULE passes through the handles a recording expects; FRAGILE crashes in the frame after the
most negative brake notch.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def peak(arguments):
    """Runs simhost once; its status, its output and the largest peak resident set, in MB."""
    # A fresh process to measure from: RUSAGE_CHILDREN holds the largest of everything it has
    # waited for, simhost's own children included.
    probe = ("import resource,subprocess,sys;"
             "r=subprocess.run(sys.argv[1:],capture_output=True);"
             "sys.stderr.buffer.write(r.stdout[-3000:]+r.stderr[-3000:]);"
             "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    done = subprocess.run([sys.executable, "-c", probe] + arguments, capture_output=True,
                          text=True)
    status, kilobytes = done.stdout.split()
    return int(status), done.stderr, int(kilobytes) / 1024.0


def write_recording(path, frames, crash):
    """A session as the recorder writes one: each frame with its location and the handles the
    module returned; with `crash`, the most negative brake notch and a frame after it last."""
    with open(path, "w") as f:
        f.write("# A session of a host, recorded.\nload\nspec 8 5 4 6 4\nreverser 1\npower 2\n")
        chunk = []
        for i in range(frames):
            chunk.append("state location %.9f\nframe 16 30.25\nexpect brake 0\nexpect power 2\n"
                         "expect reverser 1\nexpect const_speed 0\n" % (i * 0.1349 + 1e-9))
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
        if crash:
            f.write("brake -2147483648\nframe 16 30.25\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("simhost")
    parser.add_argument("module")
    parser.add_argument("fragile")
    parser.add_argument("--frames", type=int, default=10**6)
    parser.add_argument("--recording-frames", type=int, default=600000,
                        help="the recording's frames; 0 leaves the recording out")
    parser.add_argument("--limit-mb", type=float, default=60)
    o = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        def at(name):
            return os.path.join(folder, name)
        with open(at("long.scn"), "w") as f:
            f.write("load\nspec 8 5 4 6 4\nreverser 1\npower 2\nframe 20 30.0 %d\n" % o.frames)
        with open(at("crash.scn"), "w") as f:
            f.write("load\nspec 8 5 4 6 4\nreverser 1\npower 2\nframe 20 30.0 %d\n"
                    "brake -2147483648\nframe\n" % o.frames)
        size_mb = 0
        if o.recording_frames > 0:
            write_recording(at("recording.scn"), o.recording_frames, crash=False)
            write_recording(at("crashed.scn"), o.recording_frames, crash=True)
            size_mb = os.path.getsize(at("recording.scn")) / 2.0**20
            if size_mb <= 64:
                sys.exit("the recording is %.0f MB: not past 64 MB" % size_mb)
        frames = "{:,}".format(o.frames)
        recorded = "{:,}".format(o.recording_frames)
        # name, arguments, status, what the output says
        cases = [
            ("diff", ["diff", o.module, o.module, at("long.scn"), "--trace-dir", folder], 0,
             r"agree: %s calls" % "{:,}".format(o.frames + 5)),
            ("golden, written", ["drive", at("long.scn"), "--plugin", o.module, "--quiet",
                                 "--golden", at("long.csv"), "--update-golden"], 0,
             r"wrote .*long\.csv \(%s rows\)" % frames),
            ("golden, compared", ["drive", at("long.scn"), "--plugin", o.module, "--quiet",
                                  "--golden", at("long.csv")], 0, r"the drive matches"),
            ("shrink", ["shrink", at("crash.scn"), "--plugin", o.fragile, "--trace-dir", folder],
             4, r"the failing calls: 2 of %s calls, shrunk" % "{:,}".format(o.frames + 6)),
            ("recording, %.0f MB, driven" % size_mb,
             ["drive", at("recording.scn"), "--plugin", o.module, "--quiet"], 0,
             r"%s frames; %s expectations: %d held, 0 failed"
             % (recorded, "{:,}".format(4 * o.recording_frames), 4 * o.recording_frames)),
            ("recording, shrunk", ["shrink", at("crashed.scn"), "--plugin", o.fragile,
                                   "--trace-dir", folder], 4,
             r"the failing calls: 2 of [0-9,]+ calls, shrunk"),
        ]
        if o.recording_frames == 0:
            cases = cases[:4]
        print("%-28s %6s %10s" % ("case", "status", "peak MB"))
        for name, arguments, status, says in cases:
            got, output, mb = peak([o.simhost] + arguments)
            print("%-28s %6d %10.1f" % (name, got, mb), flush=True)
            if got != status:
                failures.append("%s: exit status %d, not %d:\n%s" % (name, got, status, output))
            elif not re.search(says, output):
                failures.append("%s: the output lacks /%s/:\n%s" % (name, says, output))
            elif mb > o.limit_mb:
                failures.append("%s: %.1f MB resident, over %.0f MB" % (name, mb, o.limit_mb))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
