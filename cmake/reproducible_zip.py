#!/usr/bin/env python3
"""Rewrites a zip so that it holds nothing of where, when or by whom it was
made: every entry in name order, dated SOURCE_DATE_EPOCH (UTC), with its
Unix mode kept but no owner, no extra fields, deflated at level 9.

    reproducible_zip.py ZIP SOURCE_DATE_EPOCH
"""

import sys
import time
import zipfile

path, epoch = sys.argv[1], int(sys.argv[2])
# DOS times cannot go before 1980.
date_time = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(path) as original:
    entries = [(info, original.read(info)) for info in original.infolist()]
with zipfile.ZipFile(path, "w") as rewritten:
    for info, data in sorted(entries, key=lambda entry: entry[0].filename):
        clean = zipfile.ZipInfo(info.filename, date_time)
        clean.create_system = 3  # Unix, so that the mode below means what it says
        clean.external_attr = info.external_attr & 0xFFFF0000
        clean.compress_type = zipfile.ZIP_DEFLATED
        rewritten.writestr(clean, data, compresslevel=9)
