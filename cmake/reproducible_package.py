#!/usr/bin/env python3
"""Takes out of a package what CPack lets in from the one who makes it:

  a .zip is rewritten with every entry in name order, dated
  SOURCE_DATE_EPOCH (UTC), its Unix mode kept but no owner, no extra fields,
  deflated at level 9;
  a .deb gets the mode 0644 on each of its three ar members, which CPack
  takes from the builder's umask (dpkg itself ignores them).

    reproducible_package.py PACKAGE SOURCE_DATE_EPOCH
"""

import sys
import time
import zipfile


def rewrite_zip(path, epoch):
    date_time = time.gmtime(max(epoch, 315532800))[:6]  # DOS times start in 1980
    with zipfile.ZipFile(path) as original:
        entries = [(info, original.read(info)) for info in original.infolist()]
    with zipfile.ZipFile(path, "w") as rewritten:
        for info, data in sorted(entries, key=lambda entry: entry[0].filename):
            clean = zipfile.ZipInfo(info.filename, date_time)
            clean.create_system = 3  # Unix, so that the mode below means what it says
            clean.external_attr = info.external_attr & 0xFFFF0000
            clean.compress_type = zipfile.ZIP_DEFLATED
            rewritten.writestr(clean, data, compresslevel=9)


def fix_ar_modes(path):
    with open(path, "r+b") as deb:
        if deb.read(8) != b"!<arch>\n":
            sys.exit(f"{path}: not an ar archive")
        while header := deb.read(60):
            # name 16, mtime 12, uid 6, gid 6, mode 8, size 10, magic 2
            start = deb.tell() - 60
            size = int(header[48:58])
            deb.seek(start + 40)
            deb.write(b"100644  ")
            deb.seek(start + 60 + size + size % 2)


path, epoch = sys.argv[1], int(sys.argv[2])
if path.endswith(".zip"):
    rewrite_zip(path, epoch)
elif path.endswith(".deb"):
    fix_ar_modes(path)
