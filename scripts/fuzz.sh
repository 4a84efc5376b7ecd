#!/usr/bin/env bash
# The fuzz harnesses of our readers (libFuzzer, clang, address and undefined-behaviour checks).
#
#   scripts/fuzz.sh build                  configure and build build-fuzz/
#   scripts/fuzz.sh run NAME MINUTES       fuzz one harness on one core, from its corpus in
#                                          build-fuzz/corpus/NAME, seeded from the test files
#   scripts/fuzz.sh replay [NAME [DIR...]] run inputs once each; fails on any report
#
# Harnesses: bmp icon metafile jpeg heif settings picturecache qtformats.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-fuzz
# The public test files beside the repository, as the tests find them.
TESTDATA=${FILEFRAMES_TESTDATA:-$ROOT/../shared/testdata}
NAMES=(bmp icon metafile jpeg heif settings picturecache qtformats)

usage() {
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

known() {
  local n
  for n in "${NAMES[@]}"; do [ "$n" = "$1" ] && return 0; done
  echo "unknown harness: $1 (one of: ${NAMES[*]})" >&2
  exit 2
}

build() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DFILEFRAMES_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" -j"${FUZZ_JOBS:-2}"
}

# The folders of inputs each harness starts from: the test files of its kind beside the
# repository, ours in tests/fuzz/seeds, and inputs that once found a fault.
seed_dirs() {
  local name=$1
  case $name in
    bmp) echo "$TESTDATA/bmp"; for d in "$TESTDATA"/fuzz/*bmp*/; do echo "${d%/}"; done ;;
    jpeg) echo "$TESTDATA/jpeg"; for d in "$TESTDATA"/fuzz/*jpeg*/; do echo "${d%/}"; done ;;
    icon) echo "$TESTDATA/ico" ;;
    metafile) echo "$TESTDATA/wmf" ;;
    heif) echo "$ROOT/tests/data/heif" ;;
  esac
  echo "$ROOT/tests/fuzz/seeds/$name"
  echo "$ROOT/tests/fuzz/found/$name"
}

# Inputs of ../shared/testdata/hostile-found, replayed in place, one file each.
hostile_files() {
  case $1 in
    bmp) echo "$TESTDATA/hostile-found/bmp-far-pixel-offset.bmp" ;;
    settings)
      local f found=0
      for f in "$TESTDATA"/hostile-found/ini-*.ini; do echo "$f"; found=1; done
      [ "$found" = 1 ] || echo "$TESTDATA/hostile-found/ini-*.ini" ;;
  esac
}

# Limits: a reader may allocate what its own limits allow (bitmaps, icons, PNG, GIF, WebP,
# TIFF, HEIF and AVIF 100 Mpixels at 4 bytes, JPEG 64 Mpixels, a metafile 16 Mpixels drawn,
# thumbnails far less); a larger allocation is a header believed too far. A hostile file may cost about a second.
malloc_limit() {
  case $1 in
    bmp|icon|heif|qtformats) echo 1024 ;;
    jpeg) echo 768 ;;
    metafile) echo 512 ;;
    *) echo 256 ;;
  esac
}

common_flags() {
  echo "-rss_limit_mb=2560 -malloc_limit_mb=$(malloc_limit "$1") -timeout=10"
}

export QT_QPA_PLATFORM=offscreen
# Leaks are not looked for: Qt keeps caches (fonts, image plugins) for the life of the process,
# which the leak check would blame on the input that filled them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if command -v llvm-symbolizer-14 >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14)}
fi

run() {
  local name=$1 minutes=$2
  known "$name"
  [[ $minutes =~ ^[0-9]+$ ]] && [ "$minutes" -gt 0 ] || { echo "MINUTES: a whole number above 0" >&2; exit 2; }
  [ -x "$BUILD/bin/fuzz_$name" ] || build
  local corpus=$BUILD/corpus/$name crashes=$BUILD/crashes/$name log=$BUILD/logs/$name.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  local seeds=() d
  while read -r d; do
    if [ -d "$d" ]; then seeds+=("$d"); else echo "no seed folder $d: skipped"; fi
  done < <(seed_dirs "$name")
  while read -r d; do [ -f "$d" ] && seeds+=("$d"); done < <(hostile_files "$name")
  # libFuzzer takes single files only as inputs to run once: the hostile files join the
  # corpus folder instead.
  local dirs=()
  for d in "${seeds[@]}"; do
    if [ -f "$d" ]; then cp -f "$d" "$corpus/"; else dirs+=("$d"); fi
  done
  echo "fuzzing $name for $minutes min; corpus $corpus; crashes into $crashes/; log $log"
  local status=0
  # One job in a child process of its own (-fork=1): an input that crashes is written down
  # and the run goes on, so that inputs still failing from earlier runs do not end it at once.
  # shellcheck disable=SC2046
  "$BUILD/bin/fuzz_$name" $(common_flags "$name") -max_total_time=$((minutes * 60)) \
    -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -artifact_prefix="$crashes/" "$corpus" "${dirs[@]}" >"$log" 2>&1 || status=$?
  local last
  last=$(grep -E '^#[0-9]+:? .*cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  echo "last status: ${last:-none}"
  echo "inputs run:  $(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")"
  echo "coverage:    $(sed -nE 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/p' <<<"$last")"
  echo "corpus:      $(find "$corpus" -type f | wc -l) files in $corpus"
  local found
  found=$(find "$crashes" -type f | sort)
  if [ -n "$found" ]; then
    echo "crash files: $(wc -l <<<"$found") in $crashes (the first ten:)"
    head -10 <<<"$found"
    echo "what the first three report:"
    local f one
    one=$(mktemp -d)
    while read -r f; do
      echo "-- $(basename "$f") ($(stat -c %s "$f") bytes)"
      # shellcheck disable=SC2046
      "$BUILD/bin/fuzz_$name" $(common_flags "$name") -artifact_prefix="$one/" \
        "$f" >"$one/log" 2>&1 || true
      report_lines "$one/log" 10
    done < <(head -3 <<<"$found")
    rm -rf "$one"
    echo "replay one with: scripts/fuzz.sh replay $name FILE"
  else
    echo "crash files: none"
  fi
  return "$status"
}

