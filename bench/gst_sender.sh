#!/usr/bin/env bash
# GStreamer as a peer sender for streamer_pacing.sh: the file's bytes are
# given timestamps of a constant rate (they are taken as 8-bit mono audio of
# MBPS * 10^6 / 8 samples a second), payloaded as MPEG-TS RTP and sent to
# 127.0.0.1 by a sink that waits for each buffer's time. It follows its input
# buffers, not 7-packet frames: only its achieved rate compares.
#   bench/gst_sender.sh MBPS FILE -p PORT
set -euo pipefail
rate=$1 file=$2 port=$4
exec gst-launch-1.0 -q filesrc location="$file" blocksize=1316 \
  ! rawaudioparse use-sink-caps=false format=pcm pcm-format=u8 num-channels=1 \
      sample-rate="$(awk -v r="$rate" 'BEGIN { printf "%d", r * 1e6 / 8 }')" \
  ! capssetter join=false replace=true caps="video/mpegts,systemstream=(boolean)true,packetsize=(int)188" \
  ! video/mpegts ! rtpmp2tpay ! udpsink host=127.0.0.1 port="$port" sync=true
