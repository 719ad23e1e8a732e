# SPDX-License-Identifier: BSD-3-Clause
"""The tools' house rules: short functions, imports that only run down the
package's layers, mypy and shellcheck clean."""
import ast
import os
import re
import shutil
import subprocess

import pytest

from conftest import SOURCE

TOOLS = os.path.join(SOURCE, "tools")
PACKAGE = os.path.join(TOOLS, "largesum_tools")
LONGEST = 60
# Each layer imports from the ones after it only: a command from the survey
# and the shared modules, never the other way round.
LAYERS = ("cli", "commands", "survey", "records", "files", "common")


def modules():
    for folder, _, files in os.walk(PACKAGE):
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(folder, name)


def shell_scripts():
    scripts = [os.path.join(TOOLS, n) for n in sorted(os.listdir(TOOLS)) if n.endswith((".sh", ".sbatch"))]
    return scripts + [os.path.join(PACKAGE, "survey", "node_task.sh")]


def layer(path):
    relative = os.path.relpath(path, PACKAGE).replace(os.sep, "/")
    top = relative.split("/")[0].removesuffix(".py")
    return LAYERS.index(top) if top in LAYERS else None


@pytest.mark.parametrize("path", list(modules()), ids=lambda p: os.path.relpath(p, TOOLS))
def test_python_functions_are_short(path):
    with open(path) as f:
        tree = ast.parse(f.read())
    long = [(n.name, n.end_lineno - n.lineno + 1) for n in ast.walk(tree)
            if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef)) and n.end_lineno - n.lineno + 1 > LONGEST]
    assert not long


@pytest.mark.parametrize("path", shell_scripts(), ids=os.path.basename)
def test_shell_functions_are_short(path):
    long, name, start = [], None, 0
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if re.match(r"^[A-Za-z_][A-Za-z0-9_]*\(\)\s*\{", line):
                name, start = line.split("(")[0], number
            elif line.startswith("}") and name:
                if number - start + 1 > LONGEST:
                    long.append((name, number - start + 1))
                name = None
    assert not long


@pytest.mark.parametrize("path", list(modules()), ids=lambda p: os.path.relpath(p, TOOLS))
def test_imports_run_down_the_layers(path):
    mine = layer(path)
    with open(path) as f:
        tree = ast.parse(f.read())
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level:
            target = os.path.normpath(os.path.join(os.path.dirname(path), *[".."] * (node.level - 1),
                                                   *(node.module or "").split(".")))
            theirs = layer(target + ".py") if os.path.isfile(target + ".py") else layer(
                os.path.join(target, "__init__.py"))
            # A module's own layer is allowed (survey.check uses survey.rules).
            assert theirs is None or mine is None or theirs >= mine, (node.module, node.lineno)


def test_mypy_clean():
    if shutil.which("mypy") is None:
        pytest.skip("no mypy (Debian: mypy)")
    done = subprocess.run(["mypy", "--config-file", os.path.join(TOOLS, "pyproject.toml"), "-p",
                           "largesum_tools"], cwd=TOOLS, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-2000:]


def test_shellcheck_clean():
    if shutil.which("shellcheck") is None:
        pytest.skip("no shellcheck (Debian: shellcheck)")
    done = subprocess.run(["shellcheck", "-x", *shell_scripts()], cwd=SOURCE, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stdout[-2000:]


def scripts_and_sources():
    for top in ("tools", "tests", "bench", "apps"):
        for folder, _, files in os.walk(os.path.join(SOURCE, top)):
            if "__pycache__" in folder:
                continue
            for name in files:
                if name.endswith((".sh", ".py", ".sbatch")) or name == "largesum-tools":
                    yield os.path.join(folder, name)


def test_run_bits_follow_shebangs():
    # A file with "#!" runs as a program, and one without is a module or is
    # sourced: an executable module or a script that cannot run is a slip.
    odd = []
    for path in scripts_and_sources():
        with open(path, "rb") as f:
            shebang = f.read(2) == b"#!"
        if shebang != bool(os.stat(path).st_mode & 0o111):
            odd.append(os.path.relpath(path, SOURCE))
    assert not odd


# The C++ layers, lowest first: a file includes from its own layer or lower.
CPP_LAYERS = (("include",), ("src",), ("context",), ("apps", "bench"))


def cpp_layer(relative):
    top = relative.split("/")[0]
    return next((i for i, tops in enumerate(CPP_LAYERS) if top in tops), None)


def cpp_sources():
    for tops in CPP_LAYERS:
        for top in tops:
            for folder, _, files in os.walk(os.path.join(SOURCE, top)):
                for name in sorted(files):
                    if name.endswith((".h", ".cpp", ".h.in")):
                        yield os.path.relpath(os.path.join(folder, name), SOURCE).replace(os.sep, "/")


def test_cpp_includes_run_down_the_layers():
    # Catches src/ reaching up into context/ or apps/ (the library would then
    # need the front ends' libraries), and context/ into a front end.
    sources = set(cpp_sources())
    upward = []
    for relative in sorted(sources):
        mine = cpp_layer(relative)
        with open(os.path.join(SOURCE, relative), errors="replace") as f:
            for line in f:
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                # Where the name can come from: beside the file, or a layer's top.
                here = os.path.normpath(os.path.join(os.path.dirname(relative), m.group(1))).replace(os.sep, "/")
                found = [here] if here in sources else [
                    f"{top}/{m.group(1)}" for tops in CPP_LAYERS for top in tops
                    if f"{top}/{m.group(1)}" in sources]
                layers = [cpp_layer(p) for p in found]
                if layers and min(layers) > mine:
                    upward.append(f"{relative}: {m.group(1)}")
    assert not upward


def programs():
    """The shell programs (with "#!"); a sourced file (tools/deps.sh) is not one."""
    for path in shell_scripts():
        with open(path) as f:
            if path.endswith(".sh") and f.read(2) == "#!":
                yield path


@pytest.mark.parametrize("path", list(programs()), ids=os.path.basename)
def test_shell_scripts_are_a_main_and_steps(path):
    # A program is a main() and the steps it calls, not a page of top-level code.
    with open(path) as f:
        text = f.read()
    assert re.search(r"^main\(\) \{$", text, re.M) and text.rstrip().endswith('main "$@"')
