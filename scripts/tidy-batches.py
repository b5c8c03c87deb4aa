#!/usr/bin/env python3
"""Runs clang-tidy over source files in batches: one translation unit that includes several files
compiled with the same command, so that the headers they share (the standard library's, the test
and command-line libraries') are read and matched once a batch instead of once a file, which is
most of clang-tidy's time.

    tidy-batches.py DATABASE_DIR LOG FILE...

A batch whose files do not compile together (two files of one program that define the same name
apart) is split in halves until they do. A batch with a finding is read again a file at a time, and
only those findings count: joined files may see each other's names. Each file is read under the
.clang-tidy that applies to it where it lies. Exit status 1 on any finding, with the findings in
LOG; 2 on a file the database does not compile.
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

BATCH = 12  # files a batch joins at most


def config_of(path):
    """The nearest .clang-tidy above the file, which clang-tidy would read for it."""
    folder = os.path.dirname(path)
    while True:
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(candidate):
            return candidate
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def command_without_file(entry):
    """The entry's compile command with its source and outputs taken out: files whose commands are
    the same this way compile alike."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept, skip = [], 0
    for word in words:
        if skip:
            skip -= 1
            continue
        if word in ("-o", "-MT", "-MF", "-MQ"):
            skip = 1
            continue
        if word == "-c" or os.path.normpath(os.path.join(entry["directory"], word)) == entry["file"]:
            continue
        kept.append(word)
    return kept


class Tidy:
    def __init__(self, database, work):
        self.database = database
        self.work = work
        self.entries = {}
        with open(os.path.join(database, "compile_commands.json"), encoding="utf-8") as f:
            for entry in json.load(f):
                entry["file"] = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
                self.entries.setdefault(entry["file"], entry)
        self.made = 0
        self.keys = {}  # batch file -> its files' group_key

    def group_key(self, path):
        entry = self.entries[path]
        return (entry["directory"], tuple(command_without_file(entry)), config_of(path))

    def batch(self, files, key):
        """A translation unit that includes the files, whose group_key is `key`."""
        self.made += 1
        suffix = ".c" if files[0].endswith(".c") else ".cpp"
        name = os.path.join(self.work, f"batch{self.made:04}{suffix}")
        with open(name, "w", encoding="utf-8") as f:
            for path in files:
                f.write(f'#include "{path}" // NOLINT(bugprone-suspicious-include)\n')
        self.keys[name] = key
        return name

    def write_database(self):
        entries = []
        for name, (directory, command, _) in self.keys.items():
            # Names that one file declares at namespace scope and another declares again in a
            # function shadow each other only when joined; the compiler's -Wshadow reads each file
            # alone.
            entries.append({"directory": directory, "file": name,
                            "arguments": list(command) + ["-Wno-shadow", "-c", name]})
        with open(os.path.join(self.work, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f)

    def run(self, path):
        """clang-tidy on a file of ours, alone, or on a batch: its status and what it printed."""
        command = ["clang-tidy", "-quiet"]
        key = self.keys.get(path)
        if key is None:
            command += ["-p", self.database]
        else:
            command += ["-p", self.work]
            # The batch lies apart from its files: it is given theirs.
            config = key[2]
            if config is not None and config != config_of(path):
                command.append(f"--config-file={config}")
        done = subprocess.run(command + [path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", check=False)
        return done.returncode, done.stdout


def main(argv):
    database, log = argv[1], argv[2]
    files = [os.path.normpath(f) for f in argv[3:]]
    if not files:
        return 0
    work = os.path.join(database, "batches")
    os.makedirs(work, exist_ok=True)
    for old in os.listdir(work):
        os.remove(os.path.join(work, old))
    tidy = Tidy(database, work)
    missing = [f for f in files if f not in tidy.entries]
    if missing:
        print("no compile command for:", *missing, sep="\n  ", file=sys.stderr)
        return 2

    groups = {}
    for path in sorted(files):
        groups.setdefault(tidy.group_key(path), []).append(path)
    pending = []
    for key, members in groups.items():
        for i in range(0, len(members), BATCH):
            pending.append((key, members[i:i + BATCH]))

    reports = {}  # file -> (status, output) of a run of the file alone
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        while pending:
            runs = {}
            for key, members in pending:
                name = members[0] if len(members) == 1 else tidy.batch(members, key)
                runs[name] = (key, members)
            tidy.write_database()
            pending = []
            futures = {pool.submit(tidy.run, name): name for name in runs}
            for future in concurrent.futures.as_completed(futures):
                name = futures[future]
                key, members = runs[name]
                status, output = future.result()
                if len(members) == 1:
                    reports[name] = (status, output)
                elif "clang-diagnostic-error" in output:
                    half = len(members) // 2
                    pending += [(key, members[:half]), (key, members[half:])]
                elif status != 0:
                    pending += [(key, [path]) for path in members]
    failed = {path: output for path, (status, output) in reports.items() if status != 0}
    with open(log, "a", encoding="utf-8") as f:
        for path in sorted(failed):
            f.write(failed[path])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
