"""The prototype table and the record dtypes against the headers, as the C compiler reads them:
every function and record of the headers is in the package and nothing else, with the same
types, offsets and sizes."""

from __future__ import annotations

import re
import shutil
import subprocess

import numpy as np
import pytest

import vexa
from vexa import _prototypes as proto
from vexa import records
from conftest import HEADERS, INCLUDE


def _header_text() -> str:
    text = "\n".join(h.read_text() for h in HEADERS)
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def header_prototypes() -> dict[str, tuple[str, tuple[tuple[str, str], ...]]]:
    """Name -> (result type, ((argument type, name), ...)) of every function the headers declare."""
    found = {}
    for m in re.finditer(r"^VEXA_API\s+([\w ]+?)\s+VEXA_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", _header_text(), re.M):
        result, name, arglist = m.group(1), m.group(2), " ".join(m.group(3).split())
        args = []
        if arglist != "void":
            for a in arglist.split(","):
                arg = re.match(r"^\s*(.*?[\s*])(\w+)\s*$", a)
                args.append((" ".join(arg.group(1).replace("*", " *").split()).replace("* *", "**"), arg.group(2)))
        found[name] = (" ".join(result.split()), tuple(args))
    return found


def header_structs() -> dict[str, list[tuple[str, str, int | None]]]:
    """Record name -> [(field type, field name, bit width or None)] of every struct the headers define."""
    structs = {}
    for m in re.finditer(r"typedef struct (\w+) \{(.*?)\} \1;", _header_text(), re.S):
        fields = []
        # A field declared per platform (#if ... #else ...) is one field, under its first type.
        body = re.sub(r"^\s*#.*$", "", m.group(2), flags=re.M)
        for line in body.split(";"):
            if not line.strip():
                continue
            f = re.match(r"^\s*([\w ]+?)\s+(\w+)\s*(\[[^\]]*\])?\s*(?::\s*(\d+))?\s*$", line)
            assert f, f"cannot read the field {line.strip()!r} of {m.group(1)}"
            if all(f.group(2) != name for _, name, _ in fields):
                fields.append((f.group(1), f.group(2), int(f.group(4)) if f.group(4) else None))
        structs[m.group(1)] = fields
    return structs


def test_prototype_table_is_the_headers_functions():
    declared = header_prototypes()
    table = {p.name: (p.result, p.args) for p in proto.PROTOTYPES}
    assert len(declared) > 50, "the header parser found too few functions"
    missing = sorted(set(declared) - set(table))
    extra = sorted(set(table) - set(declared))
    differing = {n: (table[n], declared[n]) for n in set(table) & set(declared) if table[n] != declared[n]}
    assert not missing, f"functions of the headers missing from the table: {missing}"
    assert not extra, f"functions in the table the headers do not declare: {extra}"
    assert not differing, f"table entries (table, header) that differ: {differing}"
    assert len(table) == len(proto.PROTOTYPES), "a function is in the table twice"


def test_prototype_table_compiles_as_the_functions_types(cc):
    """The compiler sees each entry's types as the function's: a pointer of the table's type is
    initialised with every function (an incompatible type is an error)."""
    lines = ['#include "vexa.h"', '#include "vexa_sim.h"']
    for i, p in enumerate(proto.PROTOTYPES):
        args = ", ".join(t for t, _ in p.args) or "void"
        lines.append(f"{p.result} (VEXA_CALL *const check{i})({args}) = {p.name};")
    lines.append("int main(void) { return check0 == 0; }")
    cc.build("\n".join(lines) + "\n", "prototypes", link=False)


def test_ctypes_types_have_the_c_sizes(cc):
    types = sorted({t for p in proto.PROTOTYPES for t in [p.result, *(a for a, _ in p.args)]})
    program = ['#include <stdio.h>', '#include "vexa.h"', "int main(void) {"]
    program += [f'    printf("%s %u\\n", "{t}", (unsigned)sizeof({t}));' for t in types]
    program += ["    return 0;", "}"]
    exe = cc.build("\n".join(program) + "\n", "sizes")
    sizes = {line.rsplit(" ", 1)[0]: int(line.rsplit(" ", 1)[1]) for line in
             subprocess.run([exe], capture_output=True, text=True, check=True).stdout.splitlines()}
    import ctypes
    for t in types:
        assert ctypes.sizeof(proto.ctype(t)) == sizes[t], t


def _field_size(dtype: np.dtype, name: str) -> int:
    return dtype.fields[name][0].itemsize


