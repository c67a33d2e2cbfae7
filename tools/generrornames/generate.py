#!/usr/bin/env python3
"""Generates the table of Windows error names of jex/ui.

Reads the error constants of the platform headers that Debian's
mingw-w64-common package ships (/usr/share/mingw-w64/include by default):
every `#define NAME value` of the listed headers whose name belongs to one
of the error families below and whose value is an integer expression of
literals, earlier constants and the headers' MAKE_*HRESULT and
_HRESULT_TYPEDEF_ forms. Win32 error numbers (below 0x10000, Win32
families) are also entered in their HRESULT_FROM_WIN32 form 0x8007xxxx,
unless an HRESULT constant has that value. Constants of different headers
that share a value are joined with " & "; within one header the first
definition of a value wins.

A constant defined as another constant's name is an alias and adds no
name. overrides.txt beside this script names the codes the scan cannot tell.

Output: jex/ui/jexdirectxerror_gen.cpp, a table sorted by code.

Usage: generate.py --out DIR [--include DIR] [--check]
The file goes under --out DIR at its source-tree path (the build passes
<build>/generated). With --check nothing is written: the output is compared
with the file there and the exit status is 1 when it differs.
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from jexgen import cpp, output, shape  # noqa: E402

OUT = ROOT / "jex/ui/jexdirectxerror_gen.cpp"
OVERRIDES = pathlib.Path(__file__).resolve().parent / "overrides.txt"
HEADERS = ["winerror.h", "ddraw.h", "d3d9.h", "dsound.h", "dinput.h", "dxgi.h", "d3d10.h",
           "d3d11.h", "d2derr.h", "dwrite.h", "wincodec.h"]
WIN32_FAMILIES = ("ERROR_", "DNS_", "RPC_S_", "WSA", "RPC_X_", "FRS_", "EPT_S_", "OR_")
WIN32_NAMES = {"WAIT_TIMEOUT", "SCHED_E_SERVICE_NOT_LOCALSYSTEM"}
FAMILIES = WIN32_FAMILIES + (
    "E_", "S_", "CO_E_", "CO_S_", "RPC_E_", "STG_E_", "STG_S_", "OLE_E_", "OLE_S_", "DISP_E_",
    "TYPE_E_", "MK_E_", "MK_S_", "CLASS_E_", "CLASSFACTORY_", "CLIENTSITE_", "CLIPBRD_",
    "CONVERT10_", "DATA_", "DRAGDROP_", "INPLACE_", "MARSHAL_", "MEM_E_", "OLEOBJ_",
    "PERSIST_E_", "REGDB_", "VIEW_", "CACHE_", "CAT_E_", "CONTEXT_", "CS_E_", "DV_E_",
    "EVENT_S_", "COMADMIN_E_", "COMQC_E_", "MSDTC_E_", "SCHED_E_", "SCHED_S_", "SEC_E_",
    "SEC_I_", "CRYPT_E_", "NTE_", "CERT_E_", "CERTSRV_E_", "TRUST_E_", "DIGSIG_E_",
    "MSSIPOTF_E_", "OSS_", "XENROLL_E_", "SCARD_E_", "SCARD_W_", "SCARD_P_", "SPAPI_E_",
    "DDERR_", "D3DERR_", "D3DOK_NOAUTOGEN", "DSERR_", "DS_NO_VIRTUALIZATION", "DIERR_",
    "DXGI_ERROR_", "DXGI_STATUS_", "D3D10_ERROR_", "D3D11_ERROR_", "D2DERR_", "DWRITE_E_",
    "WINCODEC_ERR_", "DXUTERR_", "XAUDIO2_E_", "XAPO_E_") + tuple(WIN32_NAMES)
# Names that are not error codes although their family prefix matches.
NOT_CODES = re.compile(r"^(E_NOTIMPL_|S_NOT_RESIDENT_)$|_(BASE|FIRST|LAST|MASK)$")

DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)\s+(.+?)\s*(?://.*|/\*.*)?$")


def make_hresult(severity, facility, code):
    return (severity << 31) | (facility << 16) | code


def evaluate(expr, known):
    text = expr
    text = re.sub(r"\((?:HRESULT|LONG|DWORD|ULONG|long)\)", "", text)
    text = re.sub(r"\b(\d+|0[xX][0-9A-Fa-f]+)[uUlL]+\b", r"\1", text)
    if re.search(r"[^\w\s()+\-*|&<>~,]", text):
        return None
    names = {"__MSABI_LONG": lambda x: x, "_HRESULT_TYPEDEF_": lambda x: x,
             "_NDIS_ERROR_TYPEDEF_": lambda x: x, "MAKE_HRESULT": make_hresult,
             "MAKE_SCODE": make_hresult}
    names.update(known)
    try:
        value = eval(text, {"__builtins__": {}}, names)  # noqa: S307 (header literals only)
    except Exception:
        return None
    return value & 0xFFFFFFFF if isinstance(value, int) else None


def read(include):
    """{name: (value, header)} in definition order, and the macros seen."""
    known, constants = {}, {}
    macros = {}
    for header in HEADERS:
        for line in (include / header).read_text(encoding="latin-1").splitlines():
            m = re.match(r"^\s*#\s*define\s+(MAKE_\w+HRESULT)\s*\(\s*(\w+)\s*\)\s+(.+)$", line)
            if m:
                body = m.group(3)
                param = m.group(2)
                macros[m.group(1)] = (param, body)
                continue
            m = DEFINE.match(line)
            if not m:
                continue
            name, expr = m.groups()
            for macro, (param, body) in macros.items():
                expr = re.sub(macro + r"\s*\(([^()]*)\)",
                              lambda mm: "(" + re.sub(r"\b%s\b" % param, "(" + mm.group(1) + ")",
                                                      body) + ")", expr)
            value = evaluate(expr, known)
            if value is None:
                continue
            known.setdefault(name, value)
            if re.fullmatch(r"\(?\s*[A-Za-z_]\w*\s*\)?", expr) and expr.strip("() ") in known:
                continue  # an alias of a constant already named
            if name.startswith(FAMILIES) and not NOT_CODES.search(name) and name not in constants:
                constants[name] = (value, header)
    return constants


def table(constants):
    by_value = {}
    for name, (value, header) in constants.items():
        per_header = by_value.setdefault(value, {})
        per_header.setdefault(header, name)
    hresult_values = set(by_value)
    names = {}
    for value, per_header in by_value.items():
        names[value] = " & ".join(per_header.values())
    for name, (value, header) in constants.items():
        win32 = name.startswith(WIN32_FAMILIES) or name in WIN32_NAMES
        if win32 and 1 < value < 0x10000:
            wrapped = 0x80070000 | value
            if wrapped not in hresult_values and wrapped not in names:
                names[wrapped] = by_value[value][header]
    names.pop(0x80070000, None)
    for line in OVERRIDES.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code, name = line.split()
        if name == "-":
            names.pop(int(code, 16), None)
        else:
            names[int(code, 16)] = name
    return sorted(names.items())


def generate(include):
    rows = table(read(include))
    lines = [cpp.banner("tools/generrornames/generate.py",
                        "the error constants of mingw-w64-common's headers"),
             '#include "jex/ui/jexdirectxerror.h"\n',
             "// Sorted by code, as many to a line as fit.",
             "const JexDirectXErrorName kJexDirectXErrorNames[] = {"]
    row = "   "
    for value, name in rows:
        entry = f' {{0x{value:08X}u, "{name}"}},'
        if len(row) + len(entry) > shape.LINE_CAP:
            lines.append(row)
            row = "   "
        row += entry
    lines.append(row)
    lines.append("};")
    lines.append("const JexSizeT kJexDirectXErrorNameCount = "
                 "sizeof kJexDirectXErrorNames / sizeof kJexDirectXErrorNames[0];")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--include", default="/usr/share/mingw-w64/include", type=pathlib.Path)
    parser.add_argument("--check", action="store_true")
    output.add_out(parser)
    args = parser.parse_args()
    return output.finish(shape.shape({OUT: generate(args.include)}, ROOT), args.check, ROOT, args.out)


if __name__ == "__main__":
    sys.exit(main())
