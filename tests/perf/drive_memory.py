#!/usr/bin/env python3
"""The resident memory of `simhost drive` against the number of frames: the largest of simhost's
processes (the parent and the child that runs the module), for drives of 10^4 to 10^7 frames.
Memory, not time: a drive plans its frames as it plays them and streams what it writes, so the
figures stay flat. With --limit-mb, a drive over the limit fails.

  drive_memory.py SIMHOST MODULE [--frames N ...] [--limit-mb MB]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile


def peak_mb(simhost, module, frames, fmt):
    """Runs one drive and returns the largest peak resident set of its processes, in MB."""
    with tempfile.TemporaryDirectory() as folder:
        scenario = os.path.join(folder, "long.scn")
        with open(scenario, "w") as f:
            f.write("load\nspec 8 5 4 6 4\nreverser 1\npower 2\nframe 20 30.0 %d\n" % frames)
        arguments = [simhost, "drive", module, scenario] + fmt
        # A fresh process to measure from: RUSAGE_CHILDREN holds the largest of everything it
        # has waited for, simhost's own child included.
        probe = ("import resource,subprocess,sys;"
                 "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.PIPE);"
                 "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss);"
                 "sys.stderr.write(r.stderr.decode(errors='replace')[-2000:] if r.returncode else '')")
        done = subprocess.run([sys.executable, "-c", probe] + arguments, capture_output=True,
                              text=True)
        status, kilobytes = done.stdout.split()
        if status != "0":
            sys.exit("simhost drive of %d frames ended with status %s:\n%s"
                     % (frames, status, done.stderr))
        return int(kilobytes) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("simhost")
    parser.add_argument("module")
    parser.add_argument("--frames", type=int, nargs="*",
                        default=[10**4, 10**5, 10**6, 10**7])
    parser.add_argument("--limit-mb", type=float)
    parser.add_argument("--csv-up-to", type=int, default=10**6,
                        help="CSV spools every frame to disk: the longest drive to write as CSV")
    o = parser.parse_args()
    outputs = [("table", []), ("csv", ["--csv"])]
    print("%12s %10s %10s" % ("frames", "table MB", "csv MB"))
    over = []
    for frames in o.frames:
        figures = [peak_mb(o.simhost, o.module, frames, fmt)
                   if name != "csv" or frames <= o.csv_up_to else None for name, fmt in outputs]
        print("%12s" % "{:,}".format(frames) +
              "".join(" %10s" % ("-" if mb is None else "%.1f" % mb) for mb in figures),
              flush=True)
        if o.limit_mb is not None:
            over += ["%s of %d frames: %.1f MB" % (name, frames, mb)
                     for (name, _), mb in zip(outputs, figures)
                     if mb is not None and mb > o.limit_mb]
    if over:
        sys.exit("over %.0f MB resident: %s" % (o.limit_mb, "; ".join(over)))


if __name__ == "__main__":
    main()
