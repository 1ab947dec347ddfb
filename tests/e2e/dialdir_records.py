"""The dialing directory's stored form, for the tests that write a directory
file or read back the one the program saved. The layouts are not written out
here again: they are read from the program's own table of fields, so that
the tests, the reader, the writer and the conversion share one description."""
import os
import re
import struct

import harness

_FORMAT_H = os.path.join(harness.SRC, "src", "dialing", "dialdir_format.h")


def _read_format():
    with open(_FORMAT_H) as f:
        text = f.read()
    consts = {k: int(v, 0) for k, v in re.findall(r"\b(DIALDIR_[A-Z_]+) = (0x[0-9A-Fa-f]+|\d+)",
                                                  text)}
    tables = {}
    for name, body in re.findall(r"DialdirField (DIALDIR_V\d+)\[\] = \{(.*?)\};", text, re.S):
        tables[name] = [(f.lower(), int(off), int(size), kind) for f, off, size, kind in
                        re.findall(r"\{DF_(\w+), (\d+), (\d+), DK_(\w+)", body)]
    layouts = {}
    for version, size, table in re.findall(r"\{(\d+), (\w+), (DIALDIR_V\d+)\}", text):
        size = consts[size] if size in consts else int(size)
        layouts[int(version)] = (size, tables[table])
    return consts, layouts


_CONSTS, _LAYOUTS = _read_format()
HEADER = _CONSTS["DIALDIR_HEADER_SIZE"]
VERSION = _CONSTS["DIALDIR_VERSION"]
RECORD = _LAYOUTS[VERSION][0]  # the size of the records the program writes

# An entry as the program makes a new one.
DEFAULTS = {"term": 1, "baud": b"Curr", "parity": b"N", "flags": 0x02, "bits": b"8",
            "stopb": b"1"}


def record(name, number, version=VERSION, **values):
    """One stored entry of `version` (the written one unless told): every
    field of its layout from `values` or the defaults, zeros between."""
    size, fields = _LAYOUTS[version]
    values = dict(DEFAULTS, name=name, number=number, **values)
    r = bytearray(size)
    for field, off, n, kind in fields:
        v = values.get(field, 0 if kind in ("BYTE", "FLAGS", "COUNT", "HOSTCOUNT") else b"")
        if kind in ("BYTE", "FLAGS"):
            b = bytes([v])
        elif kind == "COUNT":
            b = struct.pack(">I", v)
        elif kind == "HOSTCOUNT":
            b = struct.pack("=I", v)
        else:
            b = v.ljust(n, b"\0")[:n]
        r[off:off + n] = b
    return bytes(r)


def dialdir_file(*records):
    """A directory file of the written version holding `records`."""
    h = bytearray(HEADER)
    for at, value in (("DIALDIR_MAGIC_AT", struct.pack("=H", _CONSTS["DIALDIR_MAGIC"])),
                      ("DIALDIR_VERSION_AT", struct.pack("=h", VERSION)),
                      ("DIALDIR_SIZE_AT", struct.pack(">H", RECORD))):
        h[_CONSTS[at]:_CONSTS[at] + 2] = value
    return bytes(h) + b"".join(records)


def field(data, i, name):
    """Field `name` of entry i (from 0) of a file of the written version:
    a text up to its end, a number as a number."""
    for f, off, n, kind in _LAYOUTS[VERSION][1]:
        if f == name:
            raw = data[HEADER + i * RECORD + off:][:n]
            if kind == "COUNT":
                return struct.unpack(">I", raw)[0]
            if kind in ("BYTE", "FLAGS"):
                return raw[0]
            return raw.split(b"\0")[0]
    raise KeyError(name)


def entries(data):
    """(name, number, count) of each entry of a file of the written version."""
    n = (len(data) - HEADER) // RECORD
    return [(field(data, i, "name").decode(), field(data, i, "number").decode(),
             field(data, i, "count")) for i in range(n)]
