#!/usr/bin/env bash
# Bounded fuzzing of the vault file reader and the host-facts reader (libFuzzer + AddressSanitizer).
# FUZZ_SECONDS sets the time of each.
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

# The host-facts reader, seeded with the script's markers.
mkdir -p "$out/host_info_corpus"
printf '@@hostname\nh\n@@uptime\n{ sec = 1699996400, usec = 0 }\n@@loadavg\n0.1 0.2 0.3\n@@ip\ninet addr:10.0.0.1\n' \
  > "$out/host_info_corpus/seed"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" \
  "$here/fuzz/host_info_fuzz.cpp" "$here/src/ssh/host_info_parse.cpp" "$here/src/ssh/host_info_write.cpp" \
  "$here/src/common/text.cpp" -o "$out/host_info_fuzz"
./host_info_fuzz -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 host_info_corpus 2>&1 | tail -n 15
