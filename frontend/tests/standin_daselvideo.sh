#!/bin/bash
# Stands in for daselvideo in the front end's tests. It records its arguments
# (each followed by a NUL byte) and its working directory, notes whether its
# parent still holds temp.avi open, and then does what the STANDIN_ variables
# say: wait for a file, copy a clip to temp.avi (or, when it succeeds, write
# a stand-in one), print a line, exit with a status.
printf '%s\0' "$@" > standin-args.bin
pwd -P > standin-cwd.txt
held=no
for fd in /proc/$PPID/fd/*; do
  if [ "$(readlink "$fd")" = "$(pwd -P)/temp.avi" ]; then held=yes; fi
done
echo "$held" > standin-held.txt
if [ -n "$STANDIN_WAIT_FOR" ]; then
  while [ ! -e "$STANDIN_WAIT_FOR" ]; do sleep 0.02; done
fi
if [ -n "$STANDIN_CLIP" ]; then
  cp "$STANDIN_CLIP" temp.avi
elif [ "${STANDIN_STATUS:-0}" = 0 ]; then
  echo "stand-in clip" > temp.avi
fi
if [ -n "$STANDIN_OUTPUT" ]; then printf '%s\n' "$STANDIN_OUTPUT"; fi
exit "${STANDIN_STATUS:-0}"
