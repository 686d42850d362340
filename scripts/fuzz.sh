#!/usr/bin/env bash
# Bounded fuzzing of the vault file reader, the host-facts reader, the SSH private-key reader,
# the RDP input and X.224 readers and the SFTP packet codec (libFuzzer + AddressSanitizer).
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

# The SSH private-key reader, seeded with small keys of each family (passphrase "fuzz", cheap KDFs).
mkdir -p "$out/key_corpus"
if command -v ssh-keygen >/dev/null; then
  rm -f "$out"/key_seed*
  ssh-keygen -q -t ed25519 -N '' -C seed -f "$out/key_seed_plain" && cp "$out/key_seed_plain" "$out/key_corpus/openssh"
  ssh-keygen -q -t ed25519 -N fuzz -a 1 -f "$out/key_seed_enc" && cp "$out/key_seed_enc" "$out/key_corpus/openssh_enc"
  ssh-keygen -q -t ecdsa -N '' -m PEM -f "$out/key_seed_pem" && cp "$out/key_seed_pem" "$out/key_corpus/sec1"
  if command -v puttygen >/dev/null; then
    puttygen "$out/key_seed_plain" -o "$out/key_corpus/putty_v3.ppk" -O private
    puttygen "$out/key_seed_plain" -o "$out/key_corpus/putty_v2.ppk" -O private --ppk-param version=2
  fi
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" \
  "$here/fuzz/ssh_key_reader_fuzz.cpp" "$here"/src/ssh/keys/*.cpp "$here/src/common/encoding.cpp" \
  "$here/src/common/random.cpp" "$here/src/common/secret.cpp" "$here/src/common/result.cpp" \
  -lcrypto -largon2 -o "$out/ssh_key_reader_fuzz"
./ssh_key_reader_fuzz -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=16384 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 key_corpus 2>&1 | tail -n 15

# The RDP input reader and the X.224 confirm reader, seeded with one event of each kind and a confirm.
mkdir -p "$out/rdp_input_corpus"
printf '[{"type":"mouseMove","x":1,"y":2},{"type":"wheel","deltaY":-120,"x":1,"y":2},{"type":"unicode","char":"\\u00e9","pressed":true}]' \
  > "$out/rdp_input_corpus/events"
printf '{"type":"key","scancode":28,"extended":true,"pressed":false}' > "$out/rdp_input_corpus/key"
printf '\x03\x00\x00\x13\x0e\xd0\x00\x00\x12\x34\x00\x03\x00\x08\x00\x05\x00\x00\x00' > "$out/rdp_input_corpus/confirm"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" \
  "$here/fuzz/rdp_input_fuzz.cpp" "$here/src/rdp/rdp_input.cpp" "$here/src/rdp/x224.cpp" \
  "$here/src/common/text.cpp" "$here/src/common/result.cpp" -o "$out/rdp_input_fuzz"
./rdp_input_fuzz -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 rdp_input_corpus 2>&1 | tail -n 15

# The SFTP packet codec, seeded with one packet of each kind.
mkdir -p "$out/sftp_corpus"
cp "$here"/tests/sftp/fuzz-seeds/* "$out/sftp_corpus/"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" \
  "$here/fuzz/sftp_packet_fuzz.cpp" "$here/src/sftp/sftp_packet.cpp" "$here/src/common/result.cpp" \
  -o "$out/sftp_packet_fuzz"
./sftp_packet_fuzz -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 sftp_corpus 2>&1 | tail -n 15
