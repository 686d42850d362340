#!/usr/bin/env python3
"""Checks the shape of the source tree; run by ctest (label layering).

  check_layers.py includes ROOT       every #include of src/ follows the layer table below
  check_layers.py cycles ROOT         no cycle between src/ folders (includes) nor between targets (CMake files)
  check_layers.py links ROOT          a target including another target's header links that target
  check_layers.py command-names ROOT  the C++ rows, the command table test and the front end's invoke calls
                                      name the same commands

A new subsystem gets its line in LAYERS; a new file of src/vault that belongs with the document, the
file format or the merge gets its stem in VAULT_CORE (any other vault file sits in the vault layer).
"""
import os
import re
import sys
from collections import defaultdict

# Lower ranks come first; a file may include its own layer's folder and any lower layer. Folders of
# the same rank do not see each other.
LAYERS = {
    "common": 0,
    "platform": 1,
    "vault_core": 2,  # src/vault: the document, the file format and the merge
    "commands": 3,
    "vault": 4,
    "ssh": 5,
    "sftp": 6,
    "rdp": 6,
    "sync": 6,
    "agent": 7,
    "netbox": 7,
    "app": 8,
}
# The shell sees common and the dispatch header only; only the composition root sees the shell.
SHELL_ALLOWED = ("common/", "commands/dispatch.hpp", "shell/")
SEES_SHELL = ("app",)

VAULT_CORE = ("json_pull", "records", "vault_json", "kdf", "vault_file", "merge")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXT = (".hpp", ".cpp", ".h", ".cc")


def layer_of(rel):
    """rel: a path under src/, such as "vault/merge.cpp". None for a folder the table lacks."""
    parts = rel.split("/")
    if len(parts) < 2:
        return None
    folder = parts[0]
    if folder == "vault":
        stem = os.path.splitext(parts[-1])[0]
        if any(stem == c or stem.startswith(c + "_") for c in VAULT_CORE):
            return "vault_core"
        return "vault"
    if folder == "shell":
        return "shell"
    return folder if folder in LAYERS else None


def source_files(root):
    src = os.path.join(root, "src")
    for dirpath, _, names in os.walk(src):
        for n in sorted(names):
            if n.endswith(SOURCE_EXT):
                full = os.path.join(dirpath, n)
                yield os.path.relpath(full, src).replace(os.sep, "/"), full


def includes_of(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1)


def check_includes(root):
    faults = []
    count = 0
    for rel, full in source_files(root):
        count += 1
        own = layer_of(rel)
        if own is None:
            faults.append(f"src/{rel}: folder {rel.split('/')[0]!r} is not in the layer table of {__file__}")
            continue
        for line, inc in includes_of(full):
            if "/" not in inc:
                continue  # a header beside the file
            target = layer_of(inc)
            where = f"src/{rel}:{line} includes \"{inc}\""
            if target is None:
                faults.append(f"{where}: folder {inc.split('/')[0]!r} is not in the layer table")
            elif own == "shell":
                if not inc.startswith(SHELL_ALLOWED):
                    faults.append(f"{where}: the shell sees common and commands/dispatch.hpp only")
            elif target == "shell":
                if own not in SEES_SHELL:
                    faults.append(f"{where}: only the composition root (app) sees the shell")
            elif target == own:
                continue
            elif LAYERS[target] >= LAYERS[own]:
                faults.append(f"{where}: layer {own} may not include layer {target}")
    if not faults:
        print(f"{count} files of src/ follow the layer table")
    return faults


