# Sourced by the benches that run one program on the files and then on a throw-away PostgreSQL server, each engine
# against itself in the same run. The script calls
#   both_engines TARGET DATABASE "$0"
# which builds TARGET (in BUILD_DIR, default build-bench at the top of the repository, Release when made here; one
# configured already keeps its build type), runs it on a register in a temporary folder, then the script again
# inside scripts/pg-test-server.sh, where it runs TARGET on the server's database DATABASE; it exits non-zero when
# either run does.
bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=$(realpath -m "${BUILD_DIR:-$bench_repo/build-bench}")

both_engines() {
    local target=$1 database=$2 script=$3
    if [[ -z ${KELVO_TEST_PG:-} ]]; then
        local type=()
        [[ -f $bench_build/CMakeCache.txt ]] || type=(-DCMAKE_BUILD_TYPE=Release)
        cmake -S "$bench_repo" -B "$bench_build" -DKELVO_BENCH=ON "${type[@]}" >/dev/null
        cmake --build "$bench_build" -j2 --target "$target"
        bench_work=$(mktemp -d)
        trap 'rm -rf "$bench_work"' EXIT
        local status=0
        "$bench_build/bench/$target" "$bench_work" || status=$?
        "$bench_repo/scripts/pg-test-server.sh" env BUILD_DIR="$bench_build" "$script" || status=$?
        exit "$status"
    fi
    # Inside the server's run from here: a database of its own.
    source "$bench_repo/bench/server-psql.sh"
    psql -c "CREATE DATABASE $database"
    KELVO_TEST_PG="$KELVO_TEST_PG dbname=$database" "$bench_build/bench/$target"
}
