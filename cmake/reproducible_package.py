#!/usr/bin/env python3
"""Takes out of a package what CPack lets in from the one who makes it:

  a .zip is rewritten with every entry in name order, dated
  SOURCE_DATE_EPOCH (UTC), its Unix mode kept but no owner, no extra fields,
  deflated at level 9;
  a .tar.gz likewise: every entry in name order, dated SOURCE_DATE_EPOCH,
  its mode kept, owned by root, gzipped at level 9 with no time of its own;
  a .deb gets the mode 0644 on each of its ar members, which CPack takes
  from the builder's umask (dpkg itself ignores them), and an Installed-Size
  counted from its files as dpkg-gencontrol counts them, where CPack counts
  the blocks they took on the builder's disk (one tmpfs or ext4 apart);
  and its Depends written as Debian writes them, without the package's own
  architecture as a qualifier: a cross toolchain's shlibs files name the
  target's C library as libc6:<arch>, which for a package of that
  architecture is the same dependency as libc6.

    reproducible_package.py PACKAGE SOURCE_DATE_EPOCH
"""

import gzip
import io
import re
import sys
import tarfile
import time
import zipfile

KIB = 1 << 10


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


def rewrite_tgz(path, epoch):
    with tarfile.open(path) as original:
        entries = [(info, original.extractfile(info).read() if info.isreg() else None)
                   for info in original.getmembers()]
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as rewritten:
        for info, data in sorted(entries, key=lambda entry: entry[0].name):
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
            rewritten.addfile(info, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as out:
        out.write(gzip.compress(packed.getvalue(), compresslevel=9, mtime=0))


def read_ar(path):
    with open(path, "rb") as deb:
        content = deb.read()
    if not content.startswith(b"!<arch>\n"):
        sys.exit(f"{path}: not an ar archive")
    members, at = [], 8
    while at < len(content):
        # name 16, mtime 12, uid 6, gid 6, mode 8, size 10, magic 2
        header = content[at:at + 60]
        size = int(header[48:58])
        members.append([header, content[at + 60:at + 60 + size]])
        at += 60 + size + size % 2
    return members


def write_ar(path, members):
    with open(path, "wb") as deb:
        deb.write(b"!<arch>\n")
        for header, data in members:
            deb.write(header[:40] + b"100644  " + b"%-10d" % len(data) + header[58:60])
            deb.write(data + b"\n" * (len(data) % 2))


def installed_size(data_tar):
    """KiB, as dpkg-gencontrol counts a package's tree: each regular file and
    symlink its size rounded up to whole KiB (a file with several names once),
    every other entry 1, the tree's root among them."""
    kib, root_listed = 0, False
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as tar:
        for entry in tar:
            if entry.islnk():
                continue  # another name of a file counted already
            if entry.isreg():
                kib += -(-entry.size // KIB)
            elif entry.issym():
                kib += -(-len(entry.linkname.encode()) // KIB)
            else:
                kib += 1
            root_listed |= entry.name.strip("/") in ("", ".")
    return kib if root_listed else kib + 1


def replace_in_tar(tar, name, data):
    """The tar (GNU or ustar, as CPack writes it) with the member `name`
    holding `data`; every other byte of it stays."""
    at = 0
    while at + 512 <= len(tar) and tar[at:at + 512].strip(b"\0"):
        header = tar[at:at + 512]
        size = int(header[124:136].strip(b"\0 ") or b"0", 8)
        end = at + 512 + -(-size // 512) * 512
        if header[:100].rstrip(b"\0").decode() in (name, "./" + name):
            header = header[:124] + b"%011o\0" % len(data) + header[136:]
            header = header[:148] + b" " * 8 + header[156:]
            header = header[:148] + b"%06o\0 " % sum(header) + header[156:]
            padding = b"\0" * (-len(data) % 512)
            return tar[:at] + header + data + padding + tar[end:]
        at = end
    raise ValueError(f"no {name} in the control archive")


def fix_deb(path):
    members = read_ar(path)
    names = [header[:16].rstrip().decode() for header, _ in members]
    data = next((m for n, m in zip(names, members) if n.startswith("data.tar")), None)
    if "control.tar.gz" not in names or data is None:
        sys.exit(f"{path}: expected control.tar.gz and data.tar.*, found {' '.join(names)}")
    control = members[names.index("control.tar.gz")]
    control_tar = gzip.decompress(control[1])
    with tarfile.open(fileobj=io.BytesIO(control_tar)) as tar:
        fields = tar.extractfile(next(m for m in tar if m.name.removeprefix("./") == "control")).read()
    size_line = b"Installed-Size: %d\n" % installed_size(data[1])
    fields, found = re.subn(rb"^Installed-Size:.*\n", size_line, fields, flags=re.MULTILINE)
    if not found:
        fields += size_line
    architecture = re.search(rb"^Architecture: *(\S+)", fields, flags=re.MULTILINE).group(1)
    fields = re.sub(rb"^(Depends:.*)$",
                    lambda line: re.sub(rb"(?<=[a-z0-9+.-]):" + re.escape(architecture) + rb"\b", b"", line.group(1)),
                    fields, flags=re.MULTILINE)
    control[1] = gzip.compress(replace_in_tar(control_tar, "control", fields), compresslevel=9, mtime=0)
    write_ar(path, members)


path, epoch = sys.argv[1], int(sys.argv[2])
if path.endswith(".zip"):
    rewrite_zip(path, epoch)
elif path.endswith(".deb"):
    fix_deb(path)
elif path.endswith(".tar.gz"):
    rewrite_tgz(path, epoch)
