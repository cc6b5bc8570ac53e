#!/usr/bin/env bash
# gravacoes-web's command line: what it refuses at start-up, and the address on its first line.
#   cli-tests.sh GRAVACOES_WEB
set -u
web=$1
dir=$(mktemp -d); trap 'kill $pid 2>/dev/null; rm -rf "$dir"' EXIT
pid=
export GRAVACAO_CONFIG=$dir/none.conf HOME=$dir
fail() { echo "FAIL: $*"; exit 1; }

expect_refusal() {  # CODE MESSAGE ARGS...
  local code=$1 message=$2; shift 2
  "$web" "$@" >"$dir/out" 2>"$dir/err" </dev/null; local got=$?
  [ "$got" = "$code" ] || fail "$* exited $got, not $code"
  grep -qxF -- "$message" "$dir/err" || fail "$*: stderr was: $(cat "$dir/err")"
  [ ! -s "$dir/out" ] || fail "$*: printed $(cat "$dir/out")"
}

mkdir "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: refusing to listen on 0.0.0.0, which other machines can reach, without accounts: give an accounts file with --accounts FILE (lines user:hash, the hash made by gravacoes-web --hash-password), or listen on 127.0.0.1" --listen 0.0.0.0:8080 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: refusing to listen on ::, which other machines can reach, without accounts: give an accounts file with --accounts FILE (lines user:hash, the hash made by gravacoes-web --hash-password), or listen on 127.0.0.1" --listen '[::]:8080' "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: --listen expects ADDRESS:PORT, such as 127.0.0.1:8080" --listen 127.0.0.1 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: --listen expects ADDRESS:PORT, such as 127.0.0.1:8080" --listen 127.0.0.1:99999 "$dir/Gravacoes"
printf 'ana:plain\n' >"$dir/accounts"
expect_refusal 2 "gravacoes-web: $dir/accounts line 1: the hash is not a crypto_pwhash_str hash (make one with --hash-password)" --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 1 "gravacoes-web: no recordings folder $dir/nowhere" "$dir/nowhere"

# An account made with --hash-password opens the service on any address, with TLS of its own or behind a TLS
# proxy.
hash=$(echo 'uma senha' | "$web" --hash-password) || fail "--hash-password failed"
case "$hash" in '$argon2id$'*) ;; *) fail "hash: $hash";; esac
echo "ana:$hash" >"$dir/accounts"
expect_refusal 2 "gravacoes-web: refusing to listen on 0.0.0.0 without TLS: give --tls-cert FILE and --tls-key FILE, or name the TLS proxy in front with --behind-proxy ADDRESS" --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: --tls-cert and --tls-key go together" --tls-cert "$dir/cert.pem" --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: --behind-proxy expects the proxy's IP address, such as 10.0.0.5" --behind-proxy proxy.lan --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: --behind-proxy needs accounts: give an accounts file with --accounts FILE" --behind-proxy 127.0.0.1 "$dir/Gravacoes"
expect_refusal 1 "gravacoes-web: cannot use the TLS certificate $dir/nowhere.pem" --tls-cert "$dir/nowhere.pem" --tls-key "$dir/nowhere.pem" "$dir/Gravacoes"

"$web" --listen 127.0.0.1:0 --peaks-cache "$dir/cache" "$dir/Gravacoes" >"$dir/local" 2>"$dir/err" & pid=$!
for _ in $(seq 1 200); do [ -s "$dir/local" ] && break; sleep 0.05; done
first=$(head -n1 "$dir/local")
[[ "$first" =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || fail "first line: '$first' $(cat "$dir/err")"
body=$(curl -s "${first}api/calls") || fail "no answer at $first"
[ "$body" = '{"rows":[],"next":null}' ] || fail "search answered $body"
kill $pid; wait $pid; pid=

"$web" --listen 0.0.0.0:0 --accounts "$dir/accounts" --behind-proxy 127.0.0.1 "$dir/Gravacoes" >"$dir/public" 2>"$dir/err" & pid=$!
for _ in $(seq 1 200); do [ -s "$dir/public" ] && break; sleep 0.05; done
first=$(head -n1 "$dir/public")
[[ "$first" =~ ^http://0\.0\.0\.0:[0-9]+/$ ]] || fail "first line: '$first' $(cat "$dir/err")"
port=${first##*:}; port=${port%/}
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/calls")
[ "$code" = 401 ] || fail "without a login the search answered $code"
kill $pid; wait $pid; pid=

# With TLS of its own: an https address, and the login page over TLS alone.
if openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1; then
  "$web" --listen 0.0.0.0:0 --accounts "$dir/accounts" --tls-cert "$dir/cert.pem" --tls-key "$dir/key.pem" \
    "$dir/Gravacoes" >"$dir/tls" 2>"$dir/err" & pid=$!
  for _ in $(seq 1 200); do [ -s "$dir/tls" ] && break; sleep 0.05; done
  first=$(head -n1 "$dir/tls")
  [[ "$first" =~ ^https://0\.0\.0\.0:[0-9]+/$ ]] || fail "first line: '$first' $(cat "$dir/err")"
  port=${first##*:}; port=${port%/}
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$dir/cert.pem" "https://127.0.0.1:$port/login")
  [ "$code" = 200 ] || fail "the login page over TLS answered $code"
  curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port/login" && fail "plain HTTP was answered"
fi

# Nothing but the catalogue was added to the recordings folder.
extra=$(ls -A "$dir/Gravacoes" | grep -v '^catalogo\.sqlite' || true)
[ -z "$extra" ] || fail "the recordings folder gained: $extra"

# The audit's chain is checked from the command line.
out=$("$web" --check-audit "$dir/Gravacoes" 2>&1); code=$?
[ "$code" = 0 ] && [ "$out" = "audit: 0 entries, the chain holds" ] || fail "--check-audit: $code $out"
"$web" --check-audit "$dir/nowhere" >/dev/null 2>&1; code=$?
[ "$code" = 2 ] || fail "--check-audit of no folder exited $code"
echo ok
