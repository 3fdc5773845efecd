#!/usr/bin/env bash
# The documentation (README.md, docs/*.md, bench/README.md) names only files and tests that exist; exits non-zero,
# listing each that does not.
# - A file: a name with an extension under one of the repository's own top folders, as `tests/dataset/TestTable.cpp`
#   or scripts/pg-test-server.sh; not inside a URL or another path (build/tests/…, https://…/docs/x.md), and a glob or
#   a placeholder (tests/*/, tools/<Name>Command.cpp) is no file.
# - A test: `TestClass::function`, which the file TestClass.cpp in a folder of tests/ must declare.
#   scripts/check-doc-references.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t tops < <(git ls-files | grep / | cut -d/ -f1 | sort -u)
else
    # A build folder inside the sources is none of the repository's own.
    mapfile -t tops < <(for d in */ .ci/; do [[ -d $d && ! -e $d/CMakeCache.txt ]] && echo "${d%/}"; done)
fi
folders=$(printf '%s|' "${tops[@]}" | sed 's/\./\\./g; s/|$//')
path_pattern="(?<![\\w/.:~-])(?:$folders)/[\\w.\\-/]*\\w\\.[A-Za-z0-9]+(?![\\w/])"

missing=0
for doc in README.md docs/*.md bench/README.md; do
    [[ -f $doc ]] || continue
    while IFS=: read -r line path; do
        if [[ ! -e $path ]]; then
            echo "$doc:$line: no file $path"
            missing=1
        fi
    done < <(grep -noP "$path_pattern" "$doc" || true)
    while IFS=: read -r line test; do
        class=${test%%::*}
        function=${test##*::}
        mapfile -t files < <(find tests -name "$class.cpp")
        if ((${#files[@]} == 0)); then
            echo "$doc:$line: no test file $class.cpp for $test"
            missing=1
        elif ! grep -qE "\\b$function\\(" "${files[@]}"; then
            echo "$doc:$line: no test $test in ${files[*]}"
            missing=1
        fi
    done < <(grep -noP '`\KTest\w+::\w+' "$doc" || true)
done
exit "$missing"
