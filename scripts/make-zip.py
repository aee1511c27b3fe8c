#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on its files: one timestamp for every
entry (SOURCE_DATE_EPOCH, UTC), the order given, fixed attributes, no extra
fields.

Usage: make-zip.py <out.zip> <epoch> <folder> <name-in-folder>...
"""
import os
import sys
import time
import zipfile


def main():
    out, epoch, folder, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    # DOS times start in 1980 and have two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for name in names:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0  # MS-DOS: the attributes below mean the same everywhere
            entry.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            with open(os.path.join(folder, name), "rb") as file:
                archive.writestr(entry, file.read(), compresslevel=9)


if __name__ == "__main__":
    main()
