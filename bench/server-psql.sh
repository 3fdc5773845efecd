# Sourced by the benchmarks that run inside scripts/pg-test-server.sh: psql on its server.
# psql [dbname=NAME] ARGS...   (without dbname=, the database KELVO_TEST_PG names)
bin=${KELVO_PG_BIN:-/usr/lib/postgresql/15/bin}
psql() {
    local conninfo=$KELVO_TEST_PG
    if [[ ${1:-} == dbname=* ]]; then
        conninfo+=" $1"
        shift
    fi
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 "$conninfo" "$@"
}
