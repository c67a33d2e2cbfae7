"""Generates the connector's exports from one table.

Input: tools/genexports/connector.txt (format: README.md beside
this file). Output:
- include/zelkaapi_connector_gen.h: the declarations of every export;
- jex/zelkaclient/exports/zelkaconnectorexports_gen.h and
  jex/zelkaclient/exports/zelkaconnectorexports_gen.cpp: the plain functions that
  only forward to the endpoint (the log line, the state guard, the
  refusal value, the call), declared and defined in the exports row that
  defines them, and every export's forwarder (the handle check and the
  call of the plain function);
- tests/zelkaclient/exports_connector_gen.txt: every exported name, sorted.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

from jexgen import cpp, exports, shape

TABLE = "tools/genexports/connector.txt"
HEADER = "include/zelkaapi_connector_gen.h"
SOURCE = "jex/zelkaclient/exports/zelkaconnectorexports_gen.cpp"
INTERNAL = "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
EXPORT_LIST = "tests/zelkaclient/exports_connector_gen.txt"
GENERATOR = "tools/genexports/generate.py"

# guard option -> the predicate and whether it must hold (True) or must not.
GUARDS = {
    "none": None,
    "ready": ("ZelkaConnectorInReadyState", True),
    "connected": ("ZelkaConnectorInConnectedState", True),
    "live": ("ZelkaConnectorInDeadOrDisablingState", False),
    "steady": ("ZelkaConnectorInDeadOrDisconnectingState", False),
}
DEFAULT_REFUSAL = {"bool": "false", "int32_t": "0", "double": "0.0", "uint32_t": "0", "uint64_t": "0",
                   "const char*": '""', "void": None, "JexSharedVoidPtr*": "nullptr",
                   "void*": "nullptr"}
IDENT = re.compile(r"([A-Za-z_]\w*)\s*$")


class Export:
    def __init__(self, record):
        self.kind = record.kind
        if self.kind not in ("forward", "endpoint", "refused", "manual", "global"):
            raise record.error(f"unknown kind {self.kind}")
        self.name = record.arg(0, "a name")
        self.full = "ZelkaConnector" + self.name + "Native"
        self.returns = record.option("returns", "bool")
        if self.returns not in DEFAULT_REFUSAL:
            raise record.error(f"unknown return type {self.returns}")
        text = record.option("params", "")
        self.params = [p.strip() for p in text.split(",") if p.strip()]
        self.args = []
        for p in self.params:
            # The name ends the parameter, also after a macro type such as
            # ZELKA_VECTOR(T)*.
            m = IDENT.search(p) or IDENT.search(p.split("(")[0] if "(*" not in p else p)
            if m is None:
                raise record.error(f"parameter without a name: {p}")
            self.args.append(m.group(1))
        plain = self.kind in ("endpoint", "refused")
        self.guard = record.option("guard", "live" if plain else "none")
        if not plain and self.guard != "none":
            raise record.error("only endpoint rows are guarded here")
        if self.guard not in GUARDS:
            raise record.error(f"unknown guard {self.guard}")
        self.refusal = record.option("refuse", DEFAULT_REFUSAL[self.returns])
        self.log = record.option("log")
        self.logargs = [a.strip() for a in record.option("logargs", "").split(";") if a.strip()]
        self.result = record.option("result")  # what the plain function returns after the call
        self.target = record.option("target", ("ZelkaEndpoint" if self.kind == "endpoint"
                                               else "ZelkaConnector") + self.name)
        self.reason = record.option("reason")
        if (self.kind == "refused") != (self.reason is not None):
            raise record.error("a reason belongs to refused rows, and each needs one")
        self.doc = record.option("doc")
        if self.kind == "refused":  # the application reads why in the header
            self.doc = " ".join(filter(None, [self.doc, f"Refused for now: {self.reason}."]))
        self.doc = exports.wrap_doc(self.doc, shape.LINE_CAP)
        self.handle = self.kind in ("forward", "endpoint", "refused") or record.option("handle", "no") == "yes"
        self.plain = "ZelkaConnector" + self.name

    def declaration_params(self, head):
        return exports.fit_params(
            head, (["JexSharedVoidPtr* connector"] if self.handle else []) + self.params)


def gen_header(items):
    return exports.header(GENERATOR, TABLE, HEADER, [
        "The connector's exports; included by zelkaapi_connector.h. A null or",
        "destructed handle, and a call the connector's state refuses, return the",
        "refusal value (false, 0 or \"\") with a logged reason."], items)


def plain_params(e):
    return cpp.join_params(["ZelkaConnector* c"] + e.params)


def gen_plain(e):
    """The plain function of an endpoint row (log, guard, forward) or of a
    refused row (log, guard, the refusal with its reason)."""
    refuse = "return;" if e.returns == "void" else f"return {e.refusal};"
    lines = [f"{e.returns} {e.plain}({plain_params(e)}) {{"]
    if e.log:
        args = cpp.join_params([f'"{e.plain}"'] + e.logargs)
        lines.append(f'  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "{e.log}", {args});')
    guard = GUARDS[e.guard]
    if guard is not None:
        predicate, expected = guard
        test = f'{"!" if expected else ""}{predicate}(c, "{e.plain}")'
        lines.append(f"  if ({test}) {refuse}")
    if e.kind == "refused":
        lines += [f"  (void){a};" for a in e.args]
        lines.append(f'  JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s refused: %s", '
                     f'"{e.plain}",\n                  "{e.reason}");')
        lines += [f"  {refuse}" if e.returns != "void" else "  return;", "}"]
        return "\n".join(lines)
    call = exports.wrap_call(e.target, ["ZelkaConnectorEndpoint_(c)"] + e.args)
    if e.returns == "void" or e.result is not None:
        lines.append(f"  {call};")
        if e.result is not None:
            lines.append(f"  return {e.result};")
    else:
        lines.append(f"  return {call};")
    lines.append("}")
    return "\n".join(lines)


def gen_forwarder(e):
    """The export: the handle check, the connector behind the handle, the
    call of the plain function (a null text answered as "")."""
    head = f"ZELKA_EXPORT {e.returns} {e.full}("
    params = exports.fit_params(
        head, (["JexSharedVoidPtr* connector"] if e.handle else []) + e.params, exports.WIDTH)
    refusal = exports.template_refusal(e.returns, e.refusal)
    result = ", zelkaapi::TextResult" if e.returns == "const char*" else ""
    target = f"zelkaapi::ForwardObject<{e.returns}, {refusal}, ZelkaConnectorGet, {e.plain}{result}>"
    call = exports.template_call(("" if e.returns == "void" else "return ") + target,
                                 ["__func__", "connector"] + e.args)
    return f"{head}{params}) {{\n{call}\n}}"


def gen_internal(items):
    g = cpp.guard(INTERNAL)
    out = [cpp.banner(GENERATOR, TABLE).rstrip("\n"),
           "// The connector's operations that only forward to the endpoint, defined",
           "// beside the exports that call them (zelkaconnectorexports_gen.cpp).",
           f"#ifndef {g}", f"#define {g}", "",
           '#include "jex/zelkaclient/connector/zelkaconnector.h"', ""]
    for e in items:
        if e.kind in ("endpoint", "refused"):
            out.append(f"{e.returns} {e.plain}({plain_params(e)});")
    out += ["", "#endif", ""]
    return "\n".join(out)


def gen_source(items, includes):
    out = [cpp.banner(GENERATOR, TABLE).rstrip("\n"),
           f'#include "{INTERNAL}"',
           '#include "jex/zelkaclient/connector/zelkaconnector.h"',
           '#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"',
           '#include "jex/zelkaclient/exports/zelkaexportcall.h"']
    out += [f'#include "{i}"' for i in includes] + [""]
    for e in items:
        if e.kind in ("endpoint", "refused"):
            out += [gen_plain(e), ""]
    out += ['extern "C" {', ""]
    for e in items:
        if e.kind in ("forward", "endpoint", "refused"):
            out += [gen_forwarder(e), ""]
    out += ['}  // extern "C"', ""]
    return "\n".join(out)


def files():
    """The connector's generated files ({path: text}), or None after
    printing why the table is refused."""
    read = exports.read(ROOT / TABLE, TABLE, Export)
    if read is None:
        return None
    includes, items = read
    names = [e.full for e in items]
    return {
        ROOT / HEADER: gen_header(items),
        ROOT / SOURCE: gen_source(items, includes),
        ROOT / INTERNAL: gen_internal(items),
        ROOT / EXPORT_LIST: "\n".join(sorted(names)) + "\n",
    }
