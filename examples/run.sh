#!/usr/bin/env bash
# The main job on a bundled example: generated media, a pack of the bundled
# timeline, opening that pack, and a rescue of one take. Everything happens
# in a fresh folder that stands in for the Windows drives (VELTRIX_DRIVES).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
veltrix=${VELTRIX:-$here/../build/veltrix}
work=$(mktemp -d /tmp/veltrix-example-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VELTRIX_DRIVES=$work/drives

mkdir -p "$VELTRIX_DRIVES/C/Footage/Day 1" "$VELTRIX_DRIVES/C/Edits" "$VELTRIX_DRIVES/D/Sound" \
         "$VELTRIX_DRIVES/E/Packs" "$VELTRIX_DRIVES/E/Rescues"
head -c 3000000 /dev/urandom >"$VELTRIX_DRIVES/C/Footage/Day 1/A001.mov"
head -c 2000000 /dev/urandom >"$VELTRIX_DRIVES/C/Footage/Day 1/A002.mov"
head -c 1000 /dev/urandom >"$VELTRIX_DRIVES/C/Footage/Day 1/A001.srt"
head -c 4000000 /dev/urandom >"$VELTRIX_DRIVES/D/Sound/T012.wav"
cp "$here/Interview Edit.fcpxml" "$VELTRIX_DRIVES/C/Edits/"

# Prints the request, runs it, prints the result line.
request() {
  printf '\n> %s\n' "$1"
  printf '%s' "$1" | "$veltrix"
}
# A text field of a result line, JSON escapes of backslashes undone.
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" | sed 's/\\\\/\\/g'; }

request '{"Action":"inspect","Timeline":"C:\\Edits\\Interview Edit.fcpxml"}'
packed=$(request '{"Action":"pack","Timeline":"C:\\Edits\\Interview Edit.fcpxml","Destination":"E:\\Packs",
  "Extras":{"C:\\Footage\\Day 1\\A001.mov":["C:\\Footage\\Day 1\\A001.srt"]}}')
printf '%s\n' "$packed"
folder=$(printf '%s' "$packed" | tail -n 1 | field Folder)
request "{\"Action\":\"open\",\"Folder\":\"${folder//\\/\\\\}\"}"
request '{"Action":"rescue","Destination":"E:\\Rescues","Rescue":{"Camera":"C:\\Footage\\Day 1\\A001.mov",
  "Recorder":"D:\\Sound\\T012.wav","FPS":25,"Duration":10,"RecorderDuration":120,"Offset":42.25,
  "Start":2,"End":6.5,"Width":1920,"Height":1080,"Channels":2,"RecorderChannels":2,"Base":90000}}'

printf '\nFiles written under %s:\n' "$VELTRIX_DRIVES/E"
(cd "$VELTRIX_DRIVES/E" && find . -type f | sort)
printf '\nThe pack manifest:\n'
cat "$VELTRIX_DRIVES/E/Packs/Packed Edit "*/Quillmarsh-Pack.json
printf '\n'
