"""Stands in for the launcher a restart starts: writes its arguments, one a
line, to the file named by the first."""
import sys

with open(sys.argv[1], "w") as f:
    f.write("\n".join(sys.argv[2:]) + "\n")
