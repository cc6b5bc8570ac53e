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
expect_refusal 2 "gravacoes-web: web: recusado escutar em 0.0.0.0, que outras máquinas alcançam, sem contas: dê um arquivo de contas com --accounts ARQUIVO (linhas usuário:hash, o hash feito por gravacoes-web --hash-password), ou escute em 127.0.0.1" --listen 0.0.0.0:8080 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: web: recusado escutar em ::, que outras máquinas alcançam, sem contas: dê um arquivo de contas com --accounts ARQUIVO (linhas usuário:hash, o hash feito por gravacoes-web --hash-password), ou escute em 127.0.0.1" --listen '[::]:8080' "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: web: --listen espera ENDEREÇO:PORTA, como 127.0.0.1:8080" --listen 127.0.0.1 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: web: --listen espera ENDEREÇO:PORTA, como 127.0.0.1:8080" --listen 127.0.0.1:99999 "$dir/Gravacoes"
printf 'ana:plain\n' >"$dir/accounts"
expect_refusal 2 "gravacoes-web: web: $dir/accounts linha 1: o hash não é um hash de crypto_pwhash_str (faça um com --hash-password)" --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 1 "gravacoes-web: web: Pasta de gravações $dir/nowhere não existe" "$dir/nowhere"

# An account made with --hash-password opens the service on any address, with TLS of its own or behind a TLS
# proxy.
hash=$(echo 'uma senha' | "$web" --hash-password) || fail "--hash-password failed"
case "$hash" in '$argon2id$'*) ;; *) fail "hash: $hash";; esac
echo "ana:$hash" >"$dir/accounts"
expect_refusal 2 "gravacoes-web: web: recusado escutar em 0.0.0.0 sem TLS: dê --tls-cert ARQUIVO e --tls-key ARQUIVO, ou nomeie o proxy TLS à frente com --behind-proxy ENDEREÇO" --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: web: --tls-cert e --tls-key vão juntos" --tls-cert "$dir/cert.pem" --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: web: --behind-proxy espera o endereço IP do proxy, como 10.0.0.5" --behind-proxy proxy.lan --accounts "$dir/accounts" --listen 0.0.0.0:0 "$dir/Gravacoes"
expect_refusal 2 "gravacoes-web: web: --behind-proxy precisa de contas: dê um arquivo de contas com --accounts ARQUIVO" --behind-proxy 127.0.0.1 "$dir/Gravacoes"
expect_refusal 1 "gravacoes-web: web: o certificado TLS $dir/nowhere.pem não pode ser usado" --tls-cert "$dir/nowhere.pem" --tls-key "$dir/nowhere.pem" "$dir/Gravacoes"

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
