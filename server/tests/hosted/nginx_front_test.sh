#!/usr/bin/env bash
# The hosted edition's front: packaging/nginx/quillet.conf rendered with a self-signed certificate
# and free loopback ports, a real nginx started as this test's own process in front of a
# multi-user quillet-server. Checks TLS, the forwarded public host, the Secure session cookie,
# the body limit answered as JSON, a refused foreign host, and failed logins counted by each
# client's own address (clients bound to 127.0.0.2 and 127.0.0.3), never by a forged header.
# Usage: nginx_front_test.sh path/to/quillet-server path/to/quillet.conf
set -euo pipefail
server_bin=$1
template=$2
PATH="$PATH:/usr/sbin"
for tool in nginx openssl curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [[ -n "${server_pid:-}" ]] && { kill -9 "$server_pid"; wait "$server_pid"; } 2>/dev/null || true
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
tls_port=$(free_port)
public="localhost:$tls_port"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

SINGLE_USER_MODE=false HOST=127.0.0.1 PORT=$port DATA_DIR="$work/data" PUBLIC_DIR=/nonexistent \
  QUILLET_PUBLIC_HOST="$public" QUILLET_PUBLIC_URL="https://$public" QUILLET_MAX_UPLOAD_MB=1 \
  QUILLET_TRUSTED_PROXIES=127.0.0.1 \
  "$server_bin" </dev/null >"$work/server.log" 2>&1 &
server_pid=$!

mkdir -p "$work/temp" && chmod 777 "$work/temp"
sed -e "s|@SERVER_NAME@|localhost|; s|@LISTEN@|127.0.0.1:$tls_port|; s|@CERT@|$work/cert.pem|" \
  -e "s|@KEY@|$work/key.pem|; s|@UPSTREAM@|127.0.0.1:$port|; s|@MAX_BODY@|2m|" \
  "$template" >"$work/site.conf"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/temp; proxy_temp_path $work/temp; fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp; scgi_temp_path $work/temp;
  include $work/site.conf;
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -e "$work/error.log"

for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break
  sleep 0.1
done

tls() { curl -s -m 30 --cacert "$work/cert.pem" --resolve "localhost:$tls_port:127.0.0.1" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(tls -o /dev/null -w '%{http_code}' "https://$public/api/session") == 200 ]] ||
  fail "the session answer does not come through TLS"

headers=$(tls -D - -o /dev/null -H 'Content-Type: application/json' -H "Origin: https://$public" \
  -d '{"username":"ana","password":"secret12"}' "https://$public/api/register")
grep -qi '^set-cookie: quillet_session=.*; Secure' <<<"$headers" ||
  fail "the session cookie is not Secure: $headers"

big=$(tls -w ' %{http_code}' -H 'Content-Type: application/json' --data-binary @<(head -c 3000000 /dev/zero | tr '\0' ' ') \
  "https://$public/api/login")
[[ $big == *'{"error":'*' 413' ]] || fail "an over-long body is not refused as JSON 413: $big"

foreign=$(curl -s -m 30 -o /dev/null -w '%{http_code}' --cacert "$work/cert.pem" \
  --resolve "other.example:$tls_port:127.0.0.1" -k "https://other.example:$tls_port/api/session")
[[ $foreign == 421 ]] || fail "a foreign host reached the server: $foreign"

plain=$(curl -s -m 30 -D - -o /dev/null -H 'Content-Type: application/json' \
  -d '{"username":"ana","password":"secret12"}' "http://127.0.0.1:$port/api/login")
grep -qi '^set-cookie: .*; Secure' <<<"$plain" || fail "the cookie is not Secure on the loopback side"
# Failed logins from one client through nginx: that client waits, the owner elsewhere does not.
login_from() {  # client address, password, extra curl arguments...
  local from=$1 password=$2
  shift 2
  tls --interface "$from" -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' "$@" \
    -d "{\"username\":\"ana\",\"password\":\"$password\"}" "https://$public/api/login"
}
for _ in $(seq 25); do login_from 127.0.0.2 wrong-password >/dev/null; done
[[ $(login_from 127.0.0.2 wrong-password) == 429 ]] || fail "failed logins through nginx are not slowed down"
[[ $(login_from 127.0.0.2 wrong-password -H 'X-Forwarded-For: 127.0.0.9') == 429 ]] ||
  fail "a forged X-Forwarded-For sent through nginx escaped the throttle"
[[ $(login_from 127.0.0.3 secret12) == 200 ]] ||
  fail "the owner was locked out by failures from another client behind nginx"
forged=$(curl -s -m 30 --interface 127.0.0.2 -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  -H 'X-Forwarded-For: 127.0.0.9' -d '{"username":"ana","password":"wrong-password"}' \
  "http://127.0.0.1:$port/api/login")
[[ $forged == 429 ]] || fail "a forged X-Forwarded-For from an untrusted peer was believed: $forged"
echo "nginx front: TLS, public host, Secure cookie, JSON 413, host check and per-client throttle hold"
