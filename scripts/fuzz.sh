#!/usr/bin/env bash
# Bounded fuzzing of the parsers of outside bytes (libFuzzer + AddressSanitizer): the vault file
# reader, the host-facts reader and the SFTP packet codec. FUZZ_SECONDS sets the time of each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
out="$here/build-fuzz"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$here/src")
mkdir -p "$out/corpus" "$out/sftp-corpus" "$out/host_info_corpus" "$out/artifacts"
cp "$here"/tests/vault/fixtures/document*.json "$out/corpus/" 2>/dev/null || true
cp "$here"/tests/sftp/fuzz-seeds/* "$out/sftp-corpus/" 2>/dev/null || true
# The host-facts reader, seeded with the script's markers.
printf '@@hostname\nh\n@@uptime\n{ sec = 1699996400, usec = 0 }\n@@loadavg\n0.1 0.2 0.3\n@@ip\ninet addr:10.0.0.1\n' \
  > "$out/host_info_corpus/seed"

clang++ "${flags[@]}" \
  "$here/fuzz/vault_payload_fuzz.cpp" "$here/src/vault/json_pull.cpp" "$here/src/vault/vault_json.cpp" \
  "$here/src/vault/records.cpp" "$here/src/common/secret.cpp" "$here/src/common/result.cpp" \
  -lcrypto -o "$out/vault_payload_fuzz"
clang++ "${flags[@]}" \
  "$here/fuzz/host_info_fuzz.cpp" "$here/src/ssh/host_info_parse.cpp" "$here/src/ssh/host_info_write.cpp" \
  "$here/src/common/text.cpp" -o "$out/host_info_fuzz"
clang++ "${flags[@]}" \
  "$here/fuzz/sftp_packet_fuzz.cpp" "$here/src/sftp/sftp_packet.cpp" "$here/src/common/result.cpp" \
  -o "$out/sftp_packet_fuzz"

cd "$out"
status=0
run() {
  local target="$1" corpus="$2" max_len="$3"
  ./"$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 "$corpus" >"$out/$target.log" 2>&1 || status=1
  tail -n 15 "$out/$target.log"
}
run vault_payload_fuzz corpus 65536
run host_info_fuzz host_info_corpus 65536
run sftp_packet_fuzz sftp-corpus 4096
exit "$status"
