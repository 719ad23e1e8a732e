# SPDX-License-Identifier: BSD-3-Clause
"""python3 -m largesum_tools, the same as the installed largesum-tools."""
import sys

from .cli import main

sys.exit(main())
