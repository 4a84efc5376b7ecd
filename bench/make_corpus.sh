#!/bin/sh
# Makes (or completes) the thumbnail benchmark's corpus without running the benchmark:
# 200 photo-like 4000x3000 JPEGs at quality 90, 20 progressive ones and 10 bitmaps, and in
# camera/ the 200 photos again, each with a 160x120 thumbnail in an Exif block.
# The generator lives in bench_thumbnails itself (two threads, well under a minute on two
# cores); the files are never committed.
#   bench/make_corpus.sh BUILD_DIR [CORPUS_DIR]
set -e
build=${1:?usage: make_corpus.sh BUILD_DIR [CORPUS_DIR]}
corpus=${2:-${TMPDIR:-/tmp}/fileframes-thumb-corpus}
exec env QT_QPA_PLATFORM=offscreen "$build/bin/bench_thumbnails" --corpus "$corpus" --make-corpus-only
