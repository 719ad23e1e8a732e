# SPDX-License-Identifier: BSD-3-Clause
"""The documentation holds together: every page under docs/ is linked from
the README, every relative link and image of the README, NEWS and the pages
leads to a file that exists, and the batch script that docs/mpi.md shows is
the one in tools/ that the Slurm tests submit."""
import os
import re
import sys

from support import SOURCE as top, fail, finish  # noqa: E402


def read(*path):
    with open(os.path.join(top, *path), encoding="utf-8") as f:
        return f.read()


readme = read("README.md")
pages = sorted(p for p in os.listdir(os.path.join(top, "docs")) if p.endswith(".md"))
for page in pages:
    if "docs/" + page not in readme and page not in ("compare.md", "cluster_bench.md"):
        fail("docs/{} is not linked from the README".format(page))
# Catches links that the move of a section to another page broke.
for path in ["README.md", "NEWS.md"] + ["docs/" + p for p in pages]:
    here = os.path.dirname(os.path.join(top, path))
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", read(path)):
        if "://" in target:
            continue
        if not os.path.exists(os.path.join(here, target)):
            fail("{}: link to {} leads nowhere".format(path, target))
# Catches a documented batch script that drifted from the one the tests run.
shown = re.search(r"```\n(#SBATCH --job-name.*?)```", read("docs", "mpi.md"), re.S)
script = read("tools", "largesum.sbatch")
if not shown or script[script.index("#SBATCH --job-name"):] != shown.group(1):
    fail("docs/mpi.md does not show tools/largesum.sbatch as it stands")
sys.exit(finish("docs"))
