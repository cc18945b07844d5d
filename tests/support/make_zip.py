#!/usr/bin/env python3
"""Writes a ZIP archive described in JSON, for tests and benchmarks.

Use:
    python3 make_zip.py OUT.zip < entries.json
    python3 make_zip.py OUT.zip '[{"name": "a/b.txt", "data": "hello"}]'

The description is a list of entries (or an object with the list under "entries"),
written in that order. Each entry is an object with:

  name       the entry name as text (required). A name ending in "/" is a folder.
  encoding   how the name is stored:
               "auto"      (default) ASCII as it is; anything else as UTF-8 with bit 11 set
               "utf-8"     UTF-8 with bit 11 set
               "cp437"     code page 437, bit 11 clear
               "utf-8-raw" UTF-8 bytes with bit 11 clear
  name_hex   the name's bytes in hexadecimal, stored as they are (bit 11 set only with
             "encoding": "utf-8"); "name" then serves only for the folder test and messages.
  data       the contents as text, stored as UTF-8; or
  data_hex   the contents as hexadecimal bytes; or
  size       the length of generated contents, written in pieces of about 1 MiB so that
             large entries cost no memory: "fill" (text) repeated throughout, or else a
             block of up to 1 MiB of pseudo-random bytes from "seed" (default 0), repeated.
             Without any of the three the entry is empty.
  method     "stored" (default), "deflate", "bzip2", "lzma", or a number: the data is then
             stored as it is while the headers name that method (99, say), so that a reader
             lacking the method fails on the entry.
  level      compression level for deflate and bzip2.
  mode       a Unix mode, a number or an octal text such as "755" or "100755": the entry is
             recorded as made on Unix with that mode (a regular file or a folder when the
             mode has no type bits).
  symlink    true: recorded as a Unix symbolic link (mode 120777 unless "mode" is given);
             the data is the link's text.
  system     the "made by" system number, overriding the one implied above (0 is MS-DOS,
             the default without "mode" or "symlink"; 3 is Unix).
  external_attr  the external attributes as one number, overriding those implied above.
  encrypted  true: the encryption flag (bit 0) is set; the data stays as it is.
  corrupt    true: one byte in the middle of the stored data is flipped after writing, so a
             stored entry fails its CRC-32 check (a compressed one may fail to decompress).
  bad_crc    true: the recorded CRC-32 is wrong while the data is intact.

Standard library only. Every entry bears the time 2001-02-03 04:05:06.
"""

import json
import random
import struct
import sys
import zipfile

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflate": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}
PIECE = 1 << 20
S_IFMT, S_IFREG, S_IFDIR, S_IFLNK = 0o170000, 0o100000, 0o040000, 0o120000
UTF8_FLAG = 0x800
ENCRYPTED_FLAG = 0x1


class RawNameInfo(zipfile.ZipInfo):
    """A ZipInfo whose name bytes and extra flag bits are chosen by the caller."""

    def __init__(self, name, raw_name, flags):
        super().__init__(name, date_time=(2001, 2, 3, 4, 5, 6))
        self.raw_name = raw_name
        self.extra_flags = flags

    def _encodeFilenameFlags(self):
        return self.raw_name, self.flag_bits | self.extra_flags


def parse_mode(value):
    if isinstance(value, int):
        return value
    text = str(value)
    return int(text[2:] if text.startswith("0o") else text, 8)


def encode_name(name, encoding):
    if encoding == "auto":
        try:
            return name.encode("ascii"), 0
        except UnicodeEncodeError:
            return name.encode("utf-8"), UTF8_FLAG
    if encoding == "utf-8":
        return name.encode("utf-8"), UTF8_FLAG
    if encoding == "cp437":
        return name.encode("cp437"), 0
    if encoding == "utf-8-raw":
        return name.encode("utf-8"), 0
    raise ValueError(f"unknown encoding {encoding!r}")