def find_cycle(graph):
    """One cycle of the directed graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, ())):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def cmake_files(root):
    for top in ("src", "tests", "bench", "fuzz", "cmake"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for n in sorted(names):
                if n == "CMakeLists.txt" or n.endswith(".cmake"):
                    yield os.path.join(dirpath, n)
    yield os.path.join(root, "CMakeLists.txt")


def cmake_calls(text, name):
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b" + name + r"\s*\(([^)]*)\)", text, re.I):
        yield m.group(1).split()


def link_graph(root):
    targets = set()
    edges = defaultdict(set)
    texts = []
    for path in cmake_files(root):
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    for text in texts:
        for kind in ("add_library", "add_executable"):
            for args in cmake_calls(text, kind):
                if args:
                    targets.add(args[0])
        for args in cmake_calls(text, "hz_test"):
            if args:
                targets.add(args[0])
    for text in texts:
        for args in cmake_calls(text, "target_link_libraries"):
            if args:
                edges[args[0]].update(a for a in args[1:] if a in targets)
        for args in cmake_calls(text, "hz_test"):
            if "LIBS" in args:
                libs = args[args.index("LIBS") + 1:]
                edges[args[0]].update(a for a in libs if a in targets)
    return targets, edges


def check_cycles(root):
    faults = []
    folders = defaultdict(set)
    for rel, full in source_files(root):
        own = rel.split("/")[0]
        folders[own]
        for _, inc in includes_of(full):
            if "/" in inc and inc.split("/")[0] != own:
                folders[own].add(inc.split("/")[0])
    cycle = find_cycle(folders)
    if cycle:
        faults.append("folder cycle through includes: " + " -> ".join(cycle))
    targets, edges = link_graph(root)
    cycle = find_cycle(edges)
    if cycle:
        faults.append("link cycle between targets: " + " -> ".join(cycle))
    if not faults:
        print(f"{len(folders)} folders, {len(targets)} targets, no cycle")
    return faults

def source_targets(root):
    """Every target defined under src/: name -> (folder, set of source paths relative to src/)."""
    out = {}
    for path in cmake_files(root):
        rel_dir = os.path.relpath(os.path.dirname(path), os.path.join(root, "src"))
        if rel_dir.startswith(".."):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for kind in ("add_library", "add_executable"):
            for args in cmake_calls(text, kind):
                if not args:
                    continue
                sources = set()
                for a in args[1:]:
                    a = a.replace("${CMAKE_CURRENT_LIST_DIR}/", "").replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
                    if a.endswith((".cpp", ".cc")):
                        sources.add(os.path.normpath(os.path.join(rel_dir, a)).replace(os.sep, "/"))
                out[args[0]] = (rel_dir.split(os.sep)[0], sources)
    return out


def check_links(root):
    """A target that includes another folder's header links the target that builds that header's
    source (or, for a header without a source, some target of its folder)."""
    faults = []
    targets = source_targets(root)
    _, edges = link_graph(root)
    owner = {}
    for name, (_, sources) in targets.items():
        for s in sources:
            owner[os.path.splitext(s)[0] + ".hpp"] = name
    by_folder = defaultdict(set)
    for name, (folder, _) in targets.items():
        by_folder[folder].add(name)

    def closure(t):
        seen, todo = set(), [t]
        while todo:
            n = todo.pop()
            if n in seen:
                continue
            seen.add(n)
            todo.extend(edges.get(n, ()))
        return seen

    src = os.path.join(root, "src")
    for name, (folder, sources) in sorted(targets.items()):
        reach = closure(name)
        files = set(sources)
        files |= {os.path.splitext(s)[0] + ".hpp" for s in sources}
        for rel in sorted(files):
            full = os.path.join(src, rel)
            if not os.path.exists(full):
                continue
            for line, inc in includes_of(full):
                if "/" not in inc or not os.path.exists(os.path.join(src, inc)):
                    continue
                needed = owner.get(inc)
                if needed == name:
                    continue
                if needed:
                    if needed not in reach:
                        faults.append(f"src/{rel}:{line} includes \"{inc}\" but {name} does not link {needed}")
                else:
                    g = inc.split("/")[0]
                    if g != folder and not (by_folder[g] & reach):
                        faults.append(f"src/{rel}:{line} includes \"{inc}\" but {name} links no target of src/{g}")
    if not faults:
        print(f"{len(targets)} targets of src/ link what their includes need")
    return faults


ROW = re.compile(r'\b(?:main_row|task_row)\(\s*"([a-z_]+)"')
TABLE_ENTRY = re.compile(r'\{"([a-z_]+)",\s*[MTB]\}')
INVOKE = re.compile(r'\binvoke(?:Command)?\s*(?:<[^>()]*>)?\(\s*["\']([a-z_]+)["\']')


def check_command_names(root):
    faults = []
    with open(os.path.join(root, "tests/app/command_table_test.cpp"), encoding="utf-8") as f:
        listed = TABLE_ENTRY.findall(f.read())
    if len(listed) != 65 or len(set(listed)) != 65:
        faults.append(f"the command table test lists {len(listed)} names ({len(set(listed))} distinct), not 65")
    rows = []
    for rel, full in source_files(root):
        if rel.endswith(".cpp"):
            with open(full, encoding="utf-8") as f:
                rows += [(rel, n) for n in ROW.findall(f.read())]
    for rel, n in rows:
        if n not in listed:
            faults.append(f"src/{rel}: row {n!r} is not in the command table test")
    invoked = defaultdict(list)
    front = os.path.join(root, "frontend", "src")
    for dirpath, _, names in os.walk(front):
        if "node_modules" in dirpath:
            continue
        for n in sorted(names):
            if not n.endswith((".ts", ".tsx")) or re.search(r"\.test\.tsx?$", n):
                continue
            full = os.path.join(dirpath, n)
            with open(full, encoding="utf-8") as f:
                for name in INVOKE.findall(f.read()):
                    invoked[name].append(os.path.relpath(full, root))
    for name, files in sorted(invoked.items()):
        if name not in listed:
            faults.append(f"{files[0]}: invoke({name!r}) is not in the command table test")
    for name in listed:
        if name not in invoked:
            faults.append(f"{name!r} is in the command table test but no front-end file invokes it")
    if not faults:
        print(f"{len(listed)} commands: {len(rows)} live rows, {len(invoked)} invoked by the front end")
    return faults


def main(argv):
    if len(argv) != 3 or argv[1] not in ("includes", "cycles", "links", "command-names"):
        print(__doc__)
        return 2
    check = {"includes": check_includes, "cycles": check_cycles, "links": check_links,
             "command-names": check_command_names}[argv[1]]
    faults = check(argv[2])
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
