#!/usr/bin/env bash
# Installs what is missing, builds in Release and makes a sample clip in the
# ready-to-run workspace (build/release/workspace). Prints the clip's path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target daselvideo korvatmail

cd build/release/workspace
message=$(printf 'こんにちは' | iconv -f UTF-8 -t CP932)
./daselvideo -o sample.avi -f face.bmp -m "$message"
echo "Clip written: $(pwd)/sample.avi"
echo "Run the dialog with: (cd $(pwd) && ./korvatmail)"