# The lines of a libFuzzer log that say what went wrong and where.
report_lines() {
  grep -E '^==[0-9]+==( ERROR|ERROR|WARNING)|^SUMMARY|runtime error|^settings|^picture cache|^    #[0-9]+ ' "$1" \
    | grep -vE ' in (__sanitizer|fuzzer::|__asan|__interceptor|__ubsan|malloc|calloc|realloc|operator new|raise|abort|__pthread_kill|__libc_start|_start |main )|libc\.so' \
    | sed -E 's/ \(BuildId: [0-9a-f]+\)//; s#[^ ]*/build-fuzz/tests/fuzz/\.\./\.\./\.\./##' \
    | head -"${2:-16}" || true
}

# Runs every input of one harness once; non-zero when any of them gave a report.
replay_one() {
  local name=$1
  shift
  known "$name"
  local inputs=() d
  for d in "$@"; do
    if [ -e "$d" ]; then inputs+=("$d"); else echo "$name: no $d: skipped"; fi
  done
  [ ${#inputs[@]} -gt 0 ] || { echo "$name: nothing to replay"; return 0; }
  local work
  work=$(mktemp -d)
  local log=$work/log status=0 files=() dirs=()
  for d in "${inputs[@]}"; do
    if [ -d "$d" ] && [[ $d != */found/* ]]; then
      dirs+=("$d")
    elif [ -d "$d" ]; then
      # Each input that found a fault on its own, so that one still failing hides no other.
      files+=("$d"/*)
    else
      files+=("$d")
    fi
  done
  # Folders through -runs=0 (every file once, nothing added to them), files as arguments.
  # What an input that fails leaves is written to the scratch folder, not the repository.
  if [ ${#dirs[@]} -gt 0 ]; then
    # shellcheck disable=SC2046
    "$BUILD/bin/fuzz_$name" $(common_flags "$name") -runs=0 -artifact_prefix="$work/" \
      "${dirs[@]}" >"$log" 2>&1 || status=$?
    local count
    count=$(sed -nE 's/^INFO: seed corpus: files: ([0-9]+).*/\1/p' "$log" | head -1)
    if [ "$status" -ne 0 ]; then
      report_lines "$log"
      sed -nE 's/^(0x[0-9a-f]{2},.*|[^ ]*\\[0-9]{3}.*)$/input: \1/p' "$log" | head -2 | cut -c1-200
    fi
    echo "$name: ${count:-?} files from ${dirs[*]}: $([ "$status" -eq 0 ] && echo ok || echo FAILED)"
  fi
  local f fs
  for f in "${files[@]}"; do
    fs=0
    # shellcheck disable=SC2046
    "$BUILD/bin/fuzz_$name" $(common_flags "$name") -artifact_prefix="$work/" "$f" >"$log" 2>&1 || fs=$?
    if [ "$fs" -ne 0 ]; then
      report_lines "$log"
      echo "$name: $f: FAILED"
      status=1
    else
      echo "$name: $f: ok"
    fi
  done
  rm -rf "$work"
  return "$status"
}

replay() {
  [ -x "$BUILD/bin/fuzz_${1:-bmp}" ] || build
  if [ $# -ge 2 ]; then
    replay_one "$@"
    return
  fi
  local names=("${NAMES[@]}") status=0 name
  [ $# -eq 1 ] && names=("$1")
  for name in "${names[@]}"; do
    local inputs=()
    mapfile -t inputs < <(seed_dirs "$name"; hostile_files "$name")
    replay_one "$name" "${inputs[@]}" || status=1
  done
  return "$status"
}

case ${1:-} in
  build) build ;;
  run) [ $# -eq 3 ] || usage; run "$2" "$3" ;;
  replay) shift; replay "$@" ;;
  *) usage ;;
esac
