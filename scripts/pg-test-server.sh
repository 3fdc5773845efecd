#!/usr/bin/env bash
# Runs a command with a throw-away PostgreSQL server up, and stops the server afterwards, whatever the command's
# outcome. The server listens only on a Unix socket in its own temporary folder and trusts local connections;
# the command finds it in KELVO_TEST_PG, a libpq connection string, and the server's data folder and programs in
# KELVO_TEST_PG_DATA and KELVO_TEST_PG_BIN (KELVO_TEST_PG_AS: the user to run them as). The command's exit status
# is the script's.
#   scripts/pg-test-server.sh ctest --test-dir build
set -euo pipefail
(($#)) || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
bin=${KELVO_PG_BIN:-/usr/lib/postgresql/15/bin}
[[ -x "$bin/initdb" ]] || { echo "$0: no PostgreSQL server programs in $bin (package postgresql)" >&2; exit 1; }

# The server refuses to run as root: as root, it runs as the postgres user that the package creates.
as_server=()
if [[ $(id -u) -eq 0 ]]; then
    as_server=(runuser -u postgres --)
fi

# A short path: a Unix socket's path has a small limit.
dir=$(mktemp -d -t kelvo-pg.XXXXXX)
chmod 755 "$dir"
[[ ${#as_server[@]} -eq 0 ]] || chown postgres: "$dir"
started=0
stop_server() {
    if ((started)); then
        "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
            "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

"${as_server[@]}" "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
"${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off" start ||
    { cat "$dir/server.log" >&2; exit 1; }
started=1

# The tests connect as a role of their own, which may create a database for each test program, and a role
# that may only read (the gate desk's).
psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -U postgres -d postgres)
"${psql[@]}" -c "CREATE ROLE kelvo_test LOGIN CREATEDB CREATEROLE" -c "CREATE DATABASE kelvo_test OWNER kelvo_test"

export KELVO_TEST_PG="host=$dir dbname=kelvo_test user=kelvo_test"
# For tests of a server that goes away: its data folder, the server programs and, as root, the user they run as.
# A test that stops or restarts a server starts one of its own from these (the programs that share this one run
# alongside it).
export KELVO_TEST_PG_DATA="$dir/data" KELVO_TEST_PG_BIN="$bin"
if ((${#as_server[@]})); then export KELVO_TEST_PG_AS=postgres; else unset KELVO_TEST_PG_AS; fi
status=0
"$@" || status=$?
exit "$status"
