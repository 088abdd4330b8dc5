#!/usr/bin/env bash
# records_bench against PostgreSQL on loopback: a throwaway cluster in a
# temporary folder (as the user nobody when run as root, since initdb
# refuses root), a password login through a PGPASSFILE, then the bench.
#   bench/records_bench/run_pg.sh BUILD_DIR [records_bench options]
set -euo pipefail
build=${1:?build folder}; shift
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
root=$(mktemp -d /tmp/vantor-pgbench-XXXXXX)
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$root"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
pw=bench-$$-$RANDOM
echo "$pw" > "$root/pw"; chown --reference="$root" "$root/pw"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${as[@]}" "$bin/initdb" -D "$root/data" -U vantor --auth=scram-sha-256 --pwfile="$root/pw" -E UTF8 --locale=C.UTF-8 >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$root/data" -o "-p $port -k $root -c listen_addresses=127.0.0.1" -l "$root/log" -w start >/dev/null
trap '"${as[@]}" "$bin/pg_ctl" -D "$root/data" -m immediate -w stop >/dev/null; rm -rf "$root"' EXIT
pass=$(mktemp); echo "127.0.0.1:$port:*:vantor:$pw" > "$pass"; chmod 600 "$pass"
export PGPASSFILE=$pass
PGPASSWORD= "$bin/psql" -h 127.0.0.1 -p "$port" -U vantor -d postgres -qc "CREATE DATABASE records" 
"$build/bench/records_bench/records_bench" --server "postgresql://vantor@127.0.0.1:$port/records?sslmode=disable" "$@"
rm -f "$pass"
