#!/usr/bin/python3
"""Checks what the page probe's downloads left on disk and what their events said.

usage: download_checks.py <downloads folder> <probe output>
Prints one FAIL line per broken promise and exits non-zero when there is any.
"""
import json
import os
import re
import stat
import sys

downloads, output = sys.argv[1], sys.argv[2]
failures = []
lines = {}
with open(output, encoding="utf-8") as probe:
    for line in probe:
        parts = line.rstrip("\n").split(" ", 3)
        if len(parts) == 4 and parts[0] == "probe":
            lines[parts[1]] = (parts[2], json.loads(parts[3]))

CLEAN = re.compile("[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c]")
UUID = re.compile("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
ZONE = b"[ZoneTransfer]\r\nZoneId=3\r\n"


def check(ok, text):
    if not ok:
        failures.append(text)


def saved(event, name):
    status, payload = lines.get(event, ("missing", None))
    check(status == "ok" and isinstance(payload, dict), f"{event}: no finished event ({payload})")
    if not isinstance(payload, dict):
        return None
    check(sorted(payload) == ["can_open", "file_name", "id"], f"{event}: fields {list(payload)}")
    check(UUID.match(payload.get("id", "")) is not None, f"{event}: id {payload.get('id')}")
    shown = payload.get("file_name", "")
    check(not CLEAN.search(shown) and 0 < len(shown) <= 255, f"{event}: unclean name {shown!r}")
    if name is not None:
        check(shown == name, f"{event}: file name {shown!r}, expected {name!r}")
    return payload


first = saved("download_1", "probe-report (1).txt")
if first:
    check(first["can_open"] is True, "download_1: can_open should be true")
second = saved("download_2", None)
if second:
    check(second["can_open"] is False, "download_2: an .html file must not be openable")

entries = os.listdir(downloads)
for entry in entries:
    path = os.path.join(downloads, entry)
    check(os.path.isfile(path) and not os.path.islink(path), f"not a plain file: {entry!r}")
    check(len(entry.encode()) <= 255, f"name too long: {len(entry.encode())} bytes")
check(len(entries) == 9, f"expected nine files in the Downloads folder, found {entries!r}")
with open(os.path.join(downloads, "probe-report.txt"), "rb") as kept:
    check(kept.read() == b"existing\n", "the existing probe-report.txt was changed")

for entry in entries:
    if entry == "probe-report.txt":
        continue
    path = os.path.join(downloads, entry)
    try:
        mark = os.getxattr(path, "user.Zone.Identifier", follow_symlinks=False)
    except OSError as error:
        mark = error
    check(mark == ZONE, f"{entry!r}: zone mark {mark!r}")
    mode = os.lstat(path).st_mode
    check(mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH) == 0, f"{entry!r}: executable {oct(mode)}")
with open(os.path.join(downloads, "probe-report (1).txt"), "rb") as fresh:
    check(fresh.read() == b"probe download\n", "probe-report (1).txt has the wrong content")

for text in failures:
    print("FAIL:", text)
sys.exit(1 if failures else 0)
