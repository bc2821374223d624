#!/usr/bin/env bash
# Each core folder may include only itself and the folders listed before it; the core never includes the
# program or the tools. Prints every include that points the wrong way and fails when there is one.
set -euo pipefail
root="${1:-$(dirname "$0")/../..}"
order=(base platform json net app catalogue account game instance content install launch report)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
for dir in "$root"/core/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]:-}" ]; then
    echo "core/$folder is not in the folder order"
    status=1
    continue
  fi
  for file in "$dir"*.hpp "$dir"*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      case "$target" in
        core/*/*)
          other=${target#core/}
          other=${other%%/*}
          if [ -z "${rank[$other]:-}" ] || ((rank[$other] > rank[$folder])); then
            echo "core/$folder/$(basename "$file") includes $target"
            status=1
          fi
          ;;
        *) echo "core/$folder/$(basename "$file") includes $target"; status=1 ;;
      esac
    done < <(sed -n -E 's/^#include "([^"]+)".*/\1/p' "$file")
  done
done
for file in "$root"/core/*.hpp "$root"/core/*.cpp; do
  [ -e "$file" ] && { echo "${file#"$root"/} is outside the core's folders"; status=1; }
done
exit $status
