"""The layout of the package: no import cycles, imports inside functions
included, and the doorways to the native modules kept.

Read from the source files with `ast`, so that an import on a path that the
other tests do not take counts too.
"""

import ast
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "python" / "korvane"


def module_name(path):
    parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def package_modules():
    return {module_name(path): path for path in sorted(PACKAGE.rglob("*.py"))}


MODULES = package_modules()
# The native modules: no source to read, but who imports them matters.
NATIVE = {"_korvane", "korvane._native"}


def imported_modules(name, path):
    """The modules of the package (and the native modules) that `name`
    imports anywhere in its file: each module named, and the packages that
    hold it except the top one, which is already being imported."""
    tree = ast.parse(path.read_text(), filename=str(path))
    is_package = path.name == "__init__.py"
    here = name if is_package else name.rpartition(".")[0]
    found = set()

    def add(target):
        if target in MODULES or target in NATIVE:
            found.add(target)
        parts = target.split(".")
        for k in range(2, len(parts)):
            found.add(".".join(parts[:k]))

    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                add(alias.name)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = here.rsplit(".", node.level - 1)[0] if node.level > 1 else here
                source = f"{base}.{node.module}" if node.module else base
            else:
                source = node.module or ""
            for alias in node.names:
                # A submodule, or a name that the module `source` defines.
                submodule = f"{source}.{alias.name}"
                add(submodule if submodule in MODULES or submodule in NATIVE else source)
    found.discard(name)
    return found


GRAPH = {name: imported_modules(name, path) for name, path in MODULES.items()}


def find_cycle(graph):
    """One import cycle as a list of modules (first == last), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                return stack[stack.index(target) :] + [target]
            if target not in state:
                cycle = visit(target)
                if cycle:
                    return cycle
        state[node] = "done"
        stack.pop()
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def test_the_package_was_found():
    assert {
        "korvane",
        "korvane.profile",
        "korvane._result",
        "korvane.cluster.join",
        "korvane.cli.main",
    } <= set(MODULES)


def test_no_import_cycle():
    cycle = find_cycle(GRAPH)
    assert cycle is None, " -> ".join(cycle)


@pytest.mark.parametrize(
    "graph, cycle",
    [
        ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
        ({"a": {"b"}, "b": {"c"}, "c": set()}, None),
        ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None),
    ],
)
def test_find_cycle(graph, cycle):
    assert find_cycle(graph) == cycle


def test_an_import_inside_a_function_counts(tmp_path):
    source = tmp_path / "module.py"
    source.write_text("def f():\n    from .cluster import join\n")
    assert "korvane.cluster.join" in imported_modules("korvane.profile", source)


@pytest.mark.parametrize(
    "target, importers",
    [
        # Only _engine calls _korvane, whose backend needs initializing first.
        ("_korvane", {"korvane._engine"}),
        # The modules that drive a join or a query search of the package's own
        # native module, and the result module, which asks it for the
        # exclusion zone.
        (
            "korvane._native",
            {
                "korvane._local",
                "korvane._result",
                "korvane.approximate",
                "korvane.search",
                "korvane.streaming",
                "korvane.multi",
                "korvane.cluster.join",
                "korvane.cluster.multi",
                "korvane.cluster.neighbours",
            },
        ),
        # The front door: the public names, the analyses built on AB-joins and
        # the command line call it, nothing below it does.
        (
            "korvane.profile",
            {
                "korvane",
                "korvane.cli.run",
                "korvane.cli.main",
                "korvane.consensus",
                "korvane.mpdist",
            },
        ),
    ],
)
def test_who_imports(target, importers):
    assert {name for name, imported in GRAPH.items() if target in imported} == importers
