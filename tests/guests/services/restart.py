#!/usr/bin/env python3
"""The restart command of the LoadExec test: runs zarn on the executable
the request names (ZARN_EXECUTABLE) in the application directory and prints
its exit code.

    restart.py ZARN APP0 USER"""
import os
import subprocess
import sys

zarn, app0, user = sys.argv[1:4]
boot = os.path.join(app0, os.environ["ZARN_EXECUTABLE"])
sys.stdout.flush()
code = subprocess.call([zarn, boot, "--cpu-only", "--app0", app0, "--user", user])
print(f"restart: exit code {code}", flush=True)
