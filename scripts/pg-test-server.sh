#!/usr/bin/env bash
# Throw-away PostgreSQL servers for tests: the one place that finds the server's programs and starts and stops them.
#
#   scripts/pg-test-server.sh COMMAND [ARG...]
# Runs a command with a throw-away server up, and stops the server afterwards, whatever the command's outcome. The
# command finds it in KELVO_TEST_PG, a libpq connection string, and the server's programs in KELVO_PG_BIN. The
# command's exit status is the script's.
#   scripts/pg-test-server.sh ctest --test-dir build
#
# For tests that stop or kill a server of their own (tests/support/TestData.cpp), on a folder they made:
#   scripts/pg-test-server.sh --bin        prints the folder of the server's programs; fails when there is none
#   scripts/pg-test-server.sh --init DIR   makes a server in DIR and starts it
#   scripts/pg-test-server.sh --start DIR  starts it again
#   scripts/pg-test-server.sh --stop DIR   stops it cleanly
#   scripts/pg-test-server.sh --kill DIR   stops it as a crash would: no backend says goodbye
#
# A server listens only on a Unix socket in its folder (host=DIR) and trusts local connections: its superuser is
# postgres, and the tests' own role kelvo_test, which may create databases and roles (the gate desk's, which may only
# read), owns a database kelvo_test. As root, the server runs as the postgres user that the package creates.
# The programs: KELVO_PG_BIN, else where pg_config says they are, else the newest under /usr/lib/postgresql.
set -euo pipefail

find_bin() {
    if [[ -n ${KELVO_PG_BIN:-} ]]; then
        [[ -x $KELVO_PG_BIN/initdb ]] || { echo "$0: no PostgreSQL server programs in KELVO_PG_BIN ($KELVO_PG_BIN)" >&2; return 1; }
        echo "$KELVO_PG_BIN"
        return
    fi
    local candidate
    candidate=$(pg_config --bindir 2>/dev/null) || candidate=
    if [[ -n $candidate && -x $candidate/initdb ]]; then
        echo "$candidate"
        return
    fi
    for candidate in $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -rV); do
        if [[ -x $candidate/initdb ]]; then
            echo "$candidate"
            return
        fi
    done
    echo "$0: no PostgreSQL server programs (package postgresql; or set KELVO_PG_BIN)" >&2
    return 1
}

bin=$(find_bin)
as_server=()
if [[ $(id -u) -eq 0 ]]; then
    as_server=(runuser -u postgres --)
fi
server() { "${as_server[@]}" "$bin/$1" "${@:2}"; }

start_server() {
    # fsync off: these servers never outlive the machine. A commit still reaches the system before it returns, so a
    # killed server keeps it, as the tests of a lost server expect.
    server pg_ctl -D "$1/data" -l "$1/server.log" -w -s \
        -o "-c listen_addresses='' -c unix_socket_directories='$1' -c fsync=off" start ||
        { cat "$1/server.log" >&2; return 1; }
}

stop_server() { server pg_ctl -D "$1/data" -m "$2" -w -s stop; }

init_server() {
    chmod 755 "$1"
    [[ ${#as_server[@]} -eq 0 ]] || chown postgres: "$1"
    server initdb -D "$1/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$1/initdb.log" 2>&1 ||
        { cat "$1/initdb.log" >&2; return 1; }
    start_server "$1"
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$1" -U postgres -d postgres \
        -c "CREATE ROLE kelvo_test LOGIN CREATEDB CREATEROLE" -c "CREATE DATABASE kelvo_test OWNER kelvo_test"
}

folder() { [[ -n ${1:-} && -d $1 ]] || { echo "$0: no folder given or no such folder: ${1:-}" >&2; exit 2; }; }

case ${1:-} in
--bin) echo "$bin"; exit 0 ;;
--init) folder "${2:-}"; init_server "$2"; exit 0 ;;
--start) folder "${2:-}"; start_server "$2"; exit 0 ;;
--stop) folder "${2:-}"; stop_server "$2" fast; exit 0 ;;
--kill) folder "${2:-}"; stop_server "$2" immediate; exit 0 ;;
"" | --*) echo "usage: $0 COMMAND [ARG...] | --bin | --init|--start|--stop|--kill DIR" >&2; exit 2 ;;
esac

# A short path: a Unix socket's path has a small limit.
dir=$(mktemp -d -t kelvo-pg.XXXXXX)
started=0
cleanup() {
    if ((started)); then
        stop_server "$dir" fast >/dev/null 2>&1 || stop_server "$dir" immediate >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=1
init_server "$dir"
export KELVO_TEST_PG="host=$dir dbname=kelvo_test user=kelvo_test" KELVO_PG_BIN="$bin"
status=0
"$@" || status=$?
exit "$status"
