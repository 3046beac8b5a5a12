#!/bin/bash
# data_folder_document_test.sh DOCUMENT BIN_FOLDER SCRATCH_FOLDER: the two commands of
# docs/data-folder.md work, the service takes each example of a file without a complaint, complains
# of wrong ones as the document shows, and writes the history as it stands there. Exit status 77
# where openssl is missing.
set -euo pipefail
. "${BASH_SOURCE%/*}/../install/service.sh"

document=$1
bin=$2
scratch=$3
blocks=${BASH_SOURCE%/*}/code_block.sh

command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"
data=$scratch/data
PATH=$bin:$PATH

fail() {
    echo "$@" >&2
    cat "$scratch/service.log" >&2
    exit 1
}

# serve: the folder, until the service has read it all; what it says is in service.log.
serve() {
    ZAM_RUNTIME_DIR=$(mktemp -d)
    export ZAM_RUNTIME_DIR
    trap stop_service EXIT
    mkfifo "$ZAM_RUNTIME_DIR/ready"
    bash -c "exec ${serve_command/DIR/$data} --ready-fd 3" \
        3>"$ZAM_RUNTIME_DIR/ready" 2>"$scratch/service.log" &
    service=$!
    read -r -t 30 <"$ZAM_RUNTIME_DIR/ready" || fail "the service did not start"
}

stop() {
    stop_service
    service=
}

# expect_good FILE TEXT: the service takes the text as that file of the folder.
expect_good() {
    printf '%s\n' "$2" >"$data/$1"
    serve
    stop
    # Everything but the line that says what is served is a record of a warning or an error.
    if grep -v '^zam_connectord: serving' "$scratch/service.log"; then
        fail "the service complains of $1: $2"
    fi
    rm "$data/$1"
}

# expect_complaint TEXT: the log of the service has it.
expect_complaint() {
    serve
    stop
    # At the start there is no last good version.
    grep -qF "${1%: the last good version stays}" "$scratch/service.log" ||
        fail "the service does not say '$1'"
}

# The commands: one to make a folder, one to serve it.
commands=$("$blocks" "$document" "The data folder" "")
init_command=$(sed -n 's/ *#.*//; /--init/p' <<<"$commands")
serve_command=$(sed -n 's/ *#.*//; /--data/p' <<<"$commands")
bash -c "${init_command/DIR/$data}" >"$scratch/init.log"
[[ -e $data/policy.json ]] || fail "there is no sample"
rm -r "$data"
mkdir "$data"

# example NUMBER FILE: an example that stands beneath the heading FILE.
example() {
    expect_good "$2" "$("$blocks" "$document" "$2" json "$1")"
}
for name in connection.json subscriptions.json updates_status.json; do
    example 1 "$name"
done
for number in 1 2 3 4 5; do
    example "$number" faults.json
done
trees="policy.json, product_settings.json"
for name in policy.json product_settings.json; do
    expect_good "$name" "$("$blocks" "$document" "$trees" json)"
done
mkdir "$data/client_certs"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=gateway \
    -keyout "$data/client_certs/gateway.key" -out "$data/client_certs/gateway.pem" \
    2>"$scratch/openssl.log"
chmod 600 "$data/client_certs/gateway.key"
expect_good client_certs/gateway.json "$("$blocks" "$document" client_certs json)"

# Messages, of files that deserve them.
printf '{\n  "9lives": 1\n}\n' >"$data/policy.json"
expect_complaint "$("$blocks" "$document" "$trees" "")"
rm "$data/policy.json"
printf '\n\n\n\n\n\n{"start": [\n{"state": "connecting"},\n%s\n]}\n' \
    '        {"state": "connected", "after_ms": 86400001}' >"$data/connection.json"
expect_complaint "$("$blocks" "$document" "Rules for all files" "")"
rm "$data/connection.json"

# The history, of the calls that it tells of.
serve
zamctl --quiet start --server server.example --port 13000 --product demo --device bench \
    --proxy http://user:password@proxy.example:3128 --wait
zamctl --quiet event "door opened"
stop
without_time() {
    sed -E 's/"time":"[0-9-]{10}T[0-9:.]{12}Z"/"time"/' "$@"
}
diff -u --label "$document" --label "the history" \
    <("$blocks" "$document" uploads/history.jsonl json | without_time) \
    <(without_time "$data/uploads/history.jsonl") >&2
