#!/usr/bin/env python3
"""Writes zip archives with Python's zipfile and, when given, Info-ZIP zip,
together with their source files and a manifest, for the reader's
byte-for-byte comparison.

usage: make_oracle_zips.py OUTDIR [ZIP_PROGRAM]
manifest lines: archive <TAB> entry name <TAB> source file (relative to src/) or "-" for a folder
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile

out = sys.argv[1]
zip_program = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] and not sys.argv[2].endswith("NOTFOUND") else None
src = os.path.join(out, "src")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(src)

rng = random.Random(1234)
files = {
    "empty.txt": b"",
    "small.txt": b"hello, phone\n",
    "text.txt": b"".join(b"line %d of the oracle text\n" % i for i in range(4000)),
    "random.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
    "tree/inner/deep.bin": bytes(rng.choice(b"abcab") for _ in range(50000)),
    "tree/\u00fcber.txt": "caf\u00e9\n".encode("utf-8"),
}
for name, data in files.items():
    path = os.path.join(src, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

manifest = []


def python_zip(archive, compression, force_zip64=False):
    path = os.path.join(out, archive)
    with zipfile.ZipFile(path, "w", compression) as z:
        z.writestr(zipfile.ZipInfo("tree/"), b"")
        manifest.append((archive, "tree/", "-"))
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
            info.compress_type = compression
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
            manifest.append((archive, name, name))


python_zip("py_deflated.zip", zipfile.ZIP_DEFLATED)
python_zip("py_stored.zip", zipfile.ZIP_STORED)
python_zip("py_zip64.zip", zipfile.ZIP_DEFLATED, force_zip64=True)

if zip_program:
    ascii_names = [n for n in files if n.isascii()]

    def info_zip(archive, *flags):
        path = os.path.join(out, archive)
        subprocess.run([zip_program, "-q", "-X", *flags, path, *ascii_names], cwd=src, check=True)
        for n in ascii_names:
            manifest.append((archive, n, n))

    info_zip("infozip_deflated.zip")
    info_zip("infozip_stored.zip", "-0")
    info_zip("infozip_zip64.zip", "-fz")
    # Streamed output: sizes and CRC in data descriptors after the data.
    streamed = os.path.join(out, "infozip_streamed.zip")
    with open(streamed, "wb") as f:
        subprocess.run([zip_program, "-q", "-", *ascii_names], cwd=src, stdout=f, check=True)
    for n in ascii_names:
        manifest.append(("infozip_streamed.zip", n, n))

with open(os.path.join(out, "manifest.txt"), "w", encoding="utf-8") as f:
    for line in manifest:
        f.write("\t".join(line) + "\n")
with open(os.path.join(out, "stamp"), "w") as f:
    f.write("done\n")
