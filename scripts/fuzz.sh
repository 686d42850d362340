#!/usr/bin/env bash
# Bounded fuzzing of every fuzz target (libFuzzer + AddressSanitizer + UBSan), each for FUZZ_SECONDS.
# The targets are CMake targets (fuzz/CMakeLists.txt, -DHZ_FUZZ=ON); a new one is picked up here as is.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
out="$here/build-fuzz"
jobs="${FUZZ_JOBS:-4}"

cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DHZ_FUZZ=ON -DHZ_BUILD_FRONTEND=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target hz_fuzz_targets

# Seeds of the SSH private-key reader: small keys of each family (passphrase "fuzz", cheap KDFs).
keys="$out/fuzz/seeds/ssh_key_reader"
mkdir -p "$keys"
if command -v ssh-keygen >/dev/null; then
  work="$(mktemp -d)"
  ssh-keygen -q -t ed25519 -N '' -C seed -f "$work/plain" && cp "$work/plain" "$keys/openssh"
  ssh-keygen -q -t ed25519 -N fuzz -a 1 -f "$work/enc" && cp "$work/enc" "$keys/openssh_enc"
  ssh-keygen -q -t ecdsa -N '' -m PEM -f "$work/pem" && cp "$work/pem" "$keys/sec1"
  if command -v puttygen >/dev/null; then
    puttygen "$work/plain" -o "$keys/putty_v3.ppk" -O private
    puttygen "$work/plain" -o "$keys/putty_v2.ppk" -O private --ppk-param version=2
  fi
  rm -rf "$work"
fi

status=0
while IFS='|' read -r name binary seeds options; do
  [ -n "$name" ] || continue
  corpus="$out/corpus/$name"
  artifacts="$out/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  for s in $seeds; do cp "$s"/* "$corpus/" 2>/dev/null || true; done
  echo "== $name (${seconds}s)"
  # shellcheck disable=SC2086  # the options are separate flags
  if ! (cd "$out" && "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 $options \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" 2>&1 | tail -n 15); then
    echo "$name: failure, inputs kept in $artifacts"
    status=1
  fi
done < "$out/fuzz/fuzz_targets.list"
exit "$status"
