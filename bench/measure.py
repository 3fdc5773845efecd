"""One process run in a HOME of its own, measured: what the benches that compare whole commands share."""
import os
import subprocess
import sys
import time


def env_for(home):
    """The environment with HOME set to `home`, so that the data folder is the one there."""
    env = dict(os.environ)
    env.pop("XDG_CONFIG_HOME", None)
    env["HOME"] = home
    return env


def run(args, home):
    """Wall-clock seconds and peak resident kilobytes of one process, its output thrown away; exits on failure."""
    start = time.perf_counter()
    p = subprocess.Popen(args, env=env_for(home), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(args)} failed: {err}")
    return elapsed, usage.ru_maxrss
