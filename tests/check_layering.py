#!/usr/bin/env python3
"""Checks that the includes of every unit point where the layering table allows.

Usage: check_layering.py TABLE MANIFEST ROOT

TABLE: one row per unit ("unit  may-include..."), and "allow unit header"
rows for single headers a unit may still reach. MANIFEST (written by the
build): "source unit path" rows, the path from the top of the tree, and
"link unit unit" rows. ROOT: the top of the
tree, where the includes ("core/dbg.h") are found and where every file of the
unit folders must belong to a unit.
"""
import os
import re
import sys

UNIT_FOLDERS = ("core", "device", "scan", "imagelib", "classic", "single")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_table(path):
    may, allow = {}, set()
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "allow":
                if len(words) != 3:
                    raise SystemExit(f"{path}:{number}: an allowance is 'allow unit header'")
                allow.add((words[1], words[2]))
            else:
                may[words[0]] = set(words[1:])
    for unit, others in may.items():
        for other in others - set(may):
            raise SystemExit(f"{path}: row {unit} names '{other}', which has no row")
    return may, allow


def read_manifest(path):
    unit_of, links = {}, {}
    with open(path) as f:
        for line in f:
            kind, unit, what = line.split()
            if kind == "source":
                unit_of[os.path.normpath(what)] = unit
            else:
                links.setdefault(unit, set()).add(what)
    return unit_of, links


def reaches(links, unit, other):
    seen, todo = set(), [unit]
    while todo:
        u = todo.pop()
        if u == other:
            return True
        if u not in seen:
            seen.add(u)
            todo.extend(links.get(u, ()))
    return False


def unit_of_header(unit_of, root, rel, header):
    """The unit of an included header, found from the top of the tree or beside
    the file; a build setting in a template ("models/@CLASS@.h") stands for any
    name, and all the files it can name must be of one unit."""
    if "@" in header:
        pattern = re.compile(re.sub(r"@[A-Za-z0-9_]+@", "[^/]+", re.escape(header)) + "$")
        units = {u for path, u in unit_of.items() if pattern.match(path)}
        return units.pop() if len(units) == 1 else None
    here = os.path.normpath(os.path.join(os.path.dirname(rel), header))
    target = header if os.path.exists(os.path.join(root, header)) else here
    return unit_of.get(os.path.normpath(target))


def check(table, manifest, root):
    root = os.path.abspath(root)
    may, allow = read_table(table)
    unit_of, links = read_manifest(manifest)
    errors, used = [], set()

    files = []
    for folder in UNIT_FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(dirpath, name), root))
    for rel in sorted(files):
        unit = unit_of.get(rel)
        if unit is None:
            errors.append(f"{rel}: belongs to no unit (add it to the library it is part of)")
            continue
        if unit not in may:
            errors.append(f"{rel}: its unit {unit} has no row in the layering table")
            continue
        with open(os.path.join(root, rel), errors="replace") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            other = unit_of_header(unit_of, root, rel, header)
            if other is None:
                errors.append(f'{rel}: includes "{header}", which belongs to no unit')
            elif other == unit:
                continue
            elif other not in may[unit] and (unit, header) not in allow:
                errors.append(f'{rel}: {unit} may not include "{header}" of {other}')
            else:
                if other not in may[unit]:
                    used.add((unit, header))
                if not reaches(links, unit, other):
                    errors.append(f'{rel}: includes "{header}" of {other}, which {unit} does not link')
    for unit, header in sorted(allow - used):
        errors.append(f"allow {unit} {header}: no include needs it any more")
    return errors


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    errors = check(argv[1], argv[2], argv[3])
    for error in errors:
        print(error)
    if errors:
        return 1
    print("layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