def pieces(entry):
    """The entry's contents as a sequence of byte strings."""
    if "data" in entry:
        yield entry["data"].encode("utf-8")
    elif "data_hex" in entry:
        yield bytes.fromhex(entry["data_hex"])
    elif "size" in entry:
        remaining = int(entry["size"])
        if "fill" in entry:
            fill = entry["fill"].encode("utf-8")
            block = fill * -(-PIECE // len(fill))  # whole repetitions, so pieces join seamlessly
        else:
            block = random.Random(entry.get("seed", 0)).randbytes(min(remaining, PIECE))
        while remaining > 0:
            yield block[:remaining]
            remaining -= len(block)


def total_size(entry):
    if "size" in entry:
        return int(entry["size"])
    return sum(len(p) for p in pieces(entry))


def make_info(entry):
    name = entry["name"]
    if "name_hex" in entry:
        raw_name = bytes.fromhex(entry["name_hex"])
        flags = UTF8_FLAG if entry.get("encoding") == "utf-8" else 0
    else:
        raw_name, flags = encode_name(name, entry.get("encoding", "auto"))
    if entry.get("encrypted"):
        flags |= ENCRYPTED_FLAG
    info = RawNameInfo(name, raw_name, flags)

    method = entry.get("method", "stored")
    info.compress_type = zipfile.ZIP_STORED if isinstance(method, int) else METHODS[method]
    if "level" in entry:
        info._compresslevel = entry["level"]

    mode = None
    if "mode" in entry:
        mode = parse_mode(entry["mode"])
    elif entry.get("symlink"):
        mode = S_IFLNK | 0o777
    if mode is not None:
        if mode & S_IFMT == 0:
            mode |= S_IFDIR if name.endswith("/") else S_IFREG
        if entry.get("symlink"):
            mode = (mode & ~S_IFMT) | S_IFLNK
        info.create_system = 3
        info.external_attr = mode << 16
    else:
        info.create_system = 0
        info.external_attr = 0x10 if name.endswith("/") else 0
    if "system" in entry:
        info.create_system = entry["system"]
    info.file_size = total_size(entry)
    return info


def write_entries(path, entries):
    with zipfile.ZipFile(path, "w", allowZip64=True) as archive:
        for entry in entries:
            info = make_info(entry)
            with archive.open(info, "w", force_zip64=info.file_size >= 0xFFFFFFFF) as out:
                for piece in pieces(entry):
                    out.write(piece)


def central_records(blob):
    """Offsets of the central directory records, in order."""
    end = blob.rfind(b"PK\x05\x06")
    count, _, offset = struct.unpack_from("<HII", blob, end + 10)
    records = []
    for _ in range(count):
        records.append(offset)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, offset + 28)
        offset += 46 + name_len + extra_len + comment_len
    return records


def patch(path, entries):
    """Applies what zipfile cannot write: raw attributes, foreign methods, damage."""
    wanted = [e for e in entries if any(k in e for k in ("external_attr", "corrupt", "bad_crc"))
              or isinstance(e.get("method", "stored"), int)]
    if not wanted:
        return
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    for entry, central in zip(entries, central_records(blob)):
        local = struct.unpack_from("<I", blob, central + 42)[0]
        if "external_attr" in entry:
            struct.pack_into("<I", blob, central + 38, entry["external_attr"])
        method = entry.get("method", "stored")
        if isinstance(method, int):
            struct.pack_into("<H", blob, central + 10, method)
            struct.pack_into("<H", blob, local + 8, method)
        if entry.get("bad_crc"):
            crc = struct.unpack_from("<I", blob, central + 16)[0] ^ 0xFFFFFFFF
            struct.pack_into("<I", blob, central + 16, crc)
            struct.pack_into("<I", blob, local + 14, crc)
        if entry.get("corrupt"):
            size = struct.unpack_from("<I", blob, central + 20)[0]
            if size == 0:
                raise ValueError(f"{entry['name']!r}: nothing to corrupt in an empty entry")
            name_len, extra_len = struct.unpack_from("<HH", blob, local + 26)
            blob[local + 30 + name_len + extra_len + size // 2] ^= 0xFF
    with open(path, "wb") as f:
        f.write(blob)


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    text = argv[2] if len(argv) == 3 else sys.stdin.buffer.read().decode("utf-8")
    description = json.loads(text)
    entries = description["entries"] if isinstance(description, dict) else description
    write_entries(argv[1], entries)
    patch(argv[1], entries)


if __name__ == "__main__":
    main(sys.argv)
