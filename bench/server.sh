#!/usr/bin/env bash
# Run by bench/run.sh inside scripts/pg-test-server.sh: puts the demo registers on the throw-away server as the
# databases kelvo_bench_1000, kelvo_bench_10000 and kelvo_bench_100000, then runs the record-set benchmarks against
# them.
#   bench/server.sh BUILD_DIR OUT_FILE REPETITIONS
set -euo pipefail
build=$(realpath -m "$1") out=$2 repetitions=$3
source "$(dirname "${BASH_SOURCE[0]}")/server-psql.sh"

# The 1,000-record register goes there as kelvo-admin puts any register there: server connect, then push, from a
# home of its own so that the generated data folder keeps no Kelvo.server.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Desktop/password"
for file in Password.mdb Kelvo.mdb; do
    ln -s "$build/bench-data/home-1000/Desktop/password/$file" "$home/Desktop/password/$file"
done
psql -c "CREATE DATABASE kelvo_bench_1000"
env -u XDG_CONFIG_HOME HOME="$home" "$build/tools/kelvo-admin" server connect "$KELVO_TEST_PG dbname=kelvo_bench_1000" >/dev/null
env -u XDG_CONFIG_HOME HOME="$home" "$build/tools/kelvo-admin" server push

# Pushing 3 GB of photos would take longer than the benchmarks: the 10,000- and 100,000-record registers are the
# 1,000 one grown on the server, each copy with a plate of its own and a small photo. The step figures compare
# 100,000 records with 10,000, both bigger than the row cache.
columns='"停車證號", "身分證字號", "姓名", "科系", "班級", "學號", "住址", "聯絡電話 (手機)", "聯絡電話 (宅)", "部別"'
for n in 10000 100000; do
    psql -c "CREATE DATABASE kelvo_bench_$n TEMPLATE kelvo_bench_1000"
    psql dbname=kelvo_bench_$n <<SQL
INSERT INTO Kelvo ("車牌號碼", $columns)
    SELECT "車牌號碼" || '-' || g, $columns FROM Kelvo, generate_series(1, $((n / 1000 - 1))) g ORDER BY g, Id;
INSERT INTO KelvoPhoto (Id, "相片") SELECT Id, '\\x424d'::bytea FROM Kelvo WHERE Id > 1000;
VACUUM ANALYZE;
SQL
done
psql dbname=kelvo_bench_1000 -c "VACUUM ANALYZE"

KELVO_BENCH_PG="$KELVO_TEST_PG" "$build/bench/bench_recordset" \
    --benchmark_filter='^(open/(recordset|bare)|step_(next|prior|first_last)/recordset|(locate_plate|post_edit|post_insert)/(recordset|bare))/' \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null
