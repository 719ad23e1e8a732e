# SPDX-License-Identifier: BSD-3-Clause
"""The preset's list of Debian packages in tools/deps.sh holds what its
configure and build really read: every header that the compiler read (the
build's dependency records), every package configuration that CMake found
(the cache's *_DIR entries) and every program and library it found (the
cache's FILEPATH entries but its probes of binary tools, and the compilers)
belongs, by dpkg's file lists, to a package of that list, to one that such a
package depends on, or to an essential package. Catches a dependency that
only a machine set up by hand meets.

Usage: deps_test.py PRESET BUILD_DIR SOURCE_DIR"""
import glob
import os
import re
import subprocess
import sys

SYSTEM = ("/usr/", "/lib", "/bin/", "/sbin/", "/etc/", "/opt/", "/var/")


def preset_packages(source, preset):
    out = subprocess.run(["bash", "-c", 'source tools/deps.sh && largesum_packages "$1"', "deps", preset],
                         cwd=source, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("FAIL: tools/deps.sh has no list for preset {}: {}".format(preset, out.stderr.strip()))
    return set(out.stdout.split())


def owners():
    """Path -> the installed packages whose file lists hold it."""
    owned = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[:-len(".list")].split(":")[0]
        with open(listing, encoding="utf-8", errors="replace") as f:
            for line in f:
                owned.setdefault(line.rstrip("\n"), set()).add(package)
    return owned


def closure(listed):
    """The listed packages, every installed package they depend on, and the
    essential ones, which every Debian system has."""
    fields = "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\t${Essential}\n"
    rows = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True).stdout
    depends, provided = {}, {}
    for row in rows.splitlines():
        name, status, deps, provides, essential = (row.split("\t") + ["", "", "", ""])[:5]
        if not status.startswith("ii"):
            continue
        depends[name] = deps
        if essential == "yes":
            listed = listed | {name}
        for virtual in provides.split(","):
            if virtual.strip():
                provided.setdefault(re.split(r"[\s(:]", virtual.strip())[0], set()).add(name)
    seen, todo = set(), [p for p in listed if p in depends]
    while todo:
        package = todo.pop()
        if package in seen:
            continue
        seen.add(package)
        for clause in depends[package].split(","):
            for choice in clause.split("|"):
                name = re.split(r"[\s(:]", choice.strip())[0]
                for real in ({name} if name in depends else set()) | provided.get(name, set()):
                    todo.append(real)
    return seen


def files_read(build):
    """(path, why) for what the build read from outside its folders."""
    found = []
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
    for line in deps.splitlines():
        if line.startswith("    "):
            path = line.strip()
            found.append((path if os.path.isabs(path) else os.path.join(build, path), "header"))
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        cache = f.read()
    for name, value in re.findall(r"^(\w+)_DIR:PATH=(/.*)$", cache, re.M):
        for config in glob.glob(os.path.join(value, "*onfig.cmake")):
            found.append((config, name + "_DIR"))
    for name, value in re.findall(r"^(\w+):FILEPATH=(/.*)$", cache, re.M):
        # CMake's probes of the binary tools (archiver, linker, nm, strip...)
        # take whichever such tool a machine has, LLVM's or binutils', and
        # fall back on the compiler's own: no build needs one of them.
        if re.fullmatch(r"CMAKE_(\w+_COMPILER_)?(AR|RANLIB|NM|OBJCOPY|OBJDUMP|READELF|STRIP|ADDR2LINE|LINKER|DLLTOOL)",
                        name):
            continue
        if os.path.isfile(value):
            found.append((value, name))
    for compiler in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMake*Compiler.cmake")):
        with open(compiler, encoding="utf-8") as f:
            for name, value in re.findall(r'^set\((CMAKE_\w+_COMPILER) "(/[^"]+)"\)', f.read(), re.M):
                found.append((value, name))
    return found


def owner_of(path, owned):
    """The packages that hold path, following links one step at a time
    (alternatives, /lib and /usr/lib of a merged /usr)."""
    for _ in range(10):
        norm = os.path.normpath(path)
        candidates = {norm, os.path.realpath(norm)}
        for merged in ("/lib", "/bin", "/sbin"):
            if norm.startswith("/usr" + merged + "/"):
                candidates.add(norm[len("/usr"):])
            elif norm.startswith(merged + "/"):
                candidates.add("/usr" + norm)
        for candidate in candidates:
            if candidate in owned:
                return owned[candidate]
        if not os.path.islink(norm):
            return set()
        path = os.path.join(os.path.dirname(norm), os.readlink(norm))
    return set()


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    preset, build, source = argv[1], os.path.realpath(argv[2]), os.path.realpath(argv[3])
    listed = preset_packages(source, preset)
    allowed = closure(listed)
    missing = sorted(listed - allowed)
    if missing:
        print("FAIL: packages of the {} list are not installed: {}".format(preset, " ".join(missing)))
        return 1
    owned = owners()
    failures, checked = {}, 0
    for path, why in dict(files_read(build)).items():
        real = os.path.realpath(path)
        if any(real == d or real.startswith(d + os.sep) for d in (build, source)):
            continue
        checked += 1
        packages = owner_of(path, owned)
        if not packages:
            failures.setdefault("no Debian package", set()).add("{} ({})".format(path, why))
        elif not packages & allowed:
            failures.setdefault(" or ".join(sorted(packages)), set()).add("{} ({})".format(path, why))
    for packages, paths in sorted(failures.items()):
        shown = sorted(paths)
        print("FAIL: the {} build reads files of {}, which its list in tools/deps.sh does not bring: {}{}".format(
            preset, packages, ", ".join(shown[:3]), " and {} more".format(len(shown) - 3) if len(shown) > 3 else ""))
    if failures:
        return 1
    if checked == 0:
        print("FAIL: the {} build read nothing from outside its folders: its records were not found".format(preset))
        return 1
    print("deps: the {} build read {} files, each from its list's packages".format(preset, checked))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
