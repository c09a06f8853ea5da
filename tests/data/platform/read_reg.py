#!/usr/bin/env python3
"""An independent reader of registry editor (.reg) files, standard library only.

Prints every key and value of the file in file order, one a line:
    K|<key path as UTF-16LE hex>
    V|<value name as UTF-16LE hex>|<type, decimal>|<data hex>
and exits with status 1 and a message on standard error when the file is
not a well-formed "Windows Registry Editor Version 5.00" file.
"""
import re
import sys

HEADER = "Windows Registry Editor Version 5.00"
VALUE = re.compile(r'^(@|"(?:[^"\\]|\\.)*")\s*=\s*(.*)$')
ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r"}


def fail(number, message):
    sys.stderr.write("line %d: %s\n" % (number, message))
    sys.exit(1)


def decode(raw):
    if raw.startswith(b"\xff\xfe"):
        return raw[2:].decode("utf-16-le")
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    return raw.decode("utf-8")


def unquote(quoted, number):
    body = quoted[1:-1]
    out = []
    i = 0
    while i < len(body):
        if body[i] == "\\":
            if i + 1 >= len(body):
                fail(number, "dangling backslash")
            out.append(ESCAPES.get(body[i + 1], body[i + 1]))
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def utf16(text):
    # surrogatepass: a string of the file may hold UTF-16 code units as such.
    return text.encode("utf-16-le", "surrogatepass")


def parse_data(data, number):
    if data.startswith('"'):
        match = re.match(r'^"((?:[^"\\]|\\.)*)"\s*$', data)
        if not match:
            fail(number, "bad string")
        return 1, utf16(unquote('"' + match.group(1) + '"', number)) + b"\0\0"
    if data.startswith("dword:"):
        digits = data[6:].strip()
        if not re.fullmatch(r"[0-9a-fA-F]{1,8}", digits):
            fail(number, "bad dword")
        return 4, int(digits, 16).to_bytes(4, "little")
    match = re.match(r"^hex(?:\(([0-9a-fA-F]{1,8})\))?:(.*)$", data)
    if not match:
        fail(number, "unknown data form")
    kind = int(match.group(1), 16) if match.group(1) else 3
    items = [item.strip() for item in match.group(2).split(",")] if match.group(2).strip() else []
    if any(not re.fullmatch(r"[0-9a-fA-F]{2}", item) for item in items):
        fail(number, "bad hex byte")
    return kind, bytes(int(item, 16) for item in items)


def main(path):
    with open(path, "rb") as handle:
        lines = decode(handle.read()).split("\n")
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    if not lines or lines[0] != HEADER:
        fail(1, "no header")
    out = []
    key = None
    number = 1
    while number < len(lines):
        line = lines[number]
        number += 1
        if line.strip() == "" or line.startswith(";"):
            continue
        if line.startswith("["):
            if not line.endswith("]"):
                fail(number, "bad key line")
            key = line[1:-1]
            out.append("K|" + utf16(key).hex())
            continue
        if key is None:
            fail(number, "value outside a key")
        first = number
        # Continuation lines of hex data.
        while line.endswith("\\") and VALUE.match(line) and "=hex" in line:
            if number >= len(lines):
                fail(number, "file ends inside a value")
            line = line[:-1] + lines[number].lstrip()
            number += 1
        match = VALUE.match(line)
        if not match:
            fail(first, "not a value line")
        name = "" if match.group(1) == "@" else unquote(match.group(1), first)
        kind, data = parse_data(match.group(2), first)
        out.append("V|%s|%d|%s" % (utf16(name).hex(), kind, data.hex()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
