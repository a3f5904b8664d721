#!/bin/sh
# Encodes one short test stream with ffmpeg and records what ffprobe says of it, next to it:
#   <out>.packets  one line per access unit in stream order: size,position,flags (K marks a key frame)
#   <out>.stream   width,height,sample_aspect_ratio of the video stream
# usage: make_stream.sh <out> <WxH> <frames> <ffmpeg output options...>
set -eu
out=$1; size=$2; frames=$3; shift 3
tmp="$out.tmp"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" "$@" "$tmp"
ffprobe -v error -show_packets -show_entries packet=size,pos,flags -of csv=p=0 "$tmp" > "$out.packets"
ffprobe -v error -select_streams v:0 -show_entries stream=width,height,sample_aspect_ratio -of csv=p=0 \
    "$tmp" > "$out.stream"
mv "$tmp" "$out"
