#!/usr/bin/env python3
"""The layering check against a copy of the tree with one fault planted per case.

Usage: check_layering_test.py CHECKER TABLE MANIFEST ROOT
"""
import importlib.util
import os
import shutil
import sys
import tempfile

# name, file to write (path, text appended or None for a new file), extra table
# rows, the errors expected, one a line, beyond those of the tree as it is
# (which the test "layering" reports).
CASES = [
    ("nothing planted", None, "", ""),
    ("an include up the tree",
     ("core/LXDrvByteOrder.cpp", '#include "core/CScannerManager.h"\n'), "",
     'core/LXDrvByteOrder.cpp: lxbase may not include "core/CScannerManager.h" of lxdrv_entry'),
    ("an include across the tree",
     ("device/CScanner.h", '#include "imagelib/JPGCommon.h"\n'), "",
     'device/CScanner.h: lxscanner may not include "imagelib/JPGCommon.h" of lximagelib'),
    ("a header that no unit holds",
     ("core/CExtPipe.cpp", '#include "core/Nowhere.h"\n'), "",
     'core/CExtPipe.cpp: includes "core/Nowhere.h", which belongs to no unit'),
    ("a file that belongs to no unit",
     ("scan/Stray.h", None), "",
     "scan/Stray.h: belongs to no unit (add it to the library it is part of)"),
    ("a header the table allows but the unit does not link",
     ("core/CDeviceDescription.cpp", '#include "core/dbg.h"\n'), "lxdevdesc lxlog\n",
     'core/CDeviceDescription.cpp: includes "core/dbg.h" of lxlog, which lxdevdesc does not link'),
    # lxdevfile reaches lxbase through lxlog, but its row does not name it.
    ("a header that an allowance names",
     ("core/mJSONParser.cpp", '#include "core/LXDrvByteOrder.h"\n'), "allow lxdevfile core/LXDrvByteOrder.h\n", ""),
    ("the header beside the one an allowance names",
     ("core/mJSONParser.cpp", '#include "core/LXDrvByteOrder.h"\n'), "allow lxdevfile core/LXDrvThreadType.h\n",
     'core/mJSONParser.cpp: lxdevfile may not include "core/LXDrvByteOrder.h" of lxbase\n'
     "allow lxdevfile core/LXDrvThreadType.h: no include needs it any more"),
    ("an allowance of a header the unit does not link",
     ("device/IoObject.cpp", '#include "core/LXExportFrame.h"\n'), "allow lxtransport core/LXExportFrame.h\n",
     'device/IoObject.cpp: includes "core/LXExportFrame.h" of lxdrv_entry, which lxtransport does not link'),
]


def load(path):
    spec = importlib.util.spec_from_file_location("check_layering", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def copy_tree(root, folders, into):
    for folder in folders:
        if os.path.isdir(os.path.join(root, folder)):
            shutil.copytree(os.path.join(root, folder), os.path.join(into, folder))


def table_with(table, rows, into):
    """The table with a unit's row replaced by, or an allowance added from, rows."""
    lines = open(table).read().splitlines(keepends=True)
    for row in rows.splitlines(keepends=True):
        unit = row.split()[0]
        if unit != "allow":
            lines = [line for line in lines if not line.split() or line.split()[0] != unit]
        lines.append(row)
    path = os.path.join(into, "Layering.txt")
    with open(path, "w") as f:
        f.writelines(lines)
    return path


def main(argv):
    if len(argv) != 5:
        raise SystemExit(__doc__)
    checker, table, manifest, root = argv[1:]
    layering = load(checker)
    baseline = layering.check(table, manifest, root)
    failures = 0
    for name, plant, rows, expected in CASES:
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            os.mkdir(tree)
            copy_tree(root, layering.UNIT_FOLDERS, tree)
            if plant:
                path, text = plant
                with open(os.path.join(tree, path), "a") as f:
                    f.write(text or "#pragma once\n")
            errors = layering.check(table_with(table, rows, work), manifest, tree)
            want = sorted(baseline + expected.splitlines())
            if sorted(errors) != want:
                failures += 1
                print(f"FAIL {name}: expected {want}, got {errors}")
            else:
                print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
