#!/bin/sh
# Encodes one short test stream with ffmpeg and records what ffprobe says of it, next to it:
#   <out>.packets  one line per access unit in stream order: size,position,flags (K marks a key frame)
#   <out>.stream   width,height,sample_aspect_ratio of the video stream
#   <out>.headers  (empty but for H.264/H.265) "name value" of each parameter-set field as ffmpeg's own parser
#                  reads it (first occurrence), so tests can tell which cases a stream really covers
# usage: make_stream.sh <out> <WxH> <frames> <ffmpeg output options...>
set -eu
out=$1; size=$2; frames=$3; shift 3
tmp="$out.tmp"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" "$@" "$tmp"
ffprobe -v error -show_packets -show_entries packet=size,pos,flags -of csv=p=0 "$tmp" > "$out.packets"
ffprobe -v error -select_streams v:0 -show_entries stream=width,height,sample_aspect_ratio -of csv=p=0 \
    "$tmp" > "$out.stream"
case "$out" in
  *.h264|*.h265)
    # The bitstream tracer logs at trace level, one "[trace_headers @ ...] <bit> <name> <bits> = <value>"
    # line per field; an ffmpeg without it leaves the file empty and the tests that need it say so.
    ffmpeg -nostdin -v trace -i "$tmp" -c copy -bsf:v trace_headers -frames:v 1 -f null - 2>&1 \
      | awk '$1 == "[trace_headers" && $4 ~ /^[0-9]+$/ && $(NF-1) == "=" && !seen[$5]++ { print $5, $NF }' \
      > "$out.headers" || : > "$out.headers"
    ;;
  *) : > "$out.headers" ;;
esac
mv "$tmp" "$out"
