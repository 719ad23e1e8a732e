# SPDX-License-Identifier: BSD-3-Clause
"""One module per subcommand, each with SUMMARY and main(argv) -> status."""