def test_records_have_the_headers_fields_offsets_and_sizes(cc):
    structs = header_structs()
    assert set(structs) == set(records.RECORDS), "every record of the headers has a dtype, and only those"
    program = ["#include <stdio.h>", "#include <stddef.h>", "#include <string.h>", '#include "vexa.h"',
               "static void mask(const char *name, const void *p, size_t n) {",
               "    const unsigned char *b = p; printf(\"bits %s\", name);",
               "    for (size_t i = 0; i < n; ++i) printf(\" %02x\", b[i]);", "    printf(\"\\n\");", "}",
               "int main(void) {"]
    for name, fields in structs.items():
        program.append(f'    printf("size {name} - %u\\n", (unsigned)sizeof({name}));')
        for _, field, bits in fields:
            if bits is None:
                program.append(f'    printf("field {name} {field} %u %u\\n", (unsigned)offsetof({name}, {field}), '
                               f'(unsigned)sizeof((({name} *)0)->{field}));')
            else:  # a bit field: which bits of the record it takes, set to all ones alone
                program.append(f"    {{ {name} r; memset(&r, 0, sizeof r); r.{field} = (1u << {bits}) - 1u; "
                               f'mask("{name} {field}", &r, sizeof r); }}')
    program += ["    return 0;", "}"]
    exe = cc.build("\n".join(program) + "\n", "layout")
    out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout.splitlines()
    for line in out:
        kind, name, field, *values = line.split()
        dtype = records.RECORDS[name]
        if kind == "size":
            assert dtype.itemsize == int(values[0]), f"sizeof({name})"
        elif kind == "field":
            assert field in dtype.fields, f"{name}.{field} has no field in the dtype"
            assert dtype.fields[field][1] == int(values[0]), f"offsetof({name}, {field})"
            assert _field_size(dtype, field) == int(values[1]), f"sizeof({name}.{field})"
        else:
            bits = {n: (first, width) for n, first, width in records.DCB_BITS}
            assert name == "VexaDCB" and field in bits, f"{name}.{field}: a bit field the package does not know"
            first, width = bits[field]
            word = (((1 << width) - 1) << first).to_bytes(4, "little")
            expected = bytearray(dtype.itemsize)
            at = dtype.fields["bitfields"][1]
            expected[at:at + 4] = word
            assert bytes.fromhex("".join(values)) == bytes(expected), f"{name}.{field}: its bits"
    # Both ways: the dtypes hold no field the headers lack (the bit fields' word stands for them).
    for name, fields in structs.items():
        names = {f for _, f, bits in fields if bits is None} | ({"bitfields"} if any(b for *_, b in fields) else set())
        assert set(records.RECORDS[name].names) == names, name
    if any(b for *_, b in structs["VexaDCB"]):
        assert {f for _, f, b in structs["VexaDCB"] if b} == {n for n, *_ in records.DCB_BITS}


def test_dcb_bits_read_the_applied_line_settings(sim):
    """After an open the DCB holds the library's line settings: the bit fields read out of the
    record's word say so (8N1, binary, no handshake)."""
    sim.attach_sensor(1)
    with vexa.Port(1, 19200) as port:
        dcb = port.record["commState"]
        bits = records.dcb_bits(dcb)
        assert bits["fBinary"] == 1
        assert bits["fOutxCtsFlow"] == bits["fOutxDsrFlow"] == bits["fOutX"] == bits["fInX"] == 0
        assert bits["fDtrControl"] == bits["fRtsControl"] == 0
        assert (int(dcb["ByteSize"]), int(dcb["Parity"]), int(dcb["StopBits"])) == (8, 0, 0)
        assert port.baud_rate == 19200 and int(port.record["baudRate"]) == 9600
        assert port.connected and int(port.record["flowControl"]) == 4


@pytest.mark.parametrize("dtype", list(records.RECORDS.values()))
def test_records_are_little_endian(dtype):
    for name in dtype.names:
        sub = dtype.fields[name][0]
        base = sub.base if sub.subdtype is None else sub.subdtype[0]
        assert base.byteorder in "<|=" and (base.byteorder != "=" or np.little_endian or base.itemsize == 1), name


def header_numbers() -> dict[str, int | float]:
    """Name -> value of every ``#define`` of the headers whose value is a number."""
    defined = {}
    for m in re.finditer(r"^#define\s+((?:VEXA|IOCTL)_\w+)\s+(.+?)\s*$", _header_text(), re.M):
        value = m.group(2)
        if re.fullmatch(r"[()\s\d.xXa-fA-F<]+u?[()\s\d.xXa-fA-Fu<]*", value):
            defined[m.group(1)] = eval(re.sub(r"(?<=[0-9a-fA-F])u\b", "", value))  # noqa: S307 - header digits
    return defined


