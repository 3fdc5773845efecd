"""The table both benchmark scripts end with: one row a figure, then the targets missed."""


def print_table(rows):
    """Prints the rows and returns the figures that missed their targets, for the script's exit status."""
    header = ("figure", "measured", "baseline", "ratio", "target", "result")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]

    def line(r):
        return "  ".join(str(c).ljust(w) for c, w in zip(r, widths))

    print()
    print(line(header))
    print(line(["-" * w for w in widths]))
    for r in rows:
        print(line(r))
    misses = [r[0] for r in rows if r[5] == "FAIL"]
    print()
    print(f"{len(misses)} target(s) missed" + (": " + "; ".join(misses) if misses else ""))
    return misses
