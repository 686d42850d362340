#!/usr/bin/env bash
# Bounded fuzzing of the vault file reader (libFuzzer + AddressSanitizer). FUZZ_SECONDS sets the time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
out="$here/build-fuzz"
mkdir -p "$out/corpus" "$out/artifacts"
cp "$here"/tests/vault/fixtures/document*.json "$out/corpus/" 2>/dev/null || true

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" \
  "$here/fuzz/vault_payload_fuzz.cpp" "$here/src/vault/json_pull.cpp" "$here/src/vault/vault_json.cpp" \
  "$here/src/vault/records.cpp" "$here/src/common/secret.cpp" "$here/src/common/result.cpp" \
  -lcrypto -o "$out/vault_payload_fuzz"

cd "$out"
./vault_payload_fuzz -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 corpus 2>&1 | tail -n 15
