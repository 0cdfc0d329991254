#!/usr/bin/env python3
"""Crash harness for qeltvault (started by scripts/crash-test).

Each trial prepares one vault operation with ordinary, uninterrupted commands, starts the
operation and kills the tool (and whatever it started) with SIGKILL at a random instant,
drawn from the time an uninterrupted run of that operation takes. Then it checks:

* lost: every file handed to the vault exists as its untouched original or as a vault
  item that exports byte for byte, and every item the vault held before is still there
  (unless the interrupted step was deleting it); `verify` reads every name and content
  and must report nothing at all: no step may leave a row whose name does not open or
  whose payload is missing or damaged;
* unopenable: the next command opens the vault with its password (`check-password`,
  `ls`), and after an interrupted restore it sees exactly the old or exactly the new vault;
* unreachable: every row of metadata.db is reached by listing from the root or the trash.

Anything else the step should not leave (a half-trashed folder, a name that changed
without a rename, a stray payload after a rename, a backup folder with its final name
that does not verify) is counted as "other" and also fails the run.

What an interrupted step may leave, and the harness accepts (verify does not look at
files no row names, so the harness looks for those itself):

* import: a hidden "<payload>.partial" in objects/ (the program sweeps it at start once it
  is an hour old); a complete payload that no row names yet (swept the same way); the
  original next to its complete vault item, whole or partly overwritten (the step had
  not finished destroying it). Files of a batch land in order: the first k or none.
* rm, empty-trash: payloads whose rows are gone (the start-up sweep removes them); the
  rows of the whole subtree go together or not at all.
* trash, restore: the whole subtree changes its trash flag together or not at all.
* rename, mkdir: the old or the new name; no folder or exactly one.
* backup: a hidden ".QELT Vault Backup-partial-…" folder in the destination (the next
  backup into that folder removes it); a folder with the final name always verifies
  (`verify-backup`).
* restore-backup: the pre-restore copy once the swap happened. The restore's staging
  folder and record beside the vault are gone by the time the next command has started:
  every command finishes or undoes an interrupted restore first.
* hide-app: the app is at its place untouched, or hidden in the vault with every byte, or
  (killed between moving it in and recording it) in the vault's HiddenApps folder listed
  by `hidden-apps` as "recoverable"; an AppImage's empty stored bundle skeleton is
  listed there as recoverable too.

It ends with one line: trials=N lost=N unopenable=N unreachable=N
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import uuid

PASSWORD = "crash harness password"
OPERATIONS = ["import", "rename", "mkdir", "trash", "restore", "rm", "empty-trash",
              "backup", "restore-backup", "hide-app"]
MIB = 1024 * 1024
UUID_RE = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")
BACKUP_FINAL = re.compile(r"^QELT Vault Backup-.*\.quillbox$")
BACKUP_STAGING = ".QELT Vault Backup-partial-"


def sha_of_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def tree_signature(path):
    """Every entry under `path` (or the file itself): relative name, kind, executable
    bit, contents or link target. None when nothing is there."""
    if not os.path.lexists(path):
        return None
    if os.path.islink(path):
        return (("", "link", os.readlink(path)),)
    if os.path.isfile(path):
        return (("", "file", bool(os.stat(path).st_mode & stat.S_IXUSR), sha_of_file(path)),)
    entries = []
    for folder, dirs, files in os.walk(path):
        dirs.sort()
        relative = os.path.relpath(folder, path)
        entries.append((relative, "dir"))
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]):
            full = os.path.join(folder, name)
            key = os.path.normpath(os.path.join(relative, name))
            if os.path.islink(full):
                entries.append((key, "link", os.readlink(full)))
            else:
                entries.append((key, "file", bool(os.stat(full).st_mode & stat.S_IXUSR), sha_of_file(full)))
    return tuple(entries)


class Item:
    __slots__ = ("id", "kind", "name", "parent", "trashed", "size", "sha")

    def __init__(self, id, kind, name, parent, trashed, size, sha=None):
        self.id, self.kind, self.name, self.parent = id, kind, name, parent
        self.trashed, self.size, self.sha = trashed, size, sha

    def record(self):
        return (self.kind, self.name, self.parent, self.trashed, self.size)

    def copy(self):
        return Item(self.id, self.kind, self.name, self.parent, self.trashed, self.size, self.sha)


class Observation:
    """What the vault shows after a kill: the items reached by listing, and the rows."""

    def __init__(self):
        self.items = {}      # id -> Item (sha unknown)
        self.rows = {}       # id -> (parent, type, trashed, object_id)
        self.unreached = []  # row ids no listing reached


class Fault(Exception):
    pass


class Harness:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.tool = os.path.join(args.build, "qeltvault")
        self.scratch = tempfile.mkdtemp(prefix="quillbox-crash.")
        home = os.path.join(self.scratch, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "QT_QPA_PLATFORM": "offscreen",
        })
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        self.data_home = self.env["XDG_DATA_HOME"]
        self.vault = os.path.join(self.data_home, "Quillbox")
        self.inputs = os.path.join(self.scratch, "inputs")
        self.exports = os.path.join(self.scratch, "exports")
        self.backups = os.path.join(self.scratch, "backups")
        self.apps = os.path.join(self.scratch, "apps")
        for folder in (self.inputs, self.exports, self.backups, self.apps):
            os.makedirs(folder)
        self.counter = 0
        self.model = {}
        self.hidden = {}       # original path -> tree signature, of every app hidden so far
        self.known_leftovers = set()
        self.known_recoverable = set()
        self.counted_unreachable = set()
        self.lost = self.unopenable = self.unreachable = self.other = 0
        self.stats = {op: {"trials": 0, "killed": 0, "before": 0, "after": 0, "between": 0} for op in OPERATIONS}
        self.leftovers = {}
        self.timing = {}
        self.unlock_time = 0.15
        self.available = set(OPERATIONS)

    # ------------------------------------------------------------------ running the tool

    def command(self, args, password=True):
        return [self.tool, args[0]] + (["--password-stdin"] if password else []) + list(args[1:])

    def run(self, *args, password=True, timeout=600):
        started = time.monotonic()
        result = subprocess.run(self.command(args, password), input=(PASSWORD + "\n").encode(), capture_output=True,
                                env=self.env, timeout=timeout)
        elapsed = time.monotonic() - started
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"), elapsed

    def must(self, *args, password=True, work=0):
        code, out, err, elapsed = self.run(*args, password=password)
        if code != 0:
            raise RuntimeError("qeltvault %s failed (%d): %s%s" % (" ".join(args), code, out, err))
        self.learn(args[0], elapsed, work)
        return out

    def run_killed(self, args, delay, work):
        """Starts the command and kills its whole process group after `delay` seconds;
        returns whether the kill found it still running."""
        started = time.monotonic()
        process = subprocess.Popen(self.command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env, start_new_session=True)
        try:
            process.communicate((PASSWORD + "\n").encode(), timeout=delay)
            # It finished: an uninterrupted run after all, timed like one.
            self.learn(args[0], time.monotonic() - started, work)
            return False
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.communicate()
            return True

    def learn(self, op, elapsed, work=0):
        entry = self.timing.setdefault(op, {"base": elapsed, "rate": None})
        if work < 4 * MIB:
            entry["base"] = 0.7 * entry["base"] + 0.3 * elapsed
        elif elapsed > entry["base"]:
            rate = work / max(elapsed - entry["base"], 1e-3)
            entry["rate"] = rate if entry["rate"] is None else 0.5 * entry["rate"] + 0.5 * rate

    def estimate(self, op, work):
        entry = self.timing.get(op)
        if entry is None:
            return self.unlock_time * 2
        rate = entry["rate"] or 200 * MIB
        return entry["base"] + work / rate

    def kill_delay(self, op, work):
        low = 0.8 * self.unlock_time
        high = max(1.15 * self.estimate(op, work), low * 1.3)
        return self.rng.uniform(low, high)

    # ------------------------------------------------------------------ inputs

    def next_name(self, prefix):
        self.counter += 1
        return "%s%05d" % (prefix, self.counter)

    def pick_size(self):
        roll = self.rng.random()
        if roll < 0.55:
            size = self.rng.randint(1, 4096)
        elif roll < 0.85:
            size = self.rng.randint(4096, 256 * 1024)
        elif roll < 0.95:
            size = self.rng.randint(1 * MIB, 4 * MIB)
        else:
            size = self.rng.randint(16 * MIB, 40 * MIB)
        return min(size, self.args.max_size)

    def make_input(self, size=None):
        size = self.pick_size() if size is None else size
        name = self.next_name("f") + "-%d.bin" % size
        path = os.path.join(self.inputs, name)
        data = self.rng.randbytes(size)
        with open(path, "wb") as f:
            f.write(data)
        return name, path, hashlib.sha256(data).hexdigest(), size

    def make_app(self):
        """A made-up app: a bundle folder with an Info.plist and a few files, or an AppImage."""
        folder = os.path.join(self.apps, self.next_name("a"))
        os.makedirs(folder)
        if self.rng.random() < 0.5:
            path = os.path.join(folder, "Tool%d.AppImage" % self.counter)
            with open(path, "wb") as f:
                f.write(b"#!/bin/sh\nexit 0\n" + self.rng.randbytes(self.rng.randint(1, 512 * 1024)))
            os.chmod(path, 0o755)
            return path
        name = "Demo%d" % self.counter
        path = os.path.join(folder, name + ".app")
        os.makedirs(os.path.join(path, "Contents", "MacOS"))
        os.makedirs(os.path.join(path, "Contents", "Resources"))
        with open(os.path.join(path, "Contents", "Info.plist"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                    "<key>CFBundleExecutable</key><string>demo</string>"
                    "<key>CFBundleName</key><string>%s</string>"
                    "<key>CFBundleIdentifier</key><string>org.example.%s</string>"
                    "</dict></plist>\n" % (name, name.lower()))
        executable = os.path.join(path, "Contents", "MacOS", "demo")
        with open(executable, "wb") as f:
            f.write(b"#!/bin/sh\nexit 0\n")
        os.chmod(executable, 0o755)
        for index in range(self.rng.randint(1, 6)):
            with open(os.path.join(path, "Contents", "Resources", "r%d.dat" % index), "wb") as f:
                f.write(self.rng.randbytes(self.rng.randint(0, 256 * 1024)))
        return path

    # ------------------------------------------------------------------ observing the vault

    def listing(self, *args):
        code, out, err, _ = self.run("ls", *args)
        if code != 0:
            raise Fault("ls %s failed: %s" % (" ".join(args), err.strip()))
        rows = []
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) != 4:
                raise Fault("ls printed an odd row: %r" % line)
            rows.append((fields[0].upper(), fields[1], int(fields[2]), fields[3]))
        return rows

    def read_rows(self):
        connection = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.vault, "metadata.db"), uri=True)
        try:
            rows = connection.execute("SELECT id, parent_id, type, is_in_trash, object_id FROM objects").fetchall()
        finally:
            connection.close()
        return {r[0].upper(): ((r[1] or "").upper() or None, r[2], bool(r[3]), r[4]) for r in rows}

    def observe(self):
        """Opens the vault as the next command would and walks it. Raises Fault with the
        reason when the vault does not open."""
        code, out, err, _ = self.run("check-password")
        if code != 0:
            raise Fault("check-password: " + (err.strip() or out.strip()))
        seen = Observation()
        reached = {}
        pending = [(None, False)]
        for trash_top in (False, True):
            if trash_top:
                pending = [("--trash", True)]
            while pending:
                folder, in_trash = pending.pop()
                rows = self.listing(folder) if folder else self.listing()
                for item_id, kind, size, name in rows:
                    if item_id in reached:
                        continue
                    reached[item_id] = (kind, size, name)
                    if kind == "folder":
                        pending.append((item_id, in_trash))
        seen.rows = self.read_rows()
        for item_id, (kind, size, name) in reached.items():
            row = seen.rows.get(item_id)
            if row is None:
                raise Fault("ls showed %s, which has no row" % item_id)
            seen.items[item_id] = Item(item_id, kind, name, row[0], row[2], size)
        seen.unreached = sorted(set(seen.rows) - set(reached))
        return seen

    def export_sha(self, item_id):
        target = os.path.join(self.exports, "out")
        if os.path.lexists(target):
            os.remove(target)
        code, out, err, _ = self.run("export", item_id, target)
        if code != 0:
            return None, err.strip()
        digest = sha_of_file(target)
        os.remove(target)
        return digest, None

    def verify(self):
        code, out, err, _ = self.run("verify")
        failures = [line for line in out.splitlines() if line.startswith("FAILED:")]
        if code != 0 and not failures:
            failures.append("verify exited %d: %s" % (code, err.strip()))
        return failures

    def payload_leftovers(self, rows):
        named = {row[3].lower() for row in rows.values() if row[3]}
        objects = os.path.join(self.vault, "objects")
        found = set()
        if os.path.isdir(objects):
            for name in os.listdir(objects):
                if name.endswith(".partial"):
                    found.add(("partial", name))
                elif UUID_RE.match(name) and name.lower() not in named:
                    found.add(("orphan", name))
        return found

    def hidden_apps(self):
        code, out, err, _ = self.run("hidden-apps")
        if code != 0:
            raise Fault("hidden-apps failed: " + err.strip())
        entries, recoverable = {}, []
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) < 6:
                raise Fault("hidden-apps printed an odd row: %r" % line)
            if fields[1] == "recoverable":
                recoverable.append(fields[5])
            else:
                entries[fields[5]] = (fields[0], fields[1])
        return entries, recoverable

    # ------------------------------------------------------------------ the model

    def subtree(self, item_id, model=None):
        model = self.model if model is None else model
        found, stack = [], [item_id]
        while stack:
            current = stack.pop()
            found.append(current)
            stack.extend(i for i, item in model.items() if item.parent == current)
        return found

    def files(self, trashed=None):
        return [i for i in self.model.values() if i.kind == "file" and (trashed is None or i.trashed == trashed)]

    def folders(self, trashed=None):
        return [i for i in self.model.values() if i.kind == "folder" and (trashed is None or i.trashed == trashed)]

    def trash_tops(self):
        return [i for i in self.model.values()
                if i.trashed and (i.parent is None or not self.model[i.parent].trashed)]

    @staticmethod
    def records(model):
        return {key: item.record() for key, item in model.items()}

    def keyed(self, observed):
        """The observed items keyed like a candidate: known ids by id, new items by name."""
        result = {}
        for item in observed.items.values():
            key = item.id if item.id in self.model else ("new", item.name)
            result[key] = item.record()
        return result

    def find_new(self, listing_args, name):
        for item_id, kind, size, shown in self.listing(*listing_args):
            if shown == name:
                return item_id
        raise RuntimeError("%s not listed after it was made" % name)

    # ------------------------------------------------------------------ uninterrupted steps

    def setup_import(self, parent=None, size=None):
        name, path, digest, size = self.make_input(size)
        args = ["import"] + (["--into", parent] if parent else []) + [path]
        self.must(*args, work=size)
        item_id = self.find_new([parent] if parent else [], name)
        self.model[item_id] = Item(item_id, "file", name, parent, False, size, digest)
        return item_id

    def setup_mkdir(self, parent=None):
        name = self.next_name("d")
        out = self.must("mkdir", (parent + "/" if parent else "") + name)
        item_id = out.strip().upper()
        self.model[item_id] = Item(item_id, "folder", name, parent, False, 0)
        return item_id

    def setup_rm(self, item_id):
        self.must("rm", item_id)
        for gone in self.subtree(item_id):
            del self.model[gone]

    def setup_trash(self, item_id):
        self.must("trash", item_id)
        for member in self.subtree(item_id):
            self.model[member].trashed = True

    def housekeeping(self):
        while len(self.files()) > 30:
            self.setup_rm(self.rng.choice(self.files()).id)
        while sum(f.size for f in self.files()) > self.args.vault_budget:
            self.setup_rm(max(self.files(), key=lambda f: f.size).id)
        while len(self.folders()) > 5:
            self.setup_rm(self.rng.choice(self.folders()).id)
        if not self.folders(trashed=False):
            self.setup_mkdir()
        while len(self.files(trashed=False)) < 3:
            parent = self.rng.choice([None, self.rng.choice(self.folders(trashed=False)).id])
            self.setup_import(parent, self.rng.randint(1, 64 * 1024))

    def new_vault(self):
        if os.path.exists(self.vault):
            shutil.rmtree(self.vault)
        code, out, err, _ = self.run("create")
        if code != 0:
            raise RuntimeError("create failed: " + err)
        self.model = {}
        self.known_leftovers = set()
        self.known_recoverable = set()
        self.hidden = {}

    def calibrate(self):
        """One uninterrupted run of every operation, timed."""
        times = []
        for _ in range(3):
            times.append(self.run("check-password")[3])
        self.unlock_time = sorted(times)[1]
        folder = self.setup_mkdir()
        small = self.setup_import(folder, 2048)
        big = self.setup_import(None, min(8 * MIB, self.args.max_size))
        self.must("rename", small, self.next_name("r"))
        self.model[small].name = "r%05d" % self.counter
        self.setup_trash(small)
        self.must("restore", small)
        for member in self.subtree(small):
            self.model[member].trashed = False
        self.setup_trash(big)
        self.must("empty-trash")
        for gone in [i.id for i in self.trash_tops()]:
            for member in self.subtree(gone):
                self.model.pop(member, None)
        if "backup" in self.available:
            target = os.path.join(self.backups, "calibration")
            os.makedirs(target)
            work = self.vault_bytes()
            made = self.must("backup", target, work=work).strip()
            if "restore-backup" in self.available:
                self.must("restore-backup", made, work=work)
                self.remove_pre_restore_copies()
            shutil.rmtree(target)
        if "hide-app" in self.available:
            app = self.make_app()
            signature = tree_signature(app)
            self.must("hide-app", app)
            self.hidden[app] = signature
        self.setup_rm(small)
        self.timing.setdefault("rm", {"base": self.unlock_time * 1.2, "rate": None})

    def vault_bytes(self):
        total = 0
        for folder, _, files in os.walk(self.vault):
            for name in files:
                try:
                    total += os.lstat(os.path.join(folder, name)).st_size
                except OSError:
                    pass
        return total

    def remove_pre_restore_copies(self):
        for name in os.listdir(self.data_home):
            if name.startswith("Quillbox.pre-restore-"):
                shutil.rmtree(os.path.join(self.data_home, name))

    # ------------------------------------------------------------------ one trial

    def fault(self, trial, op, kind, text):
        print("FAULT trial=%d op=%s %s: %s" % (trial, op, kind, text), flush=True)
        if kind == "lost":
            self.lost += 1
        elif kind == "unopenable":
            self.unopenable += 1
        elif kind == "unreachable":
            self.unreachable += 1
        else:
            self.other += 1
        if self.args.keep and not os.path.exists(os.path.join(self.scratch, "fault-%d" % trial)):
            shutil.copytree(self.data_home, os.path.join(self.scratch, "fault-%d" % trial), symlinks=True)

    def trial(self, number, op):
        self.housekeeping()
        stats = self.stats[op]
        stats["trials"] += 1
        before = {key: item.copy() for key, item in self.model.items()}
        candidates = []   # (label, keyed records, model to adopt)
        touched = []      # (key, expected sha) to export afterwards
        batch = []        # import: (name, path, sha, size)
        app = app_signature = None
        backup_dest = None
        work = 0

        def after_model(change):
            model = {key: item.copy() for key, item in before.items()}
            change(model)
            return model

        if op == "import":
            parent = self.rng.choice([None] + [f.id for f in self.folders(trashed=False)])
            batch = [self.make_input() for _ in range(self.rng.choice([1, 1, 2, 3]))]
            work = sum(entry[3] for entry in batch)
            args = ["import"] + (["--into", parent] if parent else []) + [entry[1] for entry in batch]
            for count in range(len(batch) + 1):
                model = {key: item.copy() for key, item in before.items()}
                for name, path, digest, size in batch[:count]:
                    model[("new", name)] = Item(None, "file", name, parent, False, size, digest)
                label = "before" if count == 0 else "after" if count == len(batch) else "between"
                candidates.append((label, model))
        elif op == "rename":
            target = self.rng.choice([i for i in self.model.values() if not i.trashed])
            name = self.next_name("r")
            args = ["rename", target.id, name]

            def change(model):
                model[target.id].name = name
            candidates = [("before", before), ("after", after_model(change))]
        elif op == "mkdir":
            parent = self.rng.choice([None] + [f.id for f in self.folders(trashed=False)])
            name = self.next_name("d")
            args = ["mkdir", (parent + "/" if parent else "") + name]

            def change(model):
                model[("new", name)] = Item(None, "folder", name, parent, False, 0)
            candidates = [("before", before), ("after", after_model(change))]
        elif op == "trash":
            live = [i for i in self.model.values() if not i.trashed]
            folders = [i for i in live if i.kind == "folder" and len(self.subtree(i.id)) > 1]
            target = self.rng.choice(folders if folders and self.rng.random() < 0.5 else live)
            members = self.subtree(target.id)
            args = ["trash", target.id]

            def change(model):
                for member in members:
                    model[member].trashed = True
            candidates = [("before", before), ("after", after_model(change))]
        elif op == "restore":
            if not self.trash_tops():
                live = [i for i in self.model.values() if not i.trashed]
                self.setup_trash(self.rng.choice(live).id)
                before = {key: item.copy() for key, item in self.model.items()}
            target = self.rng.choice(self.trash_tops())
            members = self.subtree(target.id)
            args = ["restore", target.id]

            def change(model):
                for member in members:
                    model[member].trashed = False
            candidates = [("before", before), ("after", after_model(change))]
        elif op == "rm":
            target = self.rng.choice(list(self.model.values()))
            members = self.subtree(target.id)
            args = ["rm", target.id]

            def change(model):
                for member in members:
                    del model[member]
            candidates = [("before", before), ("after", after_model(change))]
        elif op == "empty-trash":
            if not self.trash_tops():
                live = [i for i in self.model.values() if not i.trashed]
                self.setup_trash(self.rng.choice(live).id)
                before = {key: item.copy() for key, item in self.model.items()}
            args = ["empty-trash"]

            def change(model):
                for key in [k for k, item in model.items() if item.trashed]:
                    del model[key]
            candidates = [("before", before), ("after", after_model(change))]
        elif op == "backup":
            backup_dest = os.path.join(self.backups, "t%d" % number)
            os.makedirs(backup_dest)
            work = self.vault_bytes()
            args = ["backup", backup_dest]
            candidates = [("before", before)]
        elif op == "restore-backup":
            backup_dest = os.path.join(self.backups, "t%d" % number)
            os.makedirs(backup_dest)
            made = self.must("backup", backup_dest, work=self.vault_bytes()).strip()
            snapshot = {key: item.copy() for key, item in self.model.items()}
            self.setup_mkdir()  # the live vault now differs from the backup by this folder
            before = {key: item.copy() for key, item in self.model.items()}
            work = self.vault_bytes()
            args = ["restore-backup", made]
            candidates = [("before", before), ("after", snapshot)]
        elif op == "hide-app":
            app = self.make_app()
            app_signature = tree_signature(app)
            args = ["hide-app", app]
            candidates = [("before", before)]
        else:
            raise ValueError(op)

        try:
            old_entries = self.hidden_apps() if op in ("hide-app", "restore-backup") else None
        except Fault as error:
            raise RuntimeError("hidden-apps before the trial: %s" % error)
        if old_entries is not None:
            self.known_recoverable = set(old_entries[1])

        delay = self.kill_delay(op, work)
        killed = self.run_killed(args, delay, work)
        if self.args.verbose:
            print("trial %d: %s, killed after %.3f s of about %.3f s%s" % (
                number, op, delay, self.estimate(op, work), "" if killed else " (it had finished)"), flush=True)
        if killed:
            stats["killed"] += 1

        # The next command: does the vault open, and what does it hold?
        try:
            seen = self.observe()
        except (Fault, sqlite3.Error) as error:
            self.fault(number, op, "unopenable", str(error))
            self.recover_after_unopenable(number, op)
            return

        for row_id in seen.unreached:
            if row_id not in self.counted_unreachable:
                self.counted_unreachable.add(row_id)
                self.fault(number, op, "unreachable", "row %s (parent %s, trash %s) is not reached from the root or the trash"
                           % (row_id, seen.rows[row_id][0], seen.rows[row_id][2]))

        observed = self.keyed(seen)
        matched = None
        for label, model in candidates:
            if self.records(model) == observed:
                matched = (label, model)
                break
        if matched is None:
            self.explain_mismatch(number, op, candidates, observed)
            self.resync(seen, batch)
        else:
            label, model = matched
            if op not in ("backup", "hide-app"):  # judged by what they make outside the items
                stats[label] += 1
            adopted = {}
            for key, item in model.items():
                if isinstance(key, tuple):
                    real = next(i for i in seen.items.values() if i.name == item.name and i.id not in self.model)
                    item.id = real.id
                    adopted[real.id] = item
                    if item.kind == "file":
                        touched.append((real.id, item.sha))
                else:
                    adopted[key] = item
            self.model = adopted
            if op in ("rename", "trash", "restore", "rm"):
                touched.extend((key, self.model[key].sha) for key in self.subtree_if_present(args[1])
                               if self.model[key].kind == "file")

        # Every file of an import batch: in the vault (checked below) or its original intact.
        in_vault = {item.name for item in self.model.values()}
        for name, path, digest, size in batch:
            if name in in_vault:
                if os.path.exists(path):
                    self.leftovers["import: original kept beside its vault item"] = \
                        self.leftovers.get("import: original kept beside its vault item", 0) + 1
                    os.remove(path)
            elif not os.path.exists(path) or sha_of_file(path) != digest:
                self.fault(number, op, "lost", "%s is neither in the vault nor intact at its place" % name)
            else:
                os.remove(path)

        # A few unrelated files too: what the step must not have touched.
        others = [f for f in self.files() if f.id not in {key for key, _ in touched}]
        for item in self.rng.sample(others, min(2, len(others))):
            touched.append((item.id, item.sha))
        for item_id, digest in touched:
            exported, error = self.export_sha(item_id)
            if exported != digest:
                self.fault(number, op, "lost", "%s (%s) exports %s" % (
                    self.model[item_id].name, item_id, "with other bytes" if exported else "nothing: %s" % error))
                self.model[item_id].sha = exported

        for failure in self.verify():
            self.fault(number, op, "lost", "verify: " + failure)

        leftovers = self.payload_leftovers(seen.rows)
        allowed = {"import": {"partial", "orphan"}, "rm": {"orphan"}, "empty-trash": {"orphan"}}.get(op, set())
        for kind, name in sorted(leftovers - self.known_leftovers):
            if kind in allowed:
                self.count_leftover("%s: %s payload" % (op, kind))
            else:
                self.fault(number, op, "other", "a %s payload %s appeared" % (kind, name))
        self.known_leftovers = leftovers

        if op == "backup":
            self.check_backup_folder(number, op, backup_dest)
        if op == "restore-backup":
            self.check_restore_leftovers(number, op)
            self.check_backup_folder(number, op, backup_dest, kept=True)
        if op in ("hide-app", "restore-backup"):
            self.check_hidden_apps(number, op, app, app_signature, old_entries)
        if backup_dest:
            shutil.rmtree(backup_dest)
        self.remove_pre_restore_copies()

    def subtree_if_present(self, item_id):
        item_id = item_id.upper()
        return self.subtree(item_id) if item_id in self.model else []

    def count_leftover(self, what):
        self.leftovers[what] = self.leftovers.get(what, 0) + 1

    def explain_mismatch(self, number, op, candidates, observed):
        keys = [set(self.records(model)) for _, model in candidates]
        required = set.intersection(*keys)
        possible = set.union(*keys)
        for key in sorted(required - set(observed), key=str):
            item = candidates[0][1][key]
            self.fault(number, op, "lost", "%s %s (%s) is no longer listed" % (item.kind, item.name, key))
        for key in sorted(set(observed) - possible, key=str):
            self.fault(number, op, "other", "an item appeared that the step does not make: %s %s" % (key, observed[key]))
        for key in sorted(set(observed) & possible, key=str):
            options = {self.records(model).get(key) for _, model in candidates} - {None}
            if observed[key] not in options:
                self.fault(number, op, "other", "%s is %s; the step leaves one of %s" % (key, observed[key], sorted(options, key=str)))

    def resync(self, seen, batch):
        """After a mismatch: the model follows what the vault holds, so later trials judge
        only their own step."""
        digests = {name: digest for name, _, digest, _ in batch}
        model = {}
        for item in seen.items.values():
            copy = item.copy()
            if copy.kind == "file":
                known = self.model.get(item.id)
                copy.sha = known.sha if known else digests.get(item.name)
                if copy.sha is None:
                    copy.sha, _ = self.export_sha(item.id)
            model[item.id] = copy
        self.model = model

    def check_backup_folder(self, number, op, folder, kept=False):
        finals = []
        if not kept:
            self.stats[op]["after" if any(BACKUP_FINAL.match(n) for n in os.listdir(folder)) else "before"] += 1
        for name in os.listdir(folder):
            if BACKUP_FINAL.match(name):
                finals.append(name)
            elif name.startswith(BACKUP_STAGING):
                self.count_leftover("backup: hidden staging folder")
            else:
                self.fault(number, op, "other", "unexpected entry %r in the backup destination" % name)
        if len(finals) > 1 or (kept and len(finals) != 1):
            self.fault(number, op, "other", "backup destination holds %s" % finals)
        for name in finals:
            code, out, err, _ = self.run("verify-backup", os.path.join(folder, name), password=False)
            if code != 0:
                self.fault(number, op, "other", "backup %s does not verify: %s" % (name, err.strip()))

    def check_restore_leftovers(self, number, op):
        for name in os.listdir(self.data_home):
            if name.startswith(".Quillbox-restore-") or name == ".Quillbox.restore.json":
                self.fault(number, op, "other", "%s is still beside the vault after the next command" % name)

    def check_hidden_apps(self, number, op, app, signature, old_entries):
        entries, recoverable = self.hidden_apps()
        holders = os.path.join(self.vault, "HiddenApps")
        for original, expected in self.hidden.items():
            if original not in entries:
                self.fault(number, op, "lost", "hidden app %s is no longer listed" % original)
                continue
            entry_id, state = entries[original]
            if state != "hidden" or self.stored_signature(holders, entry_id, original) != expected:
                self.fault(number, op, "lost", "hidden app %s is %s or changed in the vault" % (original, state))
        if app is None:
            return
        new_recoverable = [path for path in recoverable if path not in self.known_recoverable]
        if app in entries:
            entry_id, state = entries[app]
            if state != "hidden" or self.stored_signature(holders, entry_id, app) != signature:
                self.fault(number, op, "lost", "%s was hidden but its stored copy differs (%s)" % (app, state))
            else:
                self.hidden[app] = signature
                self.stats[op]["after"] += 1
            left = tree_signature(app)
            if left is not None and not os.path.islink(app):
                self.fault(number, op, "other", "%s is hidden and still at its place" % app)
        elif tree_signature(app) == signature:
            self.stats[op]["before"] += 1
            for path in new_recoverable:
                self.count_leftover("hide-app: stored bundle skeleton listed as recoverable")
        else:
            holder = next((p for p in new_recoverable if self.recoverable_signature(p, app) == signature), None)
            if holder is None:
                self.fault(number, op, "lost", "%s is neither at its place nor hidden nor recoverable" % app)
            else:
                self.stats[op]["between"] += 1
                self.count_leftover("hide-app: app moved in, listed as recoverable")
        self.known_recoverable = set(recoverable)

    @staticmethod
    def recoverable_signature(stored, original):
        if original.endswith(".AppImage"):
            return tree_signature(os.path.join(stored, "Contents", "MacOS", os.path.basename(original)))
        return tree_signature(stored)

    def stored_signature(self, holders, entry_id, original):
        return self.recoverable_signature(os.path.join(holders, entry_id + ".app"), original)

    def recover_after_unopenable(self, number, op):
        """The count is taken; bring the vault back (a backup command finishes an
        interrupted restore first) or start a new one, so the run goes on."""
        spare = os.path.join(self.backups, "recover-%d" % number)
        os.makedirs(spare, exist_ok=True)
        self.run("backup", spare)
        shutil.rmtree(spare, ignore_errors=True)
        try:
            seen = self.observe()
            self.resync(seen, [])
            self.known_leftovers = self.payload_leftovers(seen.rows)
            print("  the next backup command brought the vault back", flush=True)
        except (Fault, sqlite3.Error):
            print("  starting a new vault", flush=True)
            self.new_vault()
        for name in os.listdir(self.backups):
            shutil.rmtree(os.path.join(self.backups, name), ignore_errors=True)
        self.remove_pre_restore_copies()

    def full_check(self, number):
        for item in self.files():
            exported, error = self.export_sha(item.id)
            if exported != item.sha:
                self.fault(number, "full-check", "lost", "%s exports %s" % (item.name, "other bytes" if exported else error))
                item.sha = exported

    # ------------------------------------------------------------------ the run

    def main(self):
        code, out, err, _ = self.run("--help", password=False)
        usage = out + err
        for op in OPERATIONS:
            command = {"import": "import", "restore": "restore"}.get(op, op)
            if not re.search(r"^  %s\b" % re.escape(command), usage, re.M):
                self.available.discard(op)
        missing = sorted(set(OPERATIONS) - self.available)
        if missing:
            print("not built, so not tried: %s" % ", ".join(missing), flush=True)
        self.new_vault()
        self.calibrate()
        operations = [op for op in OPERATIONS if op in self.available and (not self.args.only or op in self.args.only)]
        if not operations:
            print("no operation to try: is %s the command-line tool?" % self.tool, file=sys.stderr, flush=True)
            return 2
        order = []
        for number in range(1, self.args.trials + 1):
            if not order:
                order = operations[:]
                self.rng.shuffle(order)
            op = order.pop()
            self.trial(number, op)
            if number % 25 == 0 or number == self.args.trials:
                self.full_check(number)
                if not self.args.quiet:
                    print("after %d trials: lost=%d unopenable=%d unreachable=%d other=%d"
                          % (number, self.lost, self.unopenable, self.unreachable, self.other), flush=True)

        print("operation        trials killed before between after")
        for op in operations:
            s = self.stats[op]
            print("%-16s %6d %6d %6d %7d %5d" % (op, s["trials"], s["killed"], s["before"], s["between"], s["after"]))
        for what, count in sorted(self.leftovers.items()):
            print("allowed leftover: %s x%d" % (what, count))
        print("other=%d" % self.other)
        print("trials=%d lost=%d unopenable=%d unreachable=%d" % (self.args.trials, self.lost, self.unopenable, self.unreachable))
        return 1 if self.lost or self.unopenable or self.unreachable or self.other else 0


def main():
    parser = argparse.ArgumentParser(prog="crash-test",
                                     description="Kill qeltvault mid-operation and check the vault after each kill.")
    parser.add_argument("trials", type=int, help="how many operations to interrupt")
    parser.add_argument("build", nargs="?", default=None, help="build folder holding qeltvault (default: build)")
    parser.add_argument("--seed", type=int, default=None, help="repeats a run's choices (printed at the start)")
    parser.add_argument("--max-size", type=int, default=40 * MIB, help="largest input file in bytes")
    parser.add_argument("--vault-budget", type=int, default=64 * MIB, help="plaintext bytes kept in the vault")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and a copy of the data at each fault")
    parser.add_argument("--quiet", action="store_true", help="no progress lines")
    parser.add_argument("--verbose", action="store_true", help="one line per trial")
    parser.add_argument("--only", type=lambda text: text.split(","), default=None,
                        help="comma-separated operations to try (default: all of %s)" % ",".join(OPERATIONS))
    args = parser.parse_args()
    if args.build is None:
        args.build = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build")
    args.build = os.path.abspath(args.build)
    unknown = set(args.only or []) - set(OPERATIONS)
    if unknown:
        parser.error("unknown operations: %s" % ", ".join(sorted(unknown)))
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    print("seed=%d" % args.seed, flush=True)
    if not os.access(os.path.join(args.build, "qeltvault"), os.X_OK):
        print("no qeltvault in %s" % args.build, file=sys.stderr)
        return 2
    harness = Harness(args)
    try:
        return harness.main()
    finally:
        if args.keep:
            print("scratch kept: %s" % harness.scratch)
        else:
            shutil.rmtree(harness.scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