def test_the_card_requests_are_one_set_in_the_header_the_driver_and_the_size_table():
    """The card's request codes as vexa.h gives them, as the card's test driver forms them from
    function and method, and as the table of their sizes (board/card_requests.h, which the
    simulated card and the driver answer by) lists them: one set, one value each."""
    header = {n: v for n, v in header_numbers().items() if n.startswith("IOCTL_")}
    driver_text = (INCLUDE.parent / "tests" / "driver" / "qv7200_test_driver.c").read_text()
    base = re.search(r"^#define CARD_CODE\(function, method\) \((0x[0-9A-Fa-f]+)u \| \(\(function\) << 2\) \| "
                     r"\(method\)\)$", driver_text, re.M)
    assert base, "the driver's CARD_CODE is not read"
    methods = {"METHOD_BUFFERED": 0, "METHOD_IN_DIRECT": 1}
    driver = {name: int(base.group(1), 16) | int(function, 16) << 2 | methods[method]
              for name, function, method in re.findall(r"^#define (IOCTL_\w+) CARD_CODE\((0x[0-9A-Fa-f]+), "
                                                       r"(METHOD_\w+)\)$", driver_text, re.M)}
    sizes = (INCLUDE.parent / "src" / "board" / "card_requests.h").read_text()
    listed = re.findall(r"X\((IOCTL_\w+), \d+, \d+\)", sizes)
    assert len(header) > 20, "the header parser found too few requests"
    assert driver == header
    assert sorted(listed) == sorted(header) and len(set(listed)) == len(listed)


def test_constants_are_the_headers_numbers():
    defined = header_numbers()
    from vexa import constants
    ours = {n: getattr(constants, n) for n in dir(constants) if n.isupper()}
    assert len(defined) > 30, "the header parser found too few constants"
    assert ours == defined


@pytest.mark.parametrize("pointer_bytes, compiler", [(4, "i686-w64-mingw32-gcc"), (8, "x86_64-w64-mingw32-gcc")],
                         ids=["x86", "x64"])
def test_windows_port_record_layouts_are_the_headers(pointer_bytes, compiler):
    """Both Windows layouts of PortRecord and OVERLAPPED as the Windows compiler of that
    architecture lays out vexa.h: every offset, size and the records' sizes, asserted at compile
    time (no Windows program is run)."""
    if shutil.which(compiler) is None:
        pytest.skip(f"{compiler} (MinGW-w64) is not installed")
    record, overlapped = records.port_record_layout(pointer_bytes)
    lines = ['#include "vexa.h"']
    for name, dtype in (("PortRecord", record), ("VexaOverlapped", overlapped)):
        lines.append(f"_Static_assert(sizeof({name}) == {dtype.itemsize}, \"sizeof({name})\");")
        for field in dtype.names:
            sub, offset = dtype.fields[field][:2]
            lines.append(f"_Static_assert(offsetof({name}, {field}) == {offset}, \"{name}.{field}\");")
            lines.append(f"_Static_assert(sizeof((({name} *)0)->{field}) == {sub.itemsize}, \"{name}.{field} size\");")
    p = subprocess.run([compiler, "-std=c11", "-fsyntax-only", "-Werror", "-I", str(INCLUDE), "-x", "c", "-"],
                       input="\n".join(lines) + "\n", text=True, capture_output=True)
    assert p.returncode == 0, p.stderr


def test_the_package_modules_import_one_another_in_one_direction():
    """No module of the package imports one that imports it, directly or through others, also
    under TYPE_CHECKING: every relative import is an arrow of the graph."""
    package = INCLUDE.parent / "python" / "vexa"
    arrows = {}
    for path in package.glob("*.py"):
        text = path.read_text()
        found = set(re.findall(r"^\s*from \.(\w+) import", text, re.M))
        for names in re.findall(r"^\s*from \. import ([\w, ]+)", text, re.M):
            found |= {n.split(" as ")[0].strip() for n in names.split(",")}
        arrows[path.stem] = {m for m in found if (package / f"{m}.py").is_file()} - {path.stem}
    assert len(arrows) > 10 and arrows["card"], "the package's imports are not read"

    def reaches(start: str) -> set[str]:
        seen, work = set(), list(arrows[start])
        while work:
            m = work.pop()
            if m not in seen:
                seen.add(m)
                work.extend(arrows[m])
        return seen

    circles = sorted(f"{a} imports {b}" for a in arrows for b in arrows[a] if a in reaches(b))
    assert not circles, f"imports in a circle: {circles}"
