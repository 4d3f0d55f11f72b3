#!/usr/bin/env python3
"""The folders of src/ are layers, each including only itself and the ones below.

    layers_test.py SRC_DIR LAYER...     (the layers from the bottom up)
    layers_test.py --planted            (the check finds faults planted in a small tree)

Every file of src/LAYER/ may include (by name, `#include "name.hpp"`) the files
of its own folder and of the folders listed before it; a module (the files
of one name, x.hpp and x.cpp) never reaches itself through the includes of
other modules, nor does an object library of the build (its sources, listed
in add_library(NAME OBJECT ...) of the folder's CMakeLists.txt, and their
headers) through those of other libraries. Prints every upward include and
every cycle, and exits 1 when there is one. Every folder of src/ must be a
layer, and no two files of src/ may share a name (headers are found by name
alone).
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"/]+)"')
LIBRARY = re.compile(r"add_library\((\w+)\s+OBJECT\s+([^)]*)\)")
SOURCES = (".hpp", ".cpp", ".inc")


def module_of(name):
    return os.path.splitext(name)[0]


def read_tree(src):
    """The folder of every file by name, the includes of every file and the
    object library of every module built into one."""
    folder_of, includes, library_of, faults = {}, {}, {}, []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        lists = os.path.join(path, "CMakeLists.txt")
        if os.path.exists(lists):
            with open(lists, encoding="utf-8") as text:
                for library in LIBRARY.finditer(text.read()):
                    for source in library.group(2).split():
                        library_of[module_of(source)] = library.group(1)
        for name in sorted(os.listdir(path)):
            if not name.endswith(SOURCES):
                continue
            if name in folder_of:
                faults.append(f"{folder}/{name} has the name of {folder_of[name]}/{name}")
            folder_of[name] = folder
            with open(os.path.join(path, name), encoding="utf-8") as text:
                includes[(folder, name)] = [m.group(1) for m in map(INCLUDE.match, text) if m]
    return folder_of, includes, library_of, faults


def cycles(edges):
    """The strongly connected components of more than one module (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def cycle_faults(kind, edges, why):
    found = []
    for component in cycles(edges):
        inside = set(component)
        links = [why[(a, b)] for a in component for b in sorted(edges[a]) if b in inside]
        found.append(f"{kind} cycle: " + ", ".join(component) + " (" + "; ".join(links) + ")")
    return found


def faults_of(src, layers):
    folder_of, includes, library_of, faults = read_tree(src)
    rank = {layer: r for r, layer in enumerate(layers)}
    for folder in sorted(set(folder_of.values()) - set(rank)):
        faults.append(f"src/{folder} is not one of the layers {' -> '.join(layers)}")
    # A header without a source of its name is a module of its own.
    library = lambda name: library_of.get(module_of(name), module_of(name))
    graphs = {"module": (module_of, {}, {}), "library": (library, {}, {})}
    for (folder, name), included in sorted(includes.items()):
        for target in included:
            if target not in folder_of:
                continue  # a generated header or one of the system
            to = folder_of[target]
            if folder in rank and to in rank and rank[to] > rank[folder]:
                faults.append(f"upward include: {folder}/{name} includes {to}/{target}"
                              f" ({folder} is below {to})")
            for node, edges, why in graphs.values():
                a, b = node(name), node(target)
                if a != b:
                    edges.setdefault(a, set()).add(b)
                    why.setdefault((a, b), f"{folder}/{name} includes {target}")
    for kind, (_, edges, why) in graphs.items():
        faults += cycle_faults(kind, edges, why)
    return faults


def planted():
    """The check finds an upward include, a module cycle and a stray folder."""
    cases = {
        "upward include": {"core/a.hpp": '#include "b.hpp"\n', "model/b.hpp": ""},
        "module cycle": {"core/a.hpp": '#include "b.hpp"\n', "core/b.hpp": "",
                         "core/b.cpp": '#include "a.hpp"\n'},
        "library cycle": {"core/CMakeLists.txt": "add_library(one OBJECT a.cpp c.cpp)\n"
                                                 "add_library(two OBJECT b.cpp)\n",
                          "core/a.cpp": '#include "b.hpp"\n', "core/b.hpp": "",
                          "core/b.cpp": '#include "c.hpp"\n', "core/c.hpp": ""},
        "is not one of the layers": {"extra/a.hpp": ""},
        "has the name of": {"core/a.hpp": "", "model/a.hpp": ""},
    }
    failed = 0
    for expected, files in cases.items():
        with tempfile.TemporaryDirectory() as src:
            for path, text in files.items():
                os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(src, path), "w", encoding="utf-8") as out:
                    out.write(text)
            found = faults_of(src, ["core", "model"])
            if not any(expected in fault for fault in found):
                print(f"the planted fault ({expected}) was not found: {found}")
                failed = 1
    with tempfile.TemporaryDirectory() as src:
        os.makedirs(os.path.join(src, "model"))
        with open(os.path.join(src, "model", "b.cpp"), "w", encoding="utf-8") as out:
            out.write('#include "b.hpp"\n#include "vector"\n')
        open(os.path.join(src, "model", "b.hpp"), "w", encoding="utf-8").close()
        if faults_of(src, ["core", "model"]):
            print("a tree without faults was refused")
            failed = 1
    return failed


def main(argv):
    if argv == ["--planted"]:
        return planted()
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    faults = faults_of(argv[0], argv[1:])
    for fault in faults:
        print(fault)
    if not faults:
        print(f"the includes of {argv[0]} go down the layers {' -> '.join(argv[1:])}, without a module cycle")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
