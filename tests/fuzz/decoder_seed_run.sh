#!/bin/sh
# Makes one second of tone in each import format and runs the decoder fuzzer over them and their mutants.
#   seed_run.sh DECODER_FUZZ RUNS
set -e
fuzzer=$1
runs=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
tone="sine=frequency=440:sample_rate=44100:duration=1"
ffmpeg -v error -f lavfi -i "$tone" -ac 2 "$dir/seed.wav"
ffmpeg -v error -f lavfi -i "$tone" -c:a libmp3lame -b:a 64k "$dir/seed.mp3"
ffmpeg -v error -f lavfi -i "$tone" -c:a aac -b:a 64k "$dir/seed.m4a"
ffmpeg -v error -f lavfi -i "$tone" -c:a libvorbis "$dir/seed.ogg"
ffmpeg -v error -f lavfi -i "$tone" -c:a flac "$dir/seed.flac"
ffmpeg -v error -f lavfi -i "$tone" -c:a libopus -ar 48000 "$dir/seed.webm"
ffmpeg -v error -f lavfi -i "$tone" -c:a adpcm_ms "$dir/seed_adpcm.wav"
TMPDIR="$dir" "$fuzzer" --runs "$runs" "$dir"/seed*
