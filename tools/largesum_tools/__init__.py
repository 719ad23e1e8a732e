# SPDX-License-Identifier: BSD-3-Clause
"""largesum's tools: the node survey, comparisons of builds and machines,
records, charts of the sweep and the test cluster's MPI figures, one command
with subcommands (largesum-tools --help)."""
__version__ = "0.9.0"
